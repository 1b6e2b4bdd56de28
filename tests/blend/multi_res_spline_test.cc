/*
 * Tests MultiResSpline, which blends two images of the same size under a weight mask through
 * Laplacian pyramids. Most checks compare bytes, either with a blend built by hand from
 * pyramidReduce, pyramidExpand and pyramidMix (stepByStepSpline) or with the spline's own output
 * on changed inputs. The cases cover the padded size each level count needs, padding and cropping,
 * automatic and too-deep level counts, integer, float and many-channel images, masks of every
 * depth, and views into larger images. They also cover writing over the second image, independence
 * from the thread count, and the refusal paths. The fixture gives each test a fresh
 * MultiResSpline_Impl through a base-class pointer.
 */
#include "blend/multi_res_spline.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <climits>
#include <memory>
#include <opencv2/core.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "blend/pyramid_filters.h"
#include "testing/fatal_capture.h"
#include "testing/images.h"

namespace tav {
namespace {

using testing::randomImage;
using testing::sameBytes;

// Passing this as the level count makes the spline choose the number of levels from the image
// size.
constexpr unsigned kAuto = MultiResSpline::kAutoLevels;

// A vertical seam: `full` left of column `split`, 0 from there on.
cv::Mat stepMask(int rows, int cols, int split, int type, double full) {
  cv::Mat m(rows, cols, type, cv::Scalar(0));
  // Columns 0 to split - 1 get `full`, so `split` is the first column of the zero side.
  m(cv::Rect(0, 0, split, rows)).setTo(full);
  return m;
}

double maxDifference(const cv::Mat& a, const cv::Mat& b) {
  // NORM_INF is the largest absolute difference of any element in any channel.
  return cv::norm(a, b, cv::NORM_INF);
}

// The blend step by step on whole images: convert, pad, build every level
// with the filters, mix, collapse with cv::add, crop, convert back.
cv::Mat stepByStepSpline(const cv::Mat& first, const cv::Mat& second,
                         const cv::Mat& mask, int levels) {
  // Integer and 32-bit float inputs are blended in float, and only 64-bit inputs in double.
  const int depth = first.depth() == CV_64F ? CV_64F : CV_32F;
  // The coarsest level is 2^(levels - 1) times smaller, so each side is rounded up to a multiple
  // of m. For levels = 3, m = 4 and 101 columns become (101 + 3) / 4 * 4 = 104.
  const int m = 1 << (levels - 1);
  const cv::Size padded((first.cols + m - 1) / m * m,
                        (first.rows + m - 1) / m * m);
  // Converts to the working depth and places the image at the top left of a zero canvas of the
  // padded size, so the padding is zero on the right and bottom only.
  auto prepare = [&](const cv::Mat& src, double scale) {
    cv::Mat converted,
        out = cv::Mat::zeros(padded, CV_MAKETYPE(depth, src.channels()));
    // The scale applies only when the depth changes. Images are passed with scale 1, so integer
    // pixel values keep their magnitude, and only masks are rescaled.
    src.convertTo(converted, depth, src.depth() == depth ? 1 : scale);
    converted.copyTo(out(cv::Rect(0, 0, src.cols, src.rows)));
    return out;
  };
  // Maps a full 8-bit (255) or 16-bit (65535) mask value to weight 1. Masks of any other depth are
  // used as they are.
  const double maskScale = mask.depth() == CV_8U    ? 1.0 / 255
                           : mask.depth() == CV_16U ? 1.0 / 65535
                                                    : 1;
  // One scratch buffer is reused by every filter call in this reference.
  cv::Mat scratch;
  // g holds the Gaussian levels, each made by reducing the previous one. Band k is level k minus
  // the expansion of level k + 1. The last band keeps the coarsest Gaussian level itself, so the
  // collapse below can rebuild level 0.
  auto laplacian = [&](const cv::Mat& image) {
    std::vector<cv::Mat> g(levels), lap(levels);
    g[0] = image;
    for (int k = 0; k + 1 < levels; ++k) pyramidReduce(g[k], g[k + 1], scratch);
    for (int k = 0; k + 1 < levels; ++k) {
      // The destination is allocated at full size first, because pyramidExpand refuses a
      // destination that is not twice its source (see the filter tests).
      cv::Mat e(g[k].size(), g[k].type());
      pyramidExpand(g[k + 1], cv::Mat(), ExpandOp::kStore, e, scratch);
      lap[k] = g[k] - e;
    }
    lap[levels - 1] = g[levels - 1];
    return lap;
  };
  const std::vector<cv::Mat> la = laplacian(prepare(first, 1));
  const std::vector<cv::Mat> lb = laplacian(prepare(second, 1));
  // The mask gets only a Gaussian pyramid, so at each level the weight is the mask blurred down to
  // that level's size.
  std::vector<cv::Mat> w(levels);
  w[0] = prepare(mask, maskScale);
  for (int k = 0; k + 1 < levels; ++k) pyramidReduce(w[k], w[k + 1], scratch);
  std::vector<cv::Mat> ls(levels);
  for (int k = 0; k < levels; ++k) {
    ls[k].create(la[k].size(), la[k].type());
    // Band k of the first and second images is combined under weight level k into band k of the
    // blend.
    pyramidMix(la[k], lb[k], w[k], ls[k]);
  }
  // The collapse runs from coarse to fine: each level adds the expansion of the already-collapsed
  // coarser level, and cv::add writes in place into ls[k].
  for (int k = levels - 2; k >= 0; --k) {
    cv::Mat e(ls[k].size(), ls[k].type());
    pyramidExpand(ls[k + 1], cv::Mat(), ExpandOp::kStore, e, scratch);
    cv::add(ls[k], e, ls[k]);
  }
  cv::Mat result;
  // Crops the padding and converts back to the first image's type. For integer types, convertTo
  // rounds and saturates.
  ls[0](cv::Rect(0, 0, first.cols, first.rows)).convertTo(result, first.type());
  return result;
}

class SplineTest : public ::testing::Test {
 protected:
  std::unique_ptr<MultiResSpline> spline_ =
      std::make_unique<MultiResSpline_Impl>();
};

// Each side is rounded up to a multiple of 2^(levels - 1). For 300 x 200 with 5 levels the step is
// 16, giving 304 x 208. Levels 0 and 1 both mean a step of 1. For 33 levels the exponent 32 wraps
// to 0, so the step is 1 again. For 32 levels the step 2^31 exceeds int, and both sides become
// INT_MAX.
TEST_F(SplineTest, SplineSizeRoundsUpToTheCoarsestStep) {
  struct Case {
    int w, h;
    unsigned levels;
    int expectW, expectH;
  } cases[] = {
      {100, 60, 3, 100, 60},
      {101, 60, 3, 104, 60},
      {300, 200, 5, 304, 208},
      {7, 9, 1, 7, 9},
      {7, 9, 0, 7, 9},
      {1, 1, 4, 8, 8},
      {0, 5, 2, 0, 6},
      {17, 5, 33, 17, 5},            // exponent modulo 32
      {5, 5, 32, INT_MAX, INT_MAX},  // 2^31 does not fit
  };
  for (const Case& c : cases)
    EXPECT_EQ(spline_->splineSize(cv::Size(c.w, c.h), c.levels),
              cv::Size(c.expectW, c.expectH))
        << c.w << "x" << c.h << " L " << c.levels;
}

// The 61 x 101 and 45 x 64 cases need padding, and the last mask depth differs from the image
// depth in two cases. Byte equality demands the same operations in the same order as the
// reference.
TEST_F(SplineTest, AgreesWithTheStepByStepBlend) {
  struct Case {
    int rows, cols, type, maskType, levels;
  } cases[] = {
      {64, 96, CV_8UC1, CV_8U, 4},     {61, 101, CV_8UC1, CV_8U, 3},
      {40, 37, CV_32FC3, CV_32F, 2},   {50, 70, CV_64FC1, CV_8U, 3},
      {45, 64, CV_16UC2, CV_16U, 4},   {33, 90, CV_16SC1, CV_64F, 3},
      {30, 30, CV_32FC(5), CV_32F, 3}, {200, 300, CV_8UC4, CV_8U, 5},
  };
  for (const Case& c : cases) {
    // Used only in the failure message.
    const bool isFloat = CV_MAT_DEPTH(c.type) >= CV_32F;
    const cv::Mat a = randomImage(c.rows, c.cols, c.type, 30, 0, 250);
    const cv::Mat b = randomImage(c.rows, c.cols, c.type, 31, 0, 250);
    // The largest mask value of each depth, which means weight 1.
    const double full = c.maskType == CV_8U    ? 255
                        : c.maskType == CV_16U ? 65535
                                               : 1;
    cv::Mat w = randomImage(c.rows, c.cols, c.maskType, 32, 0, full);
    // The left third is forced to full weight, so part of the mask is exactly 1 and part is
    // random.
    w(cv::Rect(0, 0, c.cols / 3, c.rows)).setTo(full);
    const cv::Mat result = spline_->splineImages(a, b, w, c.levels);
    EXPECT_TRUE(sameBytes(result, stepByStepSpline(a, b, w, c.levels)))
        << c.rows << "x" << c.cols << " type " << c.type << " float "
        << isFloat;
  }
}

TEST_F(SplineTest, FullMaskGivesFirstAndEmptyMaskGivesSecond) {
  // 128 x 96 with automatic levels (4) needs no padding.
  for (int type : {CV_32FC1, CV_32FC3, CV_64FC1}) {
    const cv::Mat a = randomImage(96, 128, type, 1);
    const cv::Mat b = randomImage(96, 128, type, 2);
    // A single-channel mask of the image's own depth, so no mask rescaling takes place.
    const cv::Mat ones(96, 128, CV_MAKETYPE(CV_MAT_DEPTH(type), 1),
                       cv::Scalar(1));
    const cv::Mat zeros = cv::Mat::zeros(96, 128, ones.type());
    // Rounding through the pyramid keeps float results only near the inputs. Double allows a far
    // tighter bound.
    const double tolerance = CV_MAT_DEPTH(type) == CV_64F ? 1e-10 : 1e-3;
    cv::Mat fromFirst = spline_->splineImages(a, b, ones, kAuto);
    cv::Mat fromSecond = spline_->splineImages(a, b, zeros, kAuto);
    ASSERT_EQ(fromFirst.type(), type);
    ASSERT_EQ(fromFirst.size(), a.size());
    EXPECT_LT(maxDifference(fromFirst, a), tolerance) << type;
    EXPECT_LT(maxDifference(fromSecond, b), tolerance) << type;
  }
  // In 8 bits the float rounding disappears.
  const cv::Mat a = randomImage(96, 128, CV_8UC1, 3);
  const cv::Mat b = randomImage(96, 128, CV_8UC1, 4);
  const cv::Mat full(96, 128, CV_8U, cv::Scalar(255));
  // Rounding back to 8 bits absorbs the float error, so the bytes must match exactly.
  EXPECT_TRUE(sameBytes(spline_->splineImages(a, b, full, kAuto), a));
  EXPECT_TRUE(sameBytes(
      spline_->splineImages(a, b, cv::Mat::zeros(96, 128, CV_8U), kAuto), b));
}

TEST_F(SplineTest, OneLevelIsThePerPixelMix) {
  const cv::Mat a = randomImage(13, 11, CV_32FC2, 5);
  const cv::Mat b = randomImage(13, 11, CV_32FC2, 6);
  const cv::Mat w = randomImage(13, 11, CV_32FC1, 7, 0, 1);
  // With one level there is no reduce or expand, so the blend is the per-pixel mix itself.
  const cv::Mat result = spline_->splineImages(a, b, w, 1);
  ASSERT_EQ(result.type(), CV_32FC2);
  for (int r = 0; r < a.rows; ++r)
    for (int c = 0; c < a.cols; ++c)
      for (int ch = 0; ch < 2; ++ch) {
        const float weight = w.at<float>(r, c);
        const float expected = weight * a.at<cv::Vec2f>(r, c)[ch] +
                               (1 - weight) * b.at<cv::Vec2f>(r, c)[ch];
        // Exact float equality requires the blend to compute weight * a + (1 - weight) * b in this
        // order.
        ASSERT_EQ(result.at<cv::Vec2f>(r, c)[ch], expected) << r << "," << c;
      }
  // L = 0 is taken as one level.
  EXPECT_TRUE(sameBytes(spline_->splineImages(a, b, w, 0), result));
}

TEST_F(SplineTest, PaddingOnlyWhereTheSizeNeedsItAndCroppedBack) {
  // First = 200, second = 0, mask 1 everywhere. Without padding (100 x 60,
  // L = 3) the first image comes back; with padding (101 x 60 -> 104 x 60)
  // the zero mask padding pulls the right border towards the second image.
  for (int cols : {100, 101}) {
    // Constant images keep the interior at 200 whatever the pyramid does, so any change can come
    // only from the padding.
    const cv::Mat a(60, cols, CV_32F, cv::Scalar(200));
    const cv::Mat b(60, cols, CV_32F, cv::Scalar(0));
    const cv::Mat ones(60, cols, CV_32F, cv::Scalar(1));
    const cv::Mat result = spline_->splineImages(a, b, ones, 3);
    ASSERT_EQ(result.size(), cv::Size(cols, 60));
    const double interior = result.at<float>(30, 40);
    // In the padded case the zero padding of all three inputs lies just right of this column and
    // is blurred into it at the coarser levels.
    const double border = result.at<float>(30, cols - 1);
    EXPECT_NEAR(interior, 200, 1e-3) << cols;
    if (cols == 100)
      EXPECT_NEAR(border, 200, 1e-3);
    else
      EXPECT_LT(border, 199) << "no padding seen at the right border";
    // Rows need no padding in either case.
    EXPECT_NEAR(result.at<float>(59, 40), 200, 1e-3) << cols;
  }
  // The padded blend is the blend of the zero-padded images, cropped.
  const cv::Mat a = randomImage(60, 101, CV_32F, 8);
  const cv::Mat b = randomImage(60, 101, CV_32F, 9);
  // The seam at column 50 makes the blend depend on more than the padding.
  const cv::Mat w = stepMask(60, 101, 50, CV_32F, 1);
  auto pad = [](const cv::Mat& m) {
    cv::Mat out = cv::Mat::zeros(60, 104, m.type());
    m.copyTo(out(cv::Rect(0, 0, 101, 60)));
    return out;
  };
  // 104 is already a multiple of 4, so this call pads nothing, and its left 101 columns must match
  // the internally padded blend.
  const cv::Mat padded = spline_->splineImages(pad(a), pad(b), pad(w), 3);
  EXPECT_TRUE(sameBytes(spline_->splineImages(a, b, w, 3),
                        padded(cv::Rect(0, 0, 101, 60))));
}

TEST_F(SplineTest, AutomaticLevelCountFor300x200IsFive) {
  const cv::Mat a = randomImage(200, 300, CV_32F, 10);
  const cv::Mat b = randomImage(200, 300, CV_32F, 11);
  const cv::Mat w = stepMask(200, 300, 140, CV_32F, 1);
  const cv::Mat automatic = spline_->splineImages(a, b, w, kAuto);
  // Level counts 4 and 6 give other bytes, so for this size 6 is not lowered to 5 and the
  // automatic choice is exactly 5.
  EXPECT_TRUE(sameBytes(automatic, spline_->splineImages(a, b, w, 5)));
  EXPECT_FALSE(sameBytes(automatic, spline_->splineImages(a, b, w, 4)));
  EXPECT_FALSE(sameBytes(automatic, spline_->splineImages(a, b, w, 6)));
}

TEST_F(SplineTest, IntegerTypesRoundTripThroughFloat) {
  // Each integer type comes back in its own type, as the float blend
  // rounded to nearest and saturated. Values span the type's range so the
  // blend's overshoot at the seam is clamped.
  struct Case {
    int depth;
    double low, high;
  } cases[] = {{CV_8U, 0, 256},
               {CV_8S, -128, 128},
               {CV_16U, 0, 65536},
               {CV_16S, -32768, 32768},
               {CV_32S, -1e6, 1e6}};
  for (const Case& c : cases) {
    const int type = CV_MAKETYPE(c.depth, 3);
    const cv::Mat a = randomImage(64, 80, type, 12, c.low, c.high);
    const cv::Mat b = randomImage(64, 80, type, 13, c.low, c.high);
    // One float mask serves every integer depth, so only the image depth varies.
    const cv::Mat w = stepMask(64, 80, 37, CV_32F, 1);
    const cv::Mat result = spline_->splineImages(a, b, w, kAuto);
    ASSERT_EQ(result.type(), type);
    cv::Mat fa, fb, expected;
    a.convertTo(fa, CV_32F);
    b.convertTo(fb, CV_32F);
    // The expected result is the float blend converted with convertTo, which rounds to nearest and
    // saturates to the type.
    spline_->splineImages(fa, fb, w, kAuto).convertTo(expected, type);
    EXPECT_TRUE(sameBytes(result, expected)) << c.depth;
  }
}

TEST_F(SplineTest, MasksOfEveryDepthMeanTheSameWeights) {
  const cv::Mat a = randomImage(48, 64, CV_8U, 14);
  const cv::Mat b = randomImage(48, 64, CV_8U, 15);
  // Only 0 and the full value appear in these masks, so each depth's scaling must turn its full
  // value into exactly the weight 1.0 of the float mask.
  const cv::Mat reference =
      spline_->splineImages(a, b, stepMask(48, 64, 30, CV_32F, 1.0), kAuto);
  EXPECT_TRUE(sameBytes(
      spline_->splineImages(a, b, stepMask(48, 64, 30, CV_8U, 255), kAuto),
      reference));
  EXPECT_TRUE(sameBytes(
      spline_->splineImages(a, b, stepMask(48, 64, 30, CV_16U, 65535), kAuto),
      reference));
  EXPECT_TRUE(sameBytes(
      spline_->splineImages(a, b, stepMask(48, 64, 30, CV_64F, 1.0), kAuto),
      reference));
}

TEST_F(SplineTest, ChannelsAreBlendedIndependentlyUnderOneMask) {
  for (int channels : {3, 5}) {
    const cv::Mat a = randomImage(40, 56, CV_32FC(channels), 16);
    const cv::Mat b = randomImage(40, 56, CV_32FC(channels), 17);
    const cv::Mat w = randomImage(40, 56, CV_32F, 18, 0, 1);
    std::vector<cv::Mat> planesA, planesB, planesOut;
    cv::split(a, planesA);
    cv::split(b, planesB);
    // Each plane is blended alone with the same mask. Merging the planes must equal the
    // many-channel blend, so channels never influence one another.
    for (int ch = 0; ch < channels; ++ch)
      planesOut.push_back(
          spline_->splineImages(planesA[ch], planesB[ch], w, kAuto));
    cv::Mat expected;
    cv::merge(planesOut, expected);
    EXPECT_TRUE(sameBytes(spline_->splineImages(a, b, w, kAuto), expected))
        << channels;
  }
}

TEST_F(SplineTest, WindowViewsBlendLikeCopies) {
  const cv::Mat bigA = randomImage(90, 120, CV_8UC3, 19);
  const cv::Mat bigB = randomImage(90, 120, CV_8UC3, 20);
  const cv::Mat bigW = stepMask(90, 120, 61, CV_8U, 255);
  // The views keep the row stride of the 120-column images, so the blend must honour the step and
  // the offset rather than assume packed rows.
  const cv::Rect window(7, 5, 83, 70);
  EXPECT_TRUE(sameBytes(
      spline_->splineImages(bigA(window), bigB(window), bigW(window), kAuto),
      spline_->splineImages(bigA(window).clone(), bigB(window).clone(),
                            bigW(window).clone(), kAuto)));
}

TEST_F(SplineTest, IntoTheSecondImageItselfGivesTheSameBlend) {
  // The result written over `second` (a window of a larger image, as the
  // blended mosaic does), for 8-bit and float images, one channel (levels
  // collapsed into the mask levels) and three, one level and several.
  struct Case {
    int type;
    unsigned levels;
  } cases[] = {{CV_8UC1, 4}, {CV_8UC1, 1},  {CV_32FC1, 3},
               {CV_8UC3, 3}, {CV_32FC3, 1}, {CV_64FC1, kAuto}};
  const cv::Rect window(5, 3, 70, 52);
  for (const Case& c : cases) {
    const cv::Mat a = randomImage(52, 70, c.type, 41, 0, 250);
    cv::Mat big = randomImage(60, 80, c.type, 42, 0, 250);
    const cv::Mat w =
        randomImage(52, 70, CV_MAKETYPE(CV_MAT_DEPTH(c.type), 1), 43, 0,
                    CV_MAT_DEPTH(c.type) == CV_8U ? 255 : 1);
    // The expected result is taken from a copy before the window is overwritten.
    const cv::Mat expected =
        spline_->splineImages(a, big(window).clone(), w, c.levels);
    const cv::Mat before = big.clone();
    cv::Mat target = big(window);
    // The output aliases the second input, which is a view into big. The call returns true on
    // success.
    ASSERT_TRUE(spline_->splineInto(a, target, w, c.levels, target));
    EXPECT_TRUE(sameBytes(target, expected)) << c.type << " L " << c.levels;
    // Nothing outside the window changed.
    big(window).setTo(cv::Scalar::all(0));
    // Puts the original window back, so that comparing all of big with before checks only the
    // pixels outside the window.
    before(window).copyTo(big(window));
    EXPECT_TRUE(sameBytes(big, before)) << c.type << " L " << c.levels;
  }
  // Refused inputs print splineImages' message and leave `out` alone.
  const cv::Mat a8(20, 30, CV_8U, cv::Scalar(1));
  cv::Mat out(20, 30, CV_8U, cv::Scalar(7));
  testing::OutputCapture capture;
  EXPECT_FALSE(
      spline_->splineInto(a8, cv::Mat(20, 30, CV_16U), a8, kAuto, out));
  EXPECT_EQ(capture.take(),
            "***tav::MultiResSpline::splineImages(): Images must have the "
            "same depth.\n");
  // Every pixel of out still holds 7, so a refused call writes nothing.
  EXPECT_EQ(cv::countNonZero(out != 7), 0);
}

TEST_F(SplineTest, ResultDoesNotDependOnTheThreadCount) {
  // Small images run every pass on one thread; the larger ones have finer
  // levels big enough to be shared out in chunks (of rows not a multiple
  // of the chunk count).
  struct Case {
    int rows, cols, type;
  };
  const Case cases[] = {{181, 257, CV_32FC3},
                        {181, 257, CV_8U},
                        {601, 703, CV_32FC3},
                        {1031, 1101, CV_8U}};
  // The OpenMP setting is saved and restored, so later tests keep the default thread count.
  const int saved = omp_get_max_threads();
  for (const Case& c : cases) {
    const cv::Mat a = randomImage(c.rows, c.cols, c.type, 21);
    const cv::Mat b = randomImage(c.rows, c.cols, c.type, 22);
    // The seam sits 3 columns left of centre, so it does not line up with an even split of the
    // columns.
    const cv::Mat w = stepMask(c.rows, c.cols, c.cols / 2 - 3, CV_8U, 255);
    std::vector<cv::Mat> results;
    for (int threads : {1, 2, 3}) {
      omp_set_num_threads(threads);
      // The same inputs are blended with 1, 2 and 3 threads, and all results must be
      // byte-identical.
      results.push_back(spline_->splineImages(a, b, w, kAuto));
    }
    omp_set_num_threads(saved);
    for (size_t i = 1; i < results.size(); ++i)
      EXPECT_TRUE(sameBytes(results[0], results[i]))
          << c.rows << " x " << c.cols << ", run " << i;
  }
}

TEST_F(SplineTest, LevelCountsTooDeepForTheImageAreLowered) {
  // 40 x 30: four levels leave a 5 x 4 coarsest level; more would go under
  // 4 pixels, so any larger count blends like four.
  const cv::Mat a = randomImage(30, 40, CV_32F, 25);
  const cv::Mat b = randomImage(30, 40, CV_32F, 26);
  const cv::Mat w = stepMask(30, 40, 17, CV_32F, 1);
  // 40 x 30 pads to 40 x 32 for four levels (step 8), leaving a 5 x 4 coarsest level. Five levels
  // (step 16) would pad to 48 x 32 and leave 3 x 2.
  const cv::Mat four = spline_->splineImages(a, b, w, 4);
  // Three levels differ from four, so the lowering stops at four rather than falling further.
  EXPECT_FALSE(sameBytes(four, spline_->splineImages(a, b, w, 3)));
  // The counts 32 and 33 also test the exponents that overflow or wrap in splineSize, which are
  // lowered like any other count.
  for (unsigned levels : {5u, 10u, 32u, 33u, 1000u})
    EXPECT_TRUE(sameBytes(four, spline_->splineImages(a, b, w, levels)))
        << levels;
  // Images under 8 pixels on a side: the automatic count is one level.
  for (cv::Size size : {cv::Size(1, 1), cv::Size(3, 2), cv::Size(7, 50)}) {
    const cv::Mat sa = randomImage(size.height, size.width, CV_32F, 27);
    const cv::Mat sb = randomImage(size.height, size.width, CV_32F, 28);
    const cv::Mat sw = randomImage(size.height, size.width, CV_32F, 29, 0, 1);
    EXPECT_TRUE(sameBytes(spline_->splineImages(sa, sb, sw, kAuto),
                          spline_->splineImages(sa, sb, sw, 1)))
        << size;
    // Even an explicit count of 7 returns the original size, with no padding left in the output.
    EXPECT_EQ(spline_->splineImages(sa, sb, sw, 7).size(), size);
  }
}

TEST_F(SplineTest, EmptyImagesGiveAnEmptyResult) {
  // Three empty inputs are not refused with a message; they give an empty result.
  EXPECT_TRUE(
      spline_->splineImages(cv::Mat(), cv::Mat(), cv::Mat(), kAuto).empty());
}

TEST_F(SplineTest, RefusedInputsPrintOneMessageAndReturnNothing) {
  const std::string prefix = "***tav::MultiResSpline::splineImages(): ";
  const cv::Mat a8(20, 30, CV_8U, cv::Scalar(1));
  const cv::Mat mask(20, 30, CV_8U, cv::Scalar(1));
  struct Case {
    cv::Mat first, second, mask;
    const char* text;
  } cases[] = {
      {a8, cv::Mat(21, 30, CV_8U), mask, "All images must be the same size."},
      {a8, a8, cv::Mat(20, 31, CV_8U), "All images must be the same size."},
      // The size check comes first even when the depths differ too.
      {a8, cv::Mat(20, 29, CV_16U), mask, "All images must be the same size."},
      {a8, cv::Mat(20, 30, CV_32F), mask, "Images must have the same depth."},
      {a8, cv::Mat(20, 30, CV_16U), cv::Mat(20, 30, CV_8UC3),
       "Images must have the same depth."},
      {a8, a8, cv::Mat(20, 30, CV_8UC3), "Mask must be single-channel."},
      {a8, cv::Mat(20, 30, CV_8UC3, cv::Scalar::all(1)), mask,
       "Images must have the same number of channels."},
  };
  for (const Case& c : cases) {
    // Each case captures its own output, so exactly one message line must appear per refused call.
    testing::OutputCapture capture;
    const cv::Mat result =
        spline_->splineImages(c.first, c.second, c.mask, kAuto);
    EXPECT_EQ(capture.take(), prefix + c.text + "\n");
    EXPECT_TRUE(result.empty()) << c.text;
  }
}

// Unlike the refused inputs, a 16-bit float image throws std::runtime_error and prints nothing;
// the message text lives only in the exception.
TEST_F(SplineTest, UnsupportedDepthThrowsWithoutPrinting) {
  const cv::Mat half(8, 8, CV_16F, cv::Scalar(0));
  testing::OutputCapture capture;
  try {
    spline_->splineImages(half, half, cv::Mat(8, 8, CV_8U), kAuto);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(),
                 "***tav::MultiResSpline::splineImages(): Unsupported image "
                 "type!");
  }
  EXPECT_EQ(capture.take(), "");
}

}  // namespace
}  // namespace tav
