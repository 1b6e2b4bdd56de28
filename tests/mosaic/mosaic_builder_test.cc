#include "mosaic/mosaic_builder.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "sys/huge_page_allocator.h"
#include "warp/affine.h"

namespace tav {
namespace {

Affine translation(double dx, double dy, double s = 1) {
  const double a[6] = {s, 0, dx, 0, s, dy};
  return Affine(a);
}

cv::Mat ramp(int rows, int cols, int type, int base) {
  cv::Mat image(rows, cols, type);
  for (int r = 0; r < rows; r++)
    for (int c = 0; c < cols; c++) {
      cv::Vec<double, 4> v;
      for (int k = 0; k < 4; k++) v[k] = base + r * 10 + c + 50 * k;
      if (image.channels() == 1)
        image.at<uint8_t>(r, c) = cv::saturate_cast<uint8_t>(v[0]);
      else
        image.at<cv::Vec3b>(r, c) = cv::Vec3b(v[0], v[1], v[2]);
    }
  return image;
}

TEST(MosaicBuilder, OneIdentityCameraGivesItsImageBack) {
  for (int type : {CV_8UC1, CV_8UC3}) {
    cv::Mat image = ramp(7, 9, type, 3);
    Affine identity;
    MosaicBuilder builder;
    std::vector<const Warp*> warps = {&identity};
    cv::Mat mosaic = builder.buildMosaic({image}, warps, 1);
    EXPECT_EQ(builder.mosaicBounds(image.size(), warps, 1),
              cv::Rect(0, 0, 9, 7));
    ASSERT_EQ(mosaic.type(), type);
    ASSERT_EQ(mosaic.size(), image.size());
    EXPECT_EQ(cv::norm(mosaic, image, cv::NORM_INF), 0);
  }
}

TEST(MosaicBuilder, LaterCameraWinsTheOverlapAndNegativeOutlinesMoveTheOrigin) {
  cv::Mat first = ramp(4, 5, CV_8UC1, 1), second = ramp(4, 5, CV_8UC1, 100);
  Affine a = translation(0, 0), b = translation(-3, -2);
  std::vector<const Warp*> warps = {&a, &b};
  MosaicBuilder builder;
  cv::Mat mosaic = builder.buildMosaic({first, second}, warps, 2);
  // Canvas from (-3, -2) to (4, 3): 8 x 6 pixels.
  EXPECT_EQ(builder.mosaicBounds(std::vector<cv::Mat>{first, second}, warps, 2),
            cv::Rect(-3, -2, 8, 6));
  ASSERT_EQ(mosaic.size(), cv::Size(8, 6));
  for (int r = 0; r < 6; r++)
    for (int c = 0; c < 8; c++) {
      int wx = c - 3, wy = r - 2;  // canvas pixel -> world
      int expected = 0;
      if (wx >= -3 && wx <= 1 && wy >= -2 && wy <= 1)
        expected = second.at<uint8_t>(wy + 2, wx + 3);
      else if (wx >= 0 && wy >= 0)
        expected = first.at<uint8_t>(wy, wx);
      EXPECT_EQ(mosaic.at<uint8_t>(r, c), expected) << r << "," << c;
    }
}

TEST(MosaicBuilder, PixelBounds) {
  struct Case {
    Affine warp;
    cv::Size size;
    cv::Rect bounds;
  } cases[] = {
      // An integer maxx still adds one column: 0..4 -> 5 columns.
      {translation(0, 0), {5, 3}, {0, 0, 5, 3}},
      // Fractional corners: floor of the minimum, ceiling of min + extent.
      {translation(0.5, -0.25), {5, 3}, {0, -1, 6, 4}},
      {translation(-2.5, 1, 0.5), {5, 3}, {-3, 1, 4, 2}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MosaicBuilder::pixelBounds(c.warp, c.size), c.bounds);
    EXPECT_EQ(MosaicBuilder().mosaicBounds(std::vector<cv::Size>{c.size},
                                           {&c.warp}, 1),
              c.bounds);
  }
}

TEST(MosaicBuilder, CanvasBeyondIntegerCoordinatesIsRefused) {
  Affine near = translation(-2e9, 0), far = translation(2e9, 0);
  std::vector<const Warp*> warps = {&near, &far};
  EXPECT_THROW(MosaicBuilder().mosaicBounds(cv::Size(4, 4), warps, 2),
               std::runtime_error);
  // Within integer coordinates but above the pixel limit: 32768 x 32769.
  Affine origin = translation(0, 0), corner = translation(32764, 32765);
  std::vector<const Warp*> apart = {&origin, &corner};
  EXPECT_THROW(MosaicBuilder().mosaicBounds(cv::Size(4, 4), apart, 2),
               std::runtime_error);
  Affine inside = translation(32763, 32764);  // 32767 x 32768: just below
  std::vector<const Warp*> near_limit = {&origin, &inside};
  EXPECT_EQ(MosaicBuilder().mosaicBounds(cv::Size(4, 4), near_limit, 2),
            cv::Rect(0, 0, 32767, 32768));
}

// The releasing build warps every camera before giving its pages back: the
// same mosaic as buildMosaic, every image released, and pixels that another
// header shares (another camera, the caller's copy) left intact. The images
// are large enough for the huge-page allocator to take them.
TEST(MosaicBuilder, ReleasingBuildGivesTheSameMosaicAndSparesSharedPixels) {
  HugePageAllocator allocator;
  auto image = [&allocator](uint32_t seed) {
    cv::Mat m;
    m.allocator = &allocator;
    m.create(1100, 2300, CV_8UC1);  // about 2.5 MB
    cv::RNG(seed).fill(m, cv::RNG::UNIFORM, 1, 256);
    return m;
  };
  const cv::Mat shared = image(2);
  std::vector<cv::Mat> images = {image(1), shared, image(3), shared.clone()};
  images[3] = images[1];  // two cameras on one buffer
  const cv::Mat sharedCopy = shared.clone();
  Affine a = translation(0, 0), b = translation(900, 300),
         c = translation(-700, 500), d = translation(1500, -400);
  const std::vector<const Warp*> warps = {&a, &b, &c, &d};

  MosaicBuilder builder;
  const cv::Mat expected = builder.buildMosaic(images, warps, 4);
  // The caller's header keeps camera 1's buffer shared throughout.
  const cv::Mat mosaic = builder.buildMosaicReleasing(images, warps, 4);
  ASSERT_EQ(mosaic.size(), expected.size());
  EXPECT_EQ(cv::norm(mosaic, expected, cv::NORM_INF), 0);
  for (const cv::Mat& m : images) EXPECT_TRUE(m.empty());
  EXPECT_EQ(cv::norm(shared, sharedCopy, cv::NORM_INF), 0);

  // Without the caller's header camera 1's buffer is shared by cameras 1 and
  // 3 only: still intact when camera 3 is warped.
  std::vector<cv::Mat> sole = {image(1), image(2), image(3)};
  sole.push_back(sole[1]);
  EXPECT_EQ(cv::norm(builder.buildMosaicReleasing(sole, warps, 4), expected,
                     cv::NORM_INF),
            0);
}

}  // namespace
}  // namespace tav
