/*
 * Drives the combined-warp warper kHomPam and checks it against the affine-array warper kPam,
 * against values worked out by hand, and against its own whole renders. Equality checks use
 * sameBytes, so agreement is bit for bit unless a tolerance is stated. The drawTriangle test reads
 * back interpolated (u, v) through an interpolator that records positions, so it tests the
 * drawer's position arithmetic without sampling any image. The part test renders a whole
 * destination first and uses that render's validity as the mask of bytes each part render must
 * reproduce.
 */
#include "imgwarp/hom_pam_warper.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <string>

#include "imgwarp/pam_warper.h"
#include "warp_fixtures.h"

namespace tav {
namespace {

using testing::affine;
using testing::arrayOnMap;
using testing::homography;
using testing::patternImage;
using testing::sameBytes;

// One const instance of each warper serves every test; each call passes its images, warp, offset
// and window as arguments.
const PamWarperImpl<double> kPam;
const HomPamWarperImpl<double> kHomPam;

// Interpolator that stores the requested position in channels 0 and 1 and always reports the point
// as inside, so a drawer run over a CV_64FC4 image leaves each visited pixel holding the (u, v) it
// sampled.
class RecordUV final : public InterpObject<double, double> {
 public:
  bool interpolate(Pixel& out, double u, double v) const override {
    out = Pixel(u, v, 0, 0);
    return true;
  }
};

TEST(HomPamWarper, IdentityOrScalingHomographyDrawsLikeTheArray) {
  const cv::Mat src = patternImage(40, 50, CV_8UC3, 12);
  const AffArray::Impl<double> array =
      arrayOnMap(5, src.size(), affine(1.1, 0.2, 3, -0.1, 0.9, 8));
  const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const double scale[9] = {2, 0, 0, 0, 2, 0, 0, 0, 1};
  // Doubling every coefficient of the array's affine gives scaledArray's: 1.1, 0.2, 3, -0.1, 0.9,
  // 8 become 2.2, 0.4, 6, -0.2, 1.8, 16, so scaledCombo and scaledArray describe one map built
  // along different routes.
  const ComboWarp::Impl<double> plainCombo(homography(identity), array);
  const ComboWarp::Impl<double> scaledCombo(homography(scale), array);
  const AffArray::Impl<double> scaledArray =
      arrayOnMap(5, src.size(), affine(2.2, 0.4, 6, -0.2, 1.8, 16));

  const cv::Mat start(160, 150, CV_8UC3, cv::Scalar(1, 2, 3));
  cv::Mat a = start.clone(), b = start.clone();
  cv::Mat va(160, 150, CV_8UC1, cv::Scalar(0)), vb = va.clone();
  kPam.warpImage(src, array, a, va, false, cv::Point(2, 3), cv::Rect());
  kHomPam.warpImage(src, plainCombo, b, vb, false, cv::Point(2, 3), cv::Rect());
  EXPECT_TRUE(sameBytes(a, b));
  EXPECT_TRUE(sameBytes(va, vb));
  // Without this, an empty render on both sides would pass the equality checks.
  EXPECT_FALSE(sameBytes(a, start));

  cv::Mat c = start.clone(), d = start.clone();
  kPam.warpImage(src, scaledArray, c, false, cv::Point(0, 0), cv::Rect());
  kHomPam.warpImage(src, scaledCombo, d, false, cv::Point(0, 0), cv::Rect());
  cv::Mat diff;
  cv::absdiff(c, d, diff);
  double maxDiff = 0;
  cv::minMaxLoc(diff.reshape(1), nullptr, &maxDiff);
  EXPECT_LE(maxDiff, 1.0);  // node positions differ by rounding only
}

TEST(HomPamDrawTriangle, SamplesPerspectiveCorrectly) {
  // Vertices (0,0), (9,0), (0,9) with w = 1, 0.5, 0.25 and normalised
  // positions (0,0), (1,0), (0,1). At the centroid (3,3) the position is
  // (U/W, V/W) = (0.5/1.75, 0.25/1.75), not the linear average (1/3, 1/3).
  WarpTriangle t;
  const double xy[3][2] = {{0, 0}, {9, 0}, {0, 9}};
  const double uv[3][2] = {{0, 0}, {1, 0}, {0, 1}};
  const double w[3] = {1, 0.5, 0.25};
  for (int i = 0; i < 3; ++i) {
    // Each vertex holds U = u*w, V = v*w and W = w, so the drawer interpolates U, V and W linearly
    // and divides. At the centroid every vertex weighs 1/3: U = 0.5/3, V = 0.25/3, W = 1.75/3,
    // which gives the values checked below.
    t.vertex[i] =
        WarpVertex{xy[i][0], xy[i][1], uv[i][0] * w[i], uv[i][1] * w[i], w[i]};
  }
  cv::Mat image(12, 12, CV_64FC4, cv::Scalar::all(-1));
  HomPamWarperImpl<double>::drawTriangle(t, RecordUV(), image);
  const cv::Vec4d centre = image.at<cv::Vec4d>(3, 3);
  EXPECT_NEAR(centre[0], 0.5 / 1.75, 1e-14);
  EXPECT_NEAR(centre[1], 0.25 / 1.75, 1e-14);

  // With all w = 1 it is the affine drawer.
  for (WarpVertex& v : t.vertex) {
    // Dividing by w restores the plain positions, so with w = 1 the perspective drawer's U, V and
    // W interpolate to the affine result and the centroid reads 1/3.
    v.u /= v.w;
    v.v /= v.w;
    v.w = 1;
  }
  cv::Mat affineImage(12, 12, CV_64FC4, cv::Scalar::all(-1));
  cv::Mat perspectiveImage = affineImage.clone();
  PamWarperImpl<double>::drawTriangle(t, RecordUV(), affineImage);
  HomPamWarperImpl<double>::drawTriangle(t, RecordUV(), perspectiveImage);
  EXPECT_TRUE(sameBytes(affineImage, perspectiveImage));
  EXPECT_NEAR(affineImage.at<cv::Vec4d>(3, 3)[0], 1.0 / 3, 1e-14);
}

// Homography with nonzero last-row terms, so W changes across the destination, combined with an
// array built on an affine map over the given source size.
ComboWarp::Impl<double> perspectiveCombo(const cv::Size& size) {
  const double h[9] = {1.1, 0.1, 20, -0.05, 1.2, 15, 0.0015, 0.001, 1};
  return ComboWarp::Impl<double>(
      homography(h), arrayOnMap(4, size, affine(1, 0.1, 2, 0.05, 1, 3)));
}

TEST(HomPamWarper, ValidityMatchesTheWrittenPixels) {
  // Float samples never equal the sentinel -1; grey bytes (the vector span
  // loops) are at least 1, over a destination of zeros.
  struct Case {
    int type;
    double sentinel;
  };
  for (const Case& k : {Case{CV_32FC1, -1}, Case{CV_8UC1, 0}}) {
    cv::Mat src = patternImage(30, 40, k.type, 13);
    if (k.type == CV_8UC1) src = cv::max(src, 1);
    const ComboWarp::Impl<double> combo = perspectiveCombo(src.size());
    cv::Mat dst(120, 120, k.type, cv::Scalar(k.sentinel));
    cv::Mat validity(120, 120, CV_8UC1, cv::Scalar(0));
    kHomPam.warpImage(src, combo, dst, validity, false, cv::Point(0, 0),
                      cv::Rect());
    // Equal counts, plus no pixel where "validity is 255" and "dst changed" disagree, mean
    // validity holds only 0 and 255, with 255 exactly on the changed pixels.
    EXPECT_EQ(cv::countNonZero(validity), cv::countNonZero(dst != k.sentinel));
    EXPECT_EQ(cv::countNonZero((validity == 255) != (dst != k.sentinel)), 0);
    // Lower bound so that an empty render cannot satisfy the two equalities.
    EXPECT_GT(cv::countNonZero(validity), 1000);
  }
  const cv::Mat src = patternImage(30, 40, CV_32FC1, 13);
  const ComboWarp::Impl<double> combo = perspectiveCombo(src.size());

  cv::Mat autoDst, autoValidity;
  // Auto-sized form: both images start empty and the call creates them, the validity at the
  // destination's size.
  kHomPam.warpImage(src, combo, autoDst, autoValidity, true);
  EXPECT_EQ(autoValidity.size(), autoDst.size());
  EXPECT_GT(cv::countNonZero(autoValidity), 1000);
}

TEST(HomPamWarper, MaskedFormStaysInTheWindowAndFollowsTheWarp) {
  const cv::Mat src = patternImage(30, 40, CV_8UC1, 14);
  // A mask of 255 everywhere admits every source position, so any difference from the plain render
  // comes from the mapping alone.
  const cv::Mat mask(30, 40, CV_8UC1, cv::Scalar(255));
  const ComboWarp::Impl<double> combo = perspectiveCombo(src.size());
  cv::Mat plain(120, 120, CV_8UC1, cv::Scalar(0));
  kHomPam.warpImage(src, combo, plain, true, cv::Point(0, 0), cv::Rect());
  cv::Mat masked(120, 120, CV_8UC1, cv::Scalar(0));
  const cv::Rect window(30, 25, 20, 15);
  kHomPam.warpImage(src, mask, combo, masked, true, cv::Point(0, 0), window);
  // The window's far column and row are visited too: a 20 by 15 window covers 21 by 16 pixels,
  // from (30, 25) to (50, 40) inclusive.
  const cv::Rect visited(30, 25, 21, 16);
  cv::Mat outside = masked.clone();
  // Zeroing the visited rectangle leaves only pixels written outside it, and there must be none.
  outside(visited).setTo(0);
  EXPECT_EQ(cv::countNonZero(outside), 0);
  // Inside the window the inverse mapping agrees with forward drawing up to
  // rounding of the interpolated positions.
  cv::Mat diff;
  cv::absdiff(masked(visited), plain(visited), diff);
  double maxDiff = 0;
  cv::minMaxLoc(diff, nullptr, &maxDiff);
  EXPECT_LE(maxDiff, 2.0);
  EXPECT_GT(cv::countNonZero(masked(visited)), 200);
}

// Every warper's validity form into part of a destination gives the
// pixels of the whole destination's render there, and writtenPixels holds
// every pixel the whole render writes. The parts cut through triangles and
// start at odd columns, so the vector span loops write at a shifted origin.
TEST(WarpImagePart, MatchesTheWholeDestination) {
  const ImageWarperImpl<double> generic;
  const double h[9] = {1.3, 0.4, 6, -0.3, 1.2, 25, 0.002, 0.001, 1};
  const cv::Size srcSize(64, 48);
  const AffArray::Impl<double> array =
      arrayOnMap(6, srcSize, testing::homography(h));
  const ComboWarp::Impl<double> combo = perspectiveCombo(srcSize);
  const Affine::Impl<double> turned = affine(0.2, -1.1, 70, 1.05, 0.3, -4);
  struct Case {
    const char* name;
    const ImageWarperImpl<double>* warper;
    const Warp::Impl<double>* warp;
    int type;
  };
  const Case cases[] = {
      {"affine array", &kPam, &array, CV_8UC1},
      {"affine array, 16-bit", &kPam, &array, CV_16UC1},
      {"affine array, 3 channels", &kPam, &array, CV_8UC3},
      {"combined warp", &kHomPam, &combo, CV_8UC1},
      {"combined warp, float", &kHomPam, &combo, CV_32FC1},
      {"generic, affine", &generic, &turned, CV_8UC1},
      {"generic, affine array", &generic, &array, CV_8UC1},
  };
  const cv::Size whole(150, 140);
  const cv::Point offset(-3, 5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const cv::Mat src = patternImage(srcSize.height, srcSize.width, c.type, 7);
    // The window is the rectangle outlineBounds gives for the warp over the source size.
    const cv::Rect window = outlineBounds(*c.warp, srcSize);
    cv::Mat dst, validity;
    // dst and validity are assigned fresh zero images inside the argument list, and the whole
    // render goes into them.
    c.warper->warpImage(src, *c.warp, dst = cv::Mat::zeros(whole, c.type),
                        validity = cv::Mat::zeros(whole, CV_8UC1), true, offset,
                        window);
    ASSERT_GT(cv::countNonZero(validity), 1000);
    const cv::Rect written =
        c.warper->writtenPixels(srcSize, *c.warp, whole, offset, window);
    // All validity set by the whole render lies inside the rectangle writtenPixels returns; the
    // next check keeps that rectangle smaller than the destination so the claim has weight.
    EXPECT_EQ(cv::countNonZero(validity(written)), cv::countNonZero(validity));
    EXPECT_LT(written.area(), whole.area());
    // Parts: the written rectangle, an interior cut at an odd origin, a strip running to the right
    // edge (101 + 49 = 150) and the whole destination.
    for (const cv::Rect& part :
         {written, cv::Rect(13, 21, 57, 43), cv::Rect(101, 0, 49, 140),
          cv::Rect(0, 0, 150, 140)}) {
      SCOPED_TRACE(::testing::Message() << part);
      // Fill values 77 and 9 are neither 0 nor 255, so any byte the part render leaves alone stays
      // visible.
      cv::Mat partDst(part.size(), c.type, cv::Scalar::all(77));
      cv::Mat partValidity(part.size(), CV_8UC1, cv::Scalar(9));
      c.warper->warpImagePart(src, *c.warp, partDst, partValidity, false,
                              offset, window, whole, part.tl());
      // Written pixels agree; the others keep their values.
      cv::Mat expected(part.size(), c.type, cv::Scalar::all(77));
      dst(part).copyTo(expected, validity(part));
      cv::Mat expectedValidity(part.size(), CV_8UC1, cv::Scalar(9));
      // With clear off, validity is expected as 255 on the written pixels and as the fill 9
      // everywhere else.
      expectedValidity.setTo(255, validity(part));
      EXPECT_TRUE(sameBytes(partDst, expected));
      EXPECT_TRUE(sameBytes(partValidity, expectedValidity));
      // With clear on, the part must equal the whole render's crop outright, so the unwritten
      // pixels go from the previous call's 77 and 9 to the 0 of the whole render.
      c.warper->warpImagePart(src, *c.warp, partDst, partValidity, true, offset,
                              window, whole, part.tl());
      EXPECT_TRUE(sameBytes(partDst, dst(part)));
      EXPECT_TRUE(sameBytes(partValidity, validity(part)));
    }
  }
  // A part reaching outside the destination is refused, untouched.
  const cv::Mat src = patternImage(srcSize.height, srcSize.width, CV_8UC1, 7);
  // The part at (140, 3) is 20 pixels wide, so it reaches column 160 of a 150-wide destination.
  cv::Mat partDst(20, 20, CV_8UC1, cv::Scalar(5)),
      partValidity = partDst.clone();
  EXPECT_THROW(kPam.warpImagePart(src, array, partDst, partValidity, true,
                                  offset, cv::Rect(), whole, cv::Point(140, 3)),
               std::runtime_error);
  EXPECT_EQ(cv::countNonZero(partDst != 5), 0);
}

TEST(HomPamWarper, RefusesBadDepthAndOtherWarps) {
  const cv::Mat bad(4, 4, CV_16SC1, cv::Scalar(1));
  const ComboWarp::Impl<double> combo = perspectiveCombo(bad.size());
  cv::Mat dst(4, 4, CV_8UC1, cv::Scalar(9));
  try {
    kHomPam.warpImage(bad, combo, dst, true, cv::Point(0, 0), cv::Rect());
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "tav::HomPamWarper::Impl::warpImage(): Unsupported image depth!");
  }
  const cv::Mat good(4, 4, CV_8UC1, cv::Scalar(1));
  // A good depth with a plain affine warp instead of a combined one is refused as well.
  EXPECT_THROW(kHomPam.warpImage(good, affine(1, 0, 0, 0, 1, 0), dst, true,
                                 cv::Point(0, 0), cv::Rect()),
               std::runtime_error);
  // Neither refused call changed a destination byte.
  EXPECT_EQ(cv::countNonZero(dst != 9), 0);
}

}  // namespace
}  // namespace tav
