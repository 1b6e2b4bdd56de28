#include "pose/rotate_image.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "pose/cam_layout_impl.h"

namespace tav {
namespace {

bool sameImage(const cv::Mat& a, const cv::Mat& b) {
  if (a.size() != b.size() || a.type() != b.type()) return false;
  if (a.empty()) return true;
  cv::Mat diff = a != b;
  return cv::countNonZero(diff.reshape(1)) == 0;
}

cv::Mat numbered(int rows, int cols, int type) {
  cv::Mat image(rows, cols, type);
  cv::RNG rng(rows * 1000 + cols);
  rng.fill(image, cv::RNG::UNIFORM, 0, 120);
  return image;
}

TEST(RotateImage, QuarterTurnsMovePixelsAsStated) {
  cv::Mat_<uint8_t> image(2, 3);
  image << 1, 2, 3,  //
      4, 5, 6;
  cv::Mat cw = rotateImageCW(image);
  cv::Mat_<uint8_t> expectCw(3, 2);
  expectCw << 4, 1,  //
      5, 2,          //
      6, 3;
  EXPECT_TRUE(sameImage(cw, expectCw));
  cv::Mat ccw = rotateImageCCW(image);
  cv::Mat_<uint8_t> expectCcw(3, 2);
  expectCcw << 3, 6,  //
      2, 5,           //
      1, 4;
  EXPECT_TRUE(sameImage(ccw, expectCcw));
  EXPECT_EQ(image(0, 0), 1);  // input unchanged
}

TEST(RotateImage, FourQuarterTurnsGiveTheImageBack) {
  const std::vector<int> types = {CV_8UC1,  CV_8UC3,  CV_16UC1, CV_16UC3,
                                  CV_16SC1, CV_16SC3, CV_32SC1, CV_32SC3,
                                  CV_32FC1, CV_32FC3, CV_64FC1, CV_64FC3};
  for (int type : types) {
    cv::Mat image = numbered(5, 7, type);
    cv::Mat cw = image, ccw = image;
    for (int k = 0; k < 4; k++) {
      cw = rotateImageCW(cw);
      ccw = rotateImageCCW(ccw);
      EXPECT_EQ(cw.type(), type);
      EXPECT_EQ(cw.rows, k % 2 == 0 ? 7 : 5);
    }
    EXPECT_TRUE(sameImage(cw, image)) << type;
    EXPECT_TRUE(sameImage(ccw, image)) << type;
    EXPECT_TRUE(sameImage(rotateImageCCW(rotateImageCW(image)), image));
  }
}

TEST(RotateImage, ThreeChannelPixelsMoveWhole) {
  cv::Mat image = numbered(3, 4, CV_16SC3);
  cv::Mat cw = rotateImageCW(image);
  cv::Mat ccw = rotateImageCCW(image);
  for (int r = 0; r < 3; r++) {
    for (int c = 0; c < 4; c++) {
      EXPECT_EQ(cw.at<cv::Vec3s>(c, 2 - r), image.at<cv::Vec3s>(r, c));
      EXPECT_EQ(ccw.at<cv::Vec3s>(3 - c, r), image.at<cv::Vec3s>(r, c));
    }
  }
}

TEST(RotateImage, UnsupportedTypesRaise) {
  for (int type : {CV_8SC1, CV_8UC2, CV_8UC4, CV_32FC2, CV_16FC1}) {
    cv::Mat image(2, 2, type, cv::Scalar(0));
    try {
      rotateImageCW(image);
      ADD_FAILURE() << type;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(),
                   "***tav::rotateImageCW(): Unsupported image type!");
    }
    try {
      rotateImageCCW(image);
      ADD_FAILURE() << type;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(),
                   "***tav::rotateImageCCW(): Unsupported image type!");
    }
  }
}

