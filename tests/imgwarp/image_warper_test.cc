/*
 * Tests the generic warper kGeneric on small hand-checked cases and on large renders compared bit
 * for bit. The small cases pin down which destination pixels a window visits, what clear does
 * outside the source, how the mask is thresholded, that bad inputs throw before anything is
 * written, and how auto-sized and validity outputs look. The large cases render each warp through
 * the warper's handling of its kind, through OpaqueWarp and through referenceWarp, a per-pixel
 * loop that states the window rule directly. The last tests cover the handle classes and the
 * shared instances.
 */
#include "imgwarp/image_warper.h"

#include <gtest/gtest.h>

#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "imgwarp/hom_pam_warper.h"
#include "imgwarp/interp_bilinear.h"
#include "imgwarp/pam_warper.h"
#include "imgwarp/sample_convert.h"
#include "imgwarp/warper_instances.h"
#include "warp_fixtures.h"

namespace tav {
namespace {

using testing::affine;
using testing::arrayOnMap;
using testing::homography;
using testing::OpaqueWarp;
using testing::patternImage;
using testing::sameBytes;

// One const instance used by every test that calls the generic warper directly.
const ImageWarperImpl<double> kGeneric;

// The bounding box of the nonzero pixels of a one-channel image.
cv::Rect written(const cv::Mat& image) {
  cv::Mat nz;
  cv::findNonZero(image, nz);
  return nz.empty() ? cv::Rect() : cv::boundingRect(nz);
}

TEST(GenericWarper, WindowVisitsOneColumnAndRowBeyondItsSize) {
  // A constant 100 source under the identity covers the whole 40 by 40 destination, so the nonzero
  // pixels are exactly the visited ones.
  const cv::Mat src(50, 50, CV_8UC1, cv::Scalar(100));
  const Affine::Impl<double> identity;
  // A window visits columns x .. x + width and rows y .. y + height, both ends included, shifted
  // by the offset and clipped to the destination. First case: x 10..15 and y 12..15, a 6 by 4
  // rectangle; with offset (2, -1) it starts at (12, 11); (-5, 0, 5, 0) reaches only pixel (0, 0);
  // the clipped case runs 35..45 and 37..47, leaving 5 by 3 pixels inside 40 by 40.
  struct Case {
    cv::Point offset;
    cv::Rect window;
    cv::Rect expected;  // visited destination pixels
  } cases[] = {
      {{0, 0}, {10, 12, 5, 3}, {10, 12, 6, 4}},
      {{2, -1}, {10, 12, 5, 3}, {12, 11, 6, 4}},
      {{0, 0}, {-5, 0, 5, 0}, {0, 0, 1, 1}},       // end exactly at column 0
      {{0, 0}, {35, 37, 10, 10}, {35, 37, 5, 3}},  // clipped to dst
      {{0, 0}, {-6, 0, 5, 5}, {}},                 // ends left of dst
      {{0, 0}, {-20, 0, 5, 5}, {}},
      {{0, 0}, {0, -30, 5, 5}, {}},  // above dst
      {{-50, 0}, {0, 0, 5, 5}, {}},  // shifted out by the offset
  };
  for (const Case& c : cases) {
    cv::Mat dst(40, 40, CV_8UC1, cv::Scalar(0));
    kGeneric.warpImage(src, identity, dst, false, c.offset, c.window);
    EXPECT_EQ(written(dst), c.expected) << c.window << " " << c.offset;
    // A count equal to the area shows the visited rectangle has no holes.
    EXPECT_EQ(cv::countNonZero(dst), c.expected.area());
  }
}

TEST(GenericWarper, ClearDecidesWhatHappensOutsideTheSource) {
  const cv::Mat src(10, 10, CV_8UC1, cv::Scalar(200));
  // The shifted source covers destination x 5..14 and y 3..12, and the window (0, 0, 19, 19)
  // visits all 20 by 20 pixels, so clear alone decides the bytes outside that square.
  const Affine::Impl<double> shift = affine(1, 0, 5, 0, 1, 3);
  for (bool clear : {false, true}) {
    cv::Mat dst(20, 20, CV_8UC1, cv::Scalar(7));
    kGeneric.warpImage(src, shift, dst, clear, cv::Point(0, 0),
                       cv::Rect(0, 0, 19, 19));
    cv::Mat expected(20, 20, CV_8UC1, cv::Scalar(clear ? 0 : 7));
    expected(cv::Rect(5, 3, 10, 10)).setTo(200);
    EXPECT_TRUE(sameBytes(dst, expected)) << "clear " << clear;
  }
}

TEST(GenericWarper, MaskThresholdAfterRounding) {
  // Destination pixel 0 maps to source x = -t; the mask there interpolates
  // between 127 and 128.
  const cv::Mat src = (cv::Mat_<unsigned char>(1, 2) << 50, 50);
  const cv::Mat mask = (cv::Mat_<unsigned char>(1, 2) << 127, 128);
  // Worked cases: t = -0.5 gives mask 127.5, rounded to 128 and admitted; t = -0.4 gives 127.4,
  // rounded to 127 and refused; t = -1 lands on 128; t = 0 lands on 127; t = 0.5 falls left of the
  // mask.
  struct Case {
    double t;
    bool admitted;
  } cases[] = {{-0.5, true},
               {-0.4, false},
               {-1.0, true},
               {0.0, false},
               {0.5, false} /* outside the mask */};
  for (const Case& c : cases) {
    cv::Mat dst(1, 1, CV_8UC1, cv::Scalar(9));
    // A zero-sized window still visits its corner pixel, the destination's only one.
    kGeneric.warpImage(src, mask, affine(1, 0, c.t, 0, 1, 0), dst, false,
                       cv::Point(0, 0), cv::Rect(0, 0, 0, 0));
    EXPECT_EQ(dst.at<unsigned char>(0, 0), c.admitted ? 50 : 9) << c.t;
  }
}

TEST(GenericWarper, UnsupportedDepthLeavesEverythingUntouched) {
  const Affine::Impl<double> identity;
  const std::string message =
      "tav::ImageWarper::warpImage(): Unsupported image depth!";
  for (int type : {CV_8SC1, CV_16SC1, CV_32SC2}) {
    const cv::Mat src(4, 4, type, cv::Scalar(1));
    const cv::Mat mask(4, 4, CV_8UC1, cv::Scalar(255));
    cv::Mat dst(4, 4, CV_8UC1, cv::Scalar(9));
    cv::Mat validity(4, 4, CV_8UC1, cv::Scalar(9));
    cv::Mat empty;
    const cv::Point o(0, 0);
    const cv::Rect w(0, 0, 3, 3);
    // Runs one call, fails if it returns normally, and checks the message; every form, auto-sized
    // ones included, must report the same text.
    auto expectFailure = [&](auto call) {
      try {
        call();
        ADD_FAILURE() << "no exception";
      } catch (const std::runtime_error& e) {
        EXPECT_EQ(e.what(), message);
      }
    };
    expectFailure([&] { kGeneric.warpImage(src, identity, dst, true, o, w); });
    expectFailure(
        [&] { kGeneric.warpImage(src, identity, dst, validity, true, o, w); });
    expectFailure(
        [&] { kGeneric.warpImage(src, mask, identity, dst, true, o, w); });
    expectFailure([&] { kGeneric.warpImage(src, identity, empty, true); });
    expectFailure(
        [&] { kGeneric.warpImage(src, identity, empty, validity, true); });
    // After all five refusals the destination and validity keep their 9s, and the auto-sized
    // output was never allocated.
    EXPECT_EQ(cv::countNonZero(dst != 9), 0);
    EXPECT_EQ(cv::countNonZero(validity != 9), 0);
    EXPECT_TRUE(empty.empty());
  }
}

TEST(GenericWarper, MismatchedImagesAreRefused) {
  const Affine::Impl<double> identity;
  const cv::Mat src(4, 4, CV_8UC1, cv::Scalar(1));
  // A 16-bit destination for an 8-bit source must be refused.
  cv::Mat wrongDepth(4, 4, CV_16UC1, cv::Scalar(0));
  cv::Mat dst(4, 4, CV_8UC1, cv::Scalar(0));
  cv::Mat wrongValidity(3, 4, CV_8UC1, cv::Scalar(0));
  EXPECT_THROW(kGeneric.warpImage(src, identity, wrongDepth, true,
                                  cv::Point(0, 0), cv::Rect(0, 0, 3, 3)),
               std::runtime_error);
  try {
    kGeneric.warpImage(src, identity, dst, wrongValidity, true, cv::Point(0, 0),
                       cv::Rect(0, 0, 3, 3));
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    // The validity image here is one row short; the message states the required shape.
    EXPECT_EQ(std::string(e.what()),
              "tav::ImageWarper::warpImage(): Validity image must be 8-bit, "
              "one channel, of the destination's size!");
  }
  // A five-channel source is refused, while four channels are accepted in GenericAgreementTest.
  const cv::Mat fiveChannels(4, 4, CV_8UC(5));
  EXPECT_THROW(kGeneric.warpImage(fiveChannels, identity, dst, true,
                                  cv::Point(0, 0), cv::Rect(0, 0, 3, 3)),
               std::runtime_error);
}

TEST(GenericWarper, AutoSizedPutsTheBoundingCornerAtTheOrigin) {
  const cv::Mat src = patternImage(6, 8, CV_8UC1);
  // Integer shift: the destination is the source.
  cv::Mat dst;
  // Corners of the 8 by 6 source land on whole pixels, x 5..12 and y 7..12, so the auto-sized
  // destination is exactly the source.
  kGeneric.warpImage(src, affine(1, 0, 5, 0, 1, 7), dst, false);
  EXPECT_TRUE(sameBytes(dst, src));

  // Fractional shift: corners at x -3.5 .. 3.5, y 2.25 .. 7.25, so the
  // rectangle is x = -4, y = 2, 9 x 7 pixels.
  cv::Mat shifted;
  kGeneric.warpImage(src, affine(1, 0, -3.5, 0, 1, 2.25), shifted, true);
  EXPECT_EQ(shifted.size(), cv::Size(9, 7));
  EXPECT_EQ(shifted.type(), CV_8UC1);
  // Destination (c, r) shows world (c - 4, r + 2), source (c - 0.5, r - 0.25).
  double s[4] = {0, 0, 0, 0};
  // Expected byte from bilinear sampling at source (2.5, 1.75), converted back to 8 bits.
  ASSERT_TRUE(interpBilinear<unsigned char>(src, s, 2.5, 1.75));
  EXPECT_EQ(shifted.at<unsigned char>(2, 3),
            convertSample<unsigned char>(s[0]));

  // A given destination is an image in world coordinates.
  cv::Mat world(20, 20, CV_8UC1, cv::Scalar(0));
  kGeneric.warpImage(src, affine(1, 0, 5, 0, 1, 7), world, false);
  // A given destination keeps world coordinates, with no shift to the origin, so the source lands
  // at (5, 7); the count check shows nothing else became nonzero.
  EXPECT_TRUE(sameBytes(world(cv::Rect(5, 7, 8, 6)), src));
  EXPECT_EQ(cv::countNonZero(world), cv::countNonZero(src));
}

TEST(GenericWarper, ValidityMarksExactlyTheWrittenPixels) {
  const cv::Mat src(10, 10, CV_32FC1, cv::Scalar(0.0));  // writes zeros
  cv::Mat dst(20, 20, CV_32FC1, cv::Scalar(3.0));
  cv::Mat validity(20, 20, CV_8UC1, cv::Scalar(9));
  // Clear is on, so validity's 9s outside the source square become 0 and dst's 3.0 values become
  // 0, as the checks below show.
  kGeneric.warpImage(src, affine(1, 0, 5, 0, 1, 3), dst, validity, true,
                     cv::Point(0, 0), cv::Rect(0, 0, 20, 20));
  EXPECT_EQ(written(validity), cv::Rect(5, 3, 10, 10));
  // 100 pixels at 255 and 100 nonzero pixels: validity holds 255 on the square and 0 everywhere
  // else.
  EXPECT_EQ(cv::countNonZero(validity == 255), 100);
  EXPECT_EQ(cv::countNonZero(validity), 100);
  EXPECT_EQ(cv::countNonZero(dst), 0);

  // Auto-sized: both images are created.
  cv::Mat autoDst, autoValidity;
  // Scaling by 2 maps the 10 by 10 source onto x and y 0..18, so the auto-sized image is 19 by 19
  // and every pixel is inside.
  kGeneric.warpImage(src, affine(2, 0, 0, 0, 2, 0), autoDst, autoValidity,
                     true);
  EXPECT_EQ(autoDst.size(), cv::Size(19, 19));
  EXPECT_EQ(autoValidity.type(), CV_8UC1);
  EXPECT_EQ(cv::countNonZero(autoValidity == 255), 19 * 19);
}

TEST(GenericWarper, ExtraDestinationChannelsGetZero) {
  const cv::Mat src(5, 5, CV_16UC3, cv::Scalar(1000, 2000, 3000));
  const Affine::Impl<double> identity;
  cv::Mat three(5, 5, CV_16UC3, cv::Scalar::all(7));
  kGeneric.warpImage(src, identity, three, false, cv::Point(0, 0),
                     cv::Rect(0, 0, 4, 4));
  EXPECT_TRUE(sameBytes(three, src));
  // A fourth destination channel has no source channel: it becomes 0, not the 7 it held.
  cv::Mat four(5, 5, CV_16UC4, cv::Scalar::all(7));
  kGeneric.warpImage(src, identity, four, false, cv::Point(0, 0),
                     cv::Rect(0, 0, 4, 4));
  EXPECT_EQ(four.at<cv::Vec4w>(2, 3), cv::Vec4w(1000, 2000, 3000, 0));
}

// Straightforward per-pixel reference of the plain window form.
cv::Mat referenceWarp(const cv::Mat& src, const Warp::Impl<double>& warp,
                      cv::Mat dst, const cv::Point& offset,
                      const cv::Rect& window) {
  // The inverse maps destination world points back to the source; pixel (c, r) is world point (c -
  // offset.x, r - offset.y).
  const std::unique_ptr<Warp::Impl<double>> inverse = warp.inverse();
  const int x0 = window.x + offset.x, y0 = window.y + offset.y;
  // Rows y0 .. y0 + height and columns x0 .. x0 + width, both inclusive and clipped to the
  // destination: the same window rule that WindowVisitsOneColumnAndRowBeyondItsSize checks.
  for (int r = std::max(0, y0); r <= std::min(y0 + window.height, dst.rows - 1);
       ++r) {
    for (int c = std::max(0, x0);
         c <= std::min(x0 + window.width, dst.cols - 1); ++c) {
      double sx, sy;
      inverse->warpPoint(sx, sy, c - offset.x, r - offset.y);
      double s[4] = {0, 0, 0, 0};
      // Points with no bilinear sample keep the pixel as it was, the behaviour of the warper's
      // clear = false form.
      if (!interpBilinearAnyDepth(src, s, sx, sy)) continue;
      // s starts zeroed, so destination channels beyond the source's get 0, as in
      // ExtraDestinationChannelsGetZero.
      for (int k = 0; k < dst.channels(); ++k) {
        const double v = s[k];
        switch (dst.depth()) {
          case CV_8U:
            dst.ptr<uchar>(r)[c * dst.channels() + k] = convertSample<uchar>(v);
            break;
          case CV_16U:
            dst.ptr<ushort>(r)[c * dst.channels() + k] =
                convertSample<ushort>(v);
            break;
          case CV_32F:
            dst.ptr<float>(r)[c * dst.channels() + k] = convertSample<float>(v);
            break;
          // The only other depth among the instantiated types is CV_64F, written unconverted.
          default:
            dst.ptr<double>(r)[c * dst.channels() + k] = v;
        }
      }
    }
  }
  // dst came by value, but a cv::Mat copy shares its pixel buffer, which is why callers pass
  // start.clone().
  return dst;
}

class GenericAgreementTest : public ::testing::TestWithParam<int> {};

// The inlined affine and homography paths, the virtual path (a warp the
// warper cannot recognise) and a plain per-pixel reference agree bit for bit,
// on a destination large enough to be split across threads.
TEST_P(GenericAgreementTest, InlineVirtualAndReferenceAgree) {
  const cv::Mat src = patternImage(90, 110, GetParam(), 5);
  const double h[9] = {0.9, 0.2, 10, -0.15, 1.1, 5, 0.0004, -0.0003, 1.0};
  std::unique_ptr<Warp::Impl<double>> warps[] = {
      std::make_unique<Affine::Impl<double>>(
          affine(1.3, 0.4, -7, -0.35, 1.2, 9)),
      std::make_unique<Homography::Impl<double>>(homography(h))};
  for (const auto& warp : warps) {
    const OpaqueWarp opaque(warp->clone());
    const cv::Point offset(20, 15);
    // Window origin (-20, -15) plus offset (20, 15) starts at destination (0, 0), visiting columns
    // 0..180 and rows 0..170 of the 200 by 180 destination.
    const cv::Rect window(-20, -15, 180, 170);
    const cv::Mat start = patternImage(180, 200, GetParam(), 77);
    cv::Mat fast = start.clone(), slow = start.clone();
    kGeneric.warpImage(src, *warp, fast, false, offset, window);
    kGeneric.warpImage(src, opaque, slow, false, offset, window);
    EXPECT_TRUE(sameBytes(fast, slow));
    EXPECT_TRUE(sameBytes(
        fast, referenceWarp(src, *warp, start.clone(), offset, window)));
    // Guards against both sides passing by writing nothing.
    EXPECT_FALSE(sameBytes(fast, start));
  }
}

// Depths 8U, 16U, 32F and 64F with one to four channels.
INSTANTIATE_TEST_SUITE_P(Types, GenericAgreementTest,
                         ::testing::Values(CV_8UC1, CV_8UC3, CV_16UC1, CV_32FC2,
                                           CV_64FC1, CV_64FC4));

class MeshAgreementTest : public ::testing::TestWithParam<int> {};

// Affine-array and combined inverses take direct-call paths (8-bit grey rows
// in runs of one triangle through the affine vector loop); they give exactly
// the bytes of the virtual path and of the per-pixel reference, in the plain
// and the validity forms. The window reaches beyond the mesh, so points
// outside it (nearest boundary node), on its edges and in cells the solid
// grid leaves to the search are all visited.
TEST_P(MeshAgreementTest, DirectVirtualAndReferenceAgree) {
  const cv::Mat src = patternImage(90, 110, GetParam(), 5);
  const double bend[9] = {1.1, 0.15, 12, -0.1, 0.95, 8, 0.0012, 0.0009, 1.0};
  const double h[9] = {0.9, 0.2, 10, -0.15, 1.1, 5, 0.0004, -0.0003, 1.0};
  const Homography::Impl<double> curve = homography(bend);
  std::vector<std::unique_ptr<Warp::Impl<double>>> warps;
  for (int n : {1, 4, 9}) {
    warps.push_back(std::make_unique<AffArray::Impl<double>>(
        arrayOnMap(n, src.size(), curve)));
  }
  warps.push_back(std::make_unique<ComboWarp::Impl<double>>(
      homography(h), arrayOnMap(6, src.size(), curve)));
  // The opaque copy forces the virtual path, and the reference states the window rule
  // independently of both.
  for (const auto& warp : warps) {
    const OpaqueWarp opaque(warp->clone());
    const cv::Point offset(20, 15);
    const cv::Rect window(-20, -15, 200, 180);
    const cv::Mat start = patternImage(190, 230, GetParam(), 77);
    cv::Mat fast = start.clone(), slow = start.clone();
    kGeneric.warpImage(src, *warp, fast, false, offset, window);
    kGeneric.warpImage(src, opaque, slow, false, offset, window);
    EXPECT_TRUE(sameBytes(fast, slow));
    EXPECT_TRUE(sameBytes(
        fast, referenceWarp(src, *warp, start.clone(), offset, window)));
    EXPECT_FALSE(sameBytes(fast, start));
    cv::Mat fastValid(start.size(), CV_8UC1), slowValid(start.size(), CV_8UC1);
    fast = start.clone();
    slow = start.clone();
    kGeneric.warpImage(src, *warp, fast, fastValid, true, offset, window);
    kGeneric.warpImage(src, opaque, slow, slowValid, true, offset, window);
    EXPECT_TRUE(sameBytes(fast, slow));
    EXPECT_TRUE(sameBytes(fastValid, slowValid));
    // At least one pixel must be marked, or the validity comparison would say nothing.
    EXPECT_GT(cv::countNonZero(fastValid), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Types, MeshAgreementTest,
                         ::testing::Values(CV_8UC1, CV_16UC1, CV_32FC2));

TEST(ImageWarperHandle, ForwardsAndClonesItsKind) {
  const cv::Mat src = patternImage(8, 8, CV_8UC1);
  // Handle holding an affine impl that shifts by (2, 1).
  const Affine shift(
      std::make_unique<Affine::Impl<double>>(affine(1, 0, 2, 0, 1, 1)));
  const ImageWarper handle;
  cv::Mat viaHandle, viaImpl;
  // A default-constructed handle renders like the generic impl called directly.
  handle.warpImage(src, shift, viaHandle, true);
  kGeneric.warpImage(src, shift.impl(), viaImpl, true);
  EXPECT_TRUE(sameBytes(viaHandle, viaImpl));

  const PamWarper pam;
  const PamWarper pamCopy(pam);
  // Copying a handle gives the copy its own impl object, of the same dynamic type.
  EXPECT_NE(&pamCopy.impl(), &pam.impl());
  EXPECT_NE(dynamic_cast<const PamWarperImpl<double>*>(&pamCopy.impl()),
            nullptr);
  // Copying the generic handle does not yield the array warper's kind.
  const ImageWarper generic(handle);
  EXPECT_EQ(dynamic_cast<const PamWarperImpl<double>*>(&generic.impl()),
            nullptr);
}

TEST(WarperInstances, OneSharedInstancePerKind) {
  // Each accessor returns the same pointer on every call, and each kind's instance has its own
  // dynamic type.
  EXPECT_EQ(genericImageWarperImpl(), genericImageWarperImpl());
  EXPECT_EQ(pamWarperImpl(), pamWarperImpl());
  EXPECT_EQ(homPamWarperImpl(), homPamWarperImpl());
  EXPECT_EQ(genericImageWarper(), genericImageWarper());
  EXPECT_EQ(pamWarper(), pamWarper());
  EXPECT_NE(dynamic_cast<PamWarperImpl<double>*>(pamWarperImpl().get()),
            nullptr);
  EXPECT_NE(dynamic_cast<HomPamWarperImpl<double>*>(homPamWarperImpl().get()),
            nullptr);
  EXPECT_EQ(
      dynamic_cast<PamWarperImpl<double>*>(genericImageWarperImpl().get()),
      nullptr);
  EXPECT_EQ(
      dynamic_cast<HomPamWarperImpl<double>*>(genericImageWarperImpl().get()),
      nullptr);
  EXPECT_NE(dynamic_cast<const PamWarperImpl<double>*>(&pamWarper()->impl()),
            nullptr);
  // The warps hand them out.
  EXPECT_EQ(Affine::Impl<double>().getImageWarper(), genericImageWarperImpl());
}

}  // namespace
}  // namespace tav
