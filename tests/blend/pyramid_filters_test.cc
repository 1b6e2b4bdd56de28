/*
 * Tests the pyramid filters against literal reference implementations that compute one float value
 * at a time. pyramidReduce halves each side with a five-tap kernel and extends the borders by
 * linear extrapolation. pyramidExpand doubles each side and can store, add to a base, or subtract
 * from it. Bit-for-bit checks fix the arithmetic order, ramp inputs show where each output sample
 * is centred, and the last test lists inputs that are refused with std::invalid_argument.
 */
#include "blend/pyramid_filters.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <stdexcept>
#include <vector>

#include "testing/images.h"

namespace tav {
namespace {

using testing::randomImage;
using testing::sameBytes;

// A literal reading of the REDUCE rules, one output value at a time, in the
// same arithmetic order (w0 t0 + w1 t1 + ... left to right).
cv::Mat referenceReduce(const cv::Mat& src) {
  const int cn = src.channels();
  // Odd sides are floored, so a 9 x 13 source gives 4 x 6.
  const int d = src.cols / 2, e = src.rows / 2;
  // The five weights sum to 1, so constant images stay constant.
  const float w[5] = {0.05f, 0.25f, 0.4f, 0.25f, 0.05f};
  // The sum runs left to right in one fixed order, because bit-for-bit equality depends on the
  // order of float additions.
  auto sum = [&](const float t[5]) {
    return w[0] * t[0] + w[1] * t[1] + w[2] * t[2] + w[3] * t[3] + w[4] * t[4];
  };
  // The horizontal pass keeps only the even source rows, 2r, so mid already has the output height.
  cv::Mat mid(e, d, src.type());
  for (int r = 0; r < e; ++r)
    for (int j = 0; j < d; ++j)
      for (int c = 0; c < cn; ++c) {
        auto p = [&](int i) { return src.ptr<float>(2 * r)[i * cn + c]; };
        float t[5];
        // Missing taps left of pixel 0 are reflected linearly about pixel 0, as 2 p(0) - p(k),
        // which reproduces a straight ramp exactly.
        if (j == 0) {
          const float v[5] = {2 * p(0) - p(2), 2 * p(0) - p(1), p(0), p(1),
                              p(2)};
          std::copy(v, v + 5, t);
        } else if (j == 1) {
          const float v[5] = {2 * p(0) - p(1), p(0), p(1), p(2), p(3)};
          std::copy(v, v + 5, t);
        } else if (j == d - 2) {
          const float v[5] = {p(2 * d - 8), p(2 * d - 6), p(2 * d - 4),
                              p(2 * d - 2), 2 * p(2 * d - 2) - p(2 * d - 4)};
          std::copy(v, v + 5, t);
        } else if (j == d - 1) {
          const float v[5] = {p(2 * d - 6), p(2 * d - 4), p(2 * d - 2),
                              2 * p(2 * d - 2) - p(2 * d - 4),
                              2 * p(2 * d - 2) - p(2 * d - 6)};
          std::copy(v, v + 5, t);
        } else {
          // Interior columns use five consecutive pixels centred on 2j.
          for (int k = 0; k < 5; ++k) t[k] = p(2 * j - 2 + k);
        }
        mid.ptr<float>(r)[j * cn + c] = sum(t);
      }
  cv::Mat out(e, d, src.type());
  for (int i = 0; i < e; ++i)
    for (int x = 0; x < d * cn; ++x) {
      // Mid row k is source row 2k, so these taps are two source rows apart and output row i is
      // centred on source row 2i. Rows beyond either end are reflected about the first or last mid
      // row.
      auto row = [&](int q) {
        auto m = [&](int k) { return mid.ptr<float>(k)[x]; };
        if (q == -2) return 2 * m(0) - m(2);
        if (q == -1) return 2 * m(0) - m(1);
        if (q == e) return 2 * m(e - 1) - m(e - 2);
        if (q == e + 1) return 2 * m(e - 1) - m(e - 3);
        return m(q);
      };
      const float t[5] = {row(i - 2), row(i - 1), row(i), row(i + 1),
                          row(i + 2)};
      out.ptr<float>(i)[x] = sum(t);
    }
  return out;
}

// A literal reading of the EXPAND rules over a full-height intermediate.
cv::Mat referenceExpand(const cv::Mat& src) {
  const int cn = src.channels();
  const int h = src.rows, c = src.cols;
  // Gives the value of output index m from input samples g. Even outputs weight three samples 0.1,
  // 0.8, 0.1 around m / 2, and odd outputs average samples m / 2 and m / 2 + 1.
  auto expand1d = [](auto g, int m, int count) -> float {
    auto at = [&](int k) {
      // Index -1 is extrapolated as 2 g(0) - g(1); with a single sample this reduces to g(0).
      // Indices past the end repeat the last sample.
      if (k < 0) return 2 * g(0) - g(1 < count ? 1 : count - 1);
      return g(k < count ? k : count - 1);
    };
    const int half = m / 2;
    if (m % 2 == 0)
      return 0.1f * at(half - 1) + 0.8f * at(half) + 0.1f * at(half + 1);
    return 0.5f * at(half) + 0.5f * at(half + 1);
  };
  // Each source row v / 2 is expanded horizontally into two identical mid rows.
  cv::Mat mid(2 * h, 2 * c, src.type());
  for (int v = 0; v < 2 * h; ++v)
    for (int x = 0; x < 2 * c; ++x)
      for (int ch = 0; ch < cn; ++ch)
        mid.ptr<float>(v)[x * cn + ch] = expand1d(
            [&](int k) { return src.ptr<float>(v / 2)[k * cn + ch]; }, x, c);
  cv::Mat out(2 * h, 2 * c, src.type());
  for (int y = 0; y < 2 * h; ++y)
    for (int x = 0; x < 2 * c * cn; ++x)
      out.ptr<float>(y)[x] =
          expand1d([&](int k) { return mid.ptr<float>(2 * k)[x]; }, y, h);
  return out;
}

TEST(PyramidReduce, MatchesTheBorderRulesBitForBit) {
  struct Case {
    int rows, cols, channels;
  } cases[] = {{8, 8, 1},   {9, 13, 1},  {16, 10, 3},
               {40, 22, 2}, {12, 30, 4}, {11, 17, 5}};
  for (const Case& k : cases) {
    const cv::Mat src =
        randomImage(k.rows, k.cols, CV_32FC(k.channels), k.rows * 31 + k.cols);
    cv::Mat dst, scratch;
    pyramidReduce(src, dst, scratch);
    EXPECT_TRUE(sameBytes(dst, referenceReduce(src)))
        << k.rows << "x" << k.cols << " cn " << k.channels;
  }
}

TEST(PyramidReduce, RampShowsWhereEachColumnIsCentred) {
  // Columns 0 and 1 are centred on pixels 0 and 1, the rest on pixel 2j;
  // linear extrapolation reproduces a ramp exactly. Rows: output row i is
  // centred on source row 2i.
  cv::Mat src(12, 16, CV_64F);
  for (int r = 0; r < src.rows; ++r)
    for (int c = 0; c < src.cols; ++c) src.at<double>(r, c) = c + 100.0 * r;
  cv::Mat dst, scratch;
  pyramidReduce(src, dst, scratch);
  ASSERT_EQ(dst.size(), cv::Size(8, 6));
  for (int i = 0; i < dst.rows; ++i)
    for (int j = 0; j < dst.cols; ++j) {
      // With a ramp, linear extrapolation is exact, so each output equals the value at its centre:
      // column 1 for j = 1, 2j elsewhere, and row 2i with 100 per row.
      const double column = j == 1 ? 1 : 2 * j;
      EXPECT_NEAR(dst.at<double>(i, j), column + 200.0 * i, 1e-9)
          << i << "," << j;
    }
}

TEST(PyramidExpand, MatchesTheBorderRulesBitForBit) {
  struct Case {
    int rows, cols, channels;
  } cases[] = {{1, 1, 1}, {2, 3, 1}, {4, 4, 1}, {5, 7, 3}, {6, 9, 5}};
  for (const Case& k : cases) {
    const cv::Mat src =
        randomImage(k.rows, k.cols, CV_32FC(k.channels), k.rows * 7 + k.cols);
    cv::Mat dst(2 * k.rows, 2 * k.cols, src.type()), scratch;
    pyramidExpand(src, cv::Mat(), ExpandOp::kStore, dst, scratch);
    EXPECT_TRUE(sameBytes(dst, referenceExpand(src)))
        << k.rows << "x" << k.cols << " cn " << k.channels;
  }
}

TEST(PyramidExpand, RampInterpolatesAndHoldsTheLastSample) {
  // g(m) = m along the row: out(2m) = m, out(2m+1) = m + 0.5 inside; the
  // start extrapolates (g(-1) = -1), the end repeats g(M-1).
  cv::Mat src(1, 5, CV_64F);
  for (int m = 0; m < 5; ++m) src.at<double>(0, m) = m;
  cv::Mat dst(2, 10, CV_64F), scratch;
  pyramidExpand(src, cv::Mat(), ExpandOp::kStore, dst, scratch);
  // For example, output 8 is 0.1 * 3 + 0.8 * 4 + 0.1 * 4 = 3.9, and output 0 is 0.1 * (-1) + 0.8 *
  // 0 + 0.1 * 1 = 0.
  const double expected[10] = {0, 0.5, 1, 1.5, 2, 2.5, 3, 3.5, 3.9, 4};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 10; ++x)
      EXPECT_NEAR(dst.at<double>(y, x), expected[x], 1e-12) << y << "," << x;
}

TEST(PyramidExpand, AddAndSubtractCombineWithTheBase) {
  const cv::Mat src = randomImage(6, 5, CV_32FC3, 3);
  const cv::Mat base = randomImage(12, 10, CV_32FC3, 4);
  cv::Mat plain(12, 10, CV_32FC3), added(12, 10, CV_32FC3), scratch;
  pyramidExpand(src, cv::Mat(), ExpandOp::kStore, plain, scratch);
  // kAdd writes base plus the expansion into the destination.
  pyramidExpand(src, base, ExpandOp::kAdd, added, scratch);
  cv::Mat inPlace = base.clone();
  // kSubtract may use the same matrix as base and destination.
  pyramidExpand(src, inPlace, ExpandOp::kSubtract, inPlace, scratch);
  cv::Mat sum, difference;
  cv::add(base, plain, sum);
  cv::subtract(base, plain, difference);
  EXPECT_TRUE(sameBytes(added, sum));
  EXPECT_TRUE(sameBytes(inPlace, difference));
}

TEST(PyramidFilters, RejectWhatWouldReadOutsideTheImage) {
  cv::Mat dst, scratch;
  // A side of 7 is refused, while 8 x 8 passes in the other tests.
  EXPECT_THROW(pyramidReduce(cv::Mat(8, 7, CV_32F), dst, scratch),
               std::invalid_argument);
  EXPECT_THROW(pyramidReduce(cv::Mat(7, 8, CV_32F), dst, scratch),
               std::invalid_argument);
  // Reduce accepts floating-point data only; 8-bit input is refused.
  EXPECT_THROW(pyramidReduce(cv::Mat(8, 8, CV_8U), dst, scratch),
               std::invalid_argument);
  cv::Mat wrong(6, 6, CV_32F);
  // The destination must already be exactly twice the source; expand does not resize it.
  EXPECT_THROW(pyramidExpand(cv::Mat(2, 2, CV_32F), cv::Mat(), ExpandOp::kStore,
                             wrong, scratch),
               std::invalid_argument);
  cv::Mat target(4, 4, CV_32F);
  // With kAdd, the base must match the destination's size.
  EXPECT_THROW(pyramidExpand(cv::Mat(2, 2, CV_32F), cv::Mat(3, 3, CV_32F),
                             ExpandOp::kAdd, target, scratch),
               std::invalid_argument);
}

}  // namespace
}  // namespace tav