// In-place flips, whole or in bands of any split, give cv::flip's pixels:
// rows narrower than, as wide as and wider than the 16-byte blocks, odd and
// even row counts (the middle row), pixels of one to eight bytes, and a
// view into a larger image, whose pixels outside the view stay.
TEST(FlipInPlace, GivesTheFlipsPixelsInAnyBands) {
  const cv::Size sizes[] = {{1, 1},  {5, 3},  {16, 2},  {31, 7},
                            {32, 4}, {33, 9}, {70, 65}, {4872, 3}};
  for (int type : {CV_8UC1, CV_8UC3, CV_16UC1, CV_32FC1, CV_64FC1}) {
    for (const cv::Size& size : sizes) {
      for (int code : {1, 0, -1}) {
        const cv::Mat source = numbered(size.height, size.width, type);
        cv::Mat expected;
        cv::flip(source, expected, code);
        const int rows = flipInPlaceRows(source, code);
        for (int band : {rows, 1, 3, 64}) {
          cv::Mat image = source.clone();
          for (int r = 0; r < rows; r += band)
            flipInPlace(image, code, r, std::min(rows, r + band));
          EXPECT_TRUE(sameImage(image, expected))
              << "type " << type << ", " << size << ", code " << code
              << ", bands of " << band;
        }
      }
    }
  }
  const cv::Mat whole = numbered(40, 50, CV_8UC1);
  const cv::Rect view(3, 4, 37, 31);
  for (int code : {1, 0, -1}) {
    cv::Mat image = whole.clone();
    cv::Mat part = image(view);
    flipInPlace(part, code, 0, flipInPlaceRows(part, code));
    cv::Mat expected = whole.clone();
    cv::flip(whole(view), expected(view), code);
    EXPECT_TRUE(sameImage(image, expected)) << "code " << code;
  }
}

// A mirror or half turn of an image that no other header shares is made in
// its own pixels, in bands shared by the threads; an image whose pixels
// another header shares gets new pixels, and the other header keeps its own.
TEST(ApplyAdjustments, FlipsInPlaceOnlyImagesNoOtherHeaderShares) {
  CamLayout_Impl layout(4);
  layout.addAdjustment(0, CamLayout::kHFlip);
  layout.addAdjustment(1, CamLayout::kRot90Cw);
  layout.addAdjustment(1, CamLayout::kRot90Cw);
  layout.addAdjustment(2, CamLayout::kRot90Ccw);
  layout.addAdjustment(2, CamLayout::kHFlip);
  layout.addAdjustment(2, CamLayout::kRot90Cw);
  layout.addAdjustment(3, CamLayout::kHFlip);
  const cv::Mat source = numbered(203, 61, CV_8UC1);
  cv::Mat mirror, half, upsideDown;
  cv::flip(source, mirror, 1);
  cv::flip(source, half, -1);
  cv::flip(source, upsideDown, 0);
  const int saved = omp_get_max_threads();
  for (int threads : {1, 2, 3}) {
    omp_set_num_threads(threads);
    cv::Mat shared = source.clone();
    std::vector<cv::Mat> images = {source.clone(), source.clone(),
                                   source.clone(), shared};
    const uchar* own = images[0].data;
    layout.applyAdjustments(images);
    EXPECT_TRUE(sameImage(images[0], mirror)) << threads;
    EXPECT_EQ(images[0].data, own) << threads;
    EXPECT_TRUE(sameImage(images[1], half)) << threads;
    EXPECT_TRUE(sameImage(images[2], upsideDown)) << threads;
    EXPECT_TRUE(sameImage(images[3], mirror)) << threads;
    EXPECT_TRUE(sameImage(shared, source)) << threads;
  }
  omp_set_num_threads(saved);
}

TEST(ApplyAdjustments, ReorientsEveryCameraInOrder) {
  CamLayout_Impl layout(4);
  layout.addAdjustment(0, CamLayout::kRot90Cw);
  layout.addAdjustment(0, CamLayout::kHFlip);
  for (int k = 0; k < 4; k++) layout.addAdjustment(1, CamLayout::kRot90Cw);
  layout.addAdjustment(2, CamLayout::kRot90Ccw);

  cv::Mat camera0 = numbered(3248, 4872, CV_8UC1);
  cv::Mat camera1 = numbered(4, 6, CV_16UC1);
  std::vector<cv::Mat> images = {camera0.clone(), camera1.clone(), cv::Mat(),
                                 camera1.clone()};
  layout.applyAdjustments(images);

  ASSERT_EQ(images[0].rows, 4872);
  ASSERT_EQ(images[0].cols, 3248);
  cv::Mat expected;
  cv::flip(rotateImageCW(camera0), expected, 1);
  EXPECT_TRUE(sameImage(images[0], expected));
  // Mirrored clockwise turn: source (r, c) lands at (c, r).
  EXPECT_EQ(images[0].at<uint8_t>(17, 5), camera0.at<uint8_t>(5, 17));
  EXPECT_TRUE(sameImage(images[1], camera1));
  EXPECT_TRUE(images[2].empty());
  EXPECT_TRUE(sameImage(images[3], camera1));

  // Fewer images than cameras: only those present are touched.
  std::vector<cv::Mat> one = {camera1.clone()};
  layout.applyAdjustments(one);
  EXPECT_EQ(one[0].rows, 6);
}

// The cameras are reoriented in parallel; a failure is still the one a loop
// over the cameras in order meets first, and the cameras that can be
// reoriented are, whatever the thread count.
TEST(ApplyAdjustments, FirstFailureInCameraOrderForAnyThreadCount) {
  CamLayout_Impl layout(4);
  layout.addAdjustment(0, CamLayout::kRot90Cw);
  layout.addAdjustment(1, CamLayout::kRot90Ccw);
  layout.addAdjustment(2, CamLayout::kRot90Cw);
  layout.addAdjustment(3, CamLayout::kHFlip);
  const cv::Mat good = numbered(40, 60, CV_8UC1);
  const cv::Mat bad(8, 6, CV_8SC1, cv::Scalar(1));  // no quarter turns
  const int saved = omp_get_max_threads();
  for (int threads : {1, 2, 3}) {
    omp_set_num_threads(threads);
    std::vector<cv::Mat> images = {good.clone(), bad.clone(), bad.clone(),
                                   good.clone()};
    std::string what;
    try {
      layout.applyAdjustments(images);
    } catch (const std::runtime_error& e) {
      what = e.what();
    }
    EXPECT_NE(what.find("tav::rotateImageCCW"), std::string::npos)
        << threads << " threads: " << what;
    EXPECT_TRUE(sameImage(images[0], rotateImageCW(good))) << threads;
    cv::Mat flipped;
    cv::flip(good, flipped, 1);
    EXPECT_TRUE(sameImage(images[3], flipped)) << threads;
  }
  omp_set_num_threads(saved);
}

// The adjustments one by one, as a reference for the composed orientation.
cv::Mat oneByOne(cv::Mat image, const CamLayout::AdjustmentList& ops) {
  for (int32_t op : ops) {
    if (op == CamLayout::kRot90Cw) {
      image = rotateImageCW(image);
    } else if (op == CamLayout::kRot90Ccw) {
      image = rotateImageCCW(image);
    } else {
      cv::Mat flipped;
      cv::flip(image, flipped, 1);
      image = flipped;
    }
  }
  return image;
}

// Two-path agreement: every list of up to four adjustments (which reach all
// eight orientations) and long random lists give the pixels of applying the
// adjustments one at a time, on an image whose every pixel differs.
TEST(ApplyAdjustments, ComposedListGivesTheSamePixelsAsOneByOne) {
  std::vector<CamLayout::AdjustmentList> lists = {{}};
  for (size_t begin = 0, length = 0; length < 4; length++) {
    const size_t end = lists.size();
    for (size_t k = begin; k < end; k++)
      for (int32_t op = 0; op < CamLayout::kOperationCount; op++) {
        lists.push_back(lists[k]);
        lists.back().push_back(op);
      }
    begin = end;
  }
  cv::RNG rng(7);
  for (int n : {1000, 1001, 1002, 1003}) {
    lists.emplace_back();
    for (int k = 0; k < n; k++)
      lists.back().push_back(rng.uniform(0, CamLayout::kOperationCount));
  }
  cv::Mat_<uint16_t> source(5, 7);
  for (int i = 0; i < 35; i++) source(i / 7, i % 7) = static_cast<uint16_t>(i);
  std::vector<cv::Mat> orientations;
  for (const CamLayout::AdjustmentList& ops : lists) {
    CamLayout_Impl layout(1);
    for (int32_t op : ops) layout.addAdjustment(0, op);
    std::vector<cv::Mat> images = {source.clone()};
    layout.applyAdjustments(images);
    const cv::Mat expected = oneByOne(source.clone(), ops);
    EXPECT_TRUE(sameImage(images[0], expected)) << ops.size() << " operations";
    bool seen = false;
    for (const cv::Mat& o : orientations) seen = seen || sameImage(o, expected);
    if (!seen) orientations.push_back(expected);
  }
  EXPECT_EQ(orientations.size(), 8u);
}

}  // namespace
}  // namespace tav
