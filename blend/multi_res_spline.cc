// Multi-resolution spline (pyramid blending).
//
// For images A, B and mask W of w x h, with L levels:
//   1. pad A, B and W with zeros (right and bottom) to a multiple of
//      2^(L-1) on each side, so every REDUCE halves exactly;
//   2. Laplacian pyramids LA(k) = G(k) - EXPAND(G(k+1)), LA(L-1) = G(L-1),
//      where G(k+1) = REDUCE(G(k)), G(0) = A; the same for B;
//   3. Gaussian pyramid of W, W(k+1) = REDUCE(W(k));
//   4. LS(k) = W(k) LA(k) + (1 - W(k)) LB(k) per pixel, one weight for all
//      channels;
//   5. collapse LS(k) += EXPAND(LS(k+1)) from the coarsest level down, and
//      crop the top-left w x h of LS(0).
// Storage: the finest level is never stored in the working type. Its REDUCE
// reads the inputs row by row (converting and zero-padding on the fly).
// Only the Gaussian levels G(1) ... G(L-1) of A, B and W are stored: the
// Laplacian levels are never formed as images. From the coarsest level down,
// each collapse step computes LA(k) = G(k) - EXPAND(G(k+1)), the same for B,
// their mix and LS(k) = mix + EXPAND(LS(k+1)) per pixel in one pass
// (blend/finest_level.h), with the very same operations in the same order
// as the separate passes; level 0 does so straight into the result. A call
// holds about a third of a full-size working image per input plus a scratch
// buffer of a quarter while it reduces, and the levels it still needs while
// it collapses.
#include "blend/multi_res_spline.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "blend/finest_level.h"
#include "blend/pyramid_filters.h"
#include "sys/report.h"

namespace tav {

namespace {

constexpr const char* kWhere = "tav::MultiResSpline::splineImages";

// 2^(levels - 1) for levels >= 1, as a 64-bit count.
long long levelScale(int levels) { return 1LL << (levels - 1); }

// The level count used for a w x h image: the automatic choice, at least one
// level, and no more than keep the coarsest padded level at kMinReducedSize
// pixels or more on each side.
int chooseLevels(int w, int h, unsigned levels) {
  long long count = levels;
  if (levels == MultiResSpline::kAutoLevels)
    count = static_cast<long long>(
                std::floor(std::log2(static_cast<double>(std::min(w, h))))) -
            2;
  count = std::clamp(count, 1LL, 32LL);
  auto coarsest = [&](long long n) {
    const long long m = levelScale(static_cast<int>(count));
    return (n + m - 1) / m;
  };
  while (count > 1 &&
         (coarsest(w) < kMinReducedSize || coarsest(h) < kMinReducedSize))
    --count;
  return static_cast<int>(count);
}

// `src` converted to `depth` (channel count kept) with `scale`; src itself
// when it already has that depth (the caller then only reads it).
cv::Mat toWorking(const cv::Mat& src, int depth, double scale) {
  if (src.depth() == depth) return src;
  cv::Mat out;
  src.convertTo(out, depth, scale);
  return out;
}

double maskScale(int depth) {
  if (depth == CV_8U) return 1.0 / 255;
  if (depth == CV_16U) return 1.0 / 65535;
  return 1;
}

// G(1) ... G(L-1) of one input (index 0 unused): the finest REDUCE reads
// the input itself, every further level reduces the one below.
std::vector<cv::Mat> gaussPyramid(const FinestInput& input, int depth,
                                  cv::Size padded, int levels,
                                  cv::Mat& scratch) {
  std::vector<cv::Mat> g(levels);
  reduceFinest(input, depth, padded, g[1], scratch);
  for (int k = 1; k + 1 < levels; ++k) pyramidReduce(g[k], g[k + 1], scratch);
  return g;
}

// With one level the blend is the per-pixel mix of the inputs.
cv::Mat mixOnly(const cv::Mat& first, const cv::Mat& second,
                const cv::Mat& mask, int depth) {
  const cv::Mat a0 = toWorking(first, depth, 1);
  const cv::Mat b0 = toWorking(second, depth, 1);
  const cv::Mat w0 = toWorking(mask, depth, maskScale(mask.depth()));
  cv::Mat mixed(first.size(), a0.type());
  pyramidMix(a0, b0, w0, mixed);
  if (mixed.type() == first.type()) return mixed;
  cv::Mat result;
  mixed.convertTo(result, first.type());
  return result;
}

// The blend in the working depth (CV_32F or CV_64F) into `out` (created with
// first's type and size unless it has them; it may share second's pixels,
// see collapseFinest).
void blendPyramids(const cv::Mat& first, const cv::Mat& second,
                   const cv::Mat& mask, int depth, unsigned requested,
                   cv::Mat& out) {
  const int w = first.cols, h = first.rows;
  const int levels = chooseLevels(w, h, requested);
  if (levels == 1) {
    if (out.empty())
      out = mixOnly(first, second, mask, depth);
    else
      mixOnly(first, second, mask, depth).copyTo(out);
    return;
  }
  const long long m = levelScale(levels);
  const cv::Size padded(static_cast<int>((w + m - 1) / m * m),
                        static_cast<int>((h + m - 1) / m * m));
  const FinestInput inA{&first, 1};
  const FinestInput inB{&second, 1};
  const FinestInput inW{&mask, maskScale(mask.depth())};

  // Gaussian pyramids of A, B and the mask above the finest level. The
  // largest intermediate is that of the finest REDUCE.
  std::vector<cv::Mat> ga, gb, gw;
  {
    cv::Mat scratch(
        1,
        static_cast<int>(static_cast<size_t>(padded.height / 2) *
                         (padded.width / 2) *
                         CV_ELEM_SIZE(CV_MAKETYPE(depth, first.channels()))),
        CV_8U);
    ga = gaussPyramid(inA, depth, padded, levels, scratch);
    gb = gaussPyramid(inB, depth, padded, levels, scratch);
    gw = gaussPyramid(inW, depth, padded, levels, scratch);
  }

  // The coarsest Laplacian levels are the Gaussian ones: their mix starts
  // the collapse. Every finer level k >= 1 then computes its Laplacians,
  // their mix and the collapse step in one pass (LS(k) = mix + EXPAND of
  // the collapsed level above), into its mask level when the images have
  // one channel (each pixel reads its weight before it is overwritten).
  cv::Mat mixed(ga[levels - 1].size(), ga[levels - 1].type());
  pyramidMix(ga[levels - 1], gb[levels - 1], gw[levels - 1], mixed);
  for (int k = levels - 2; k >= 1; --k) {
    cv::Mat collapsed = first.channels() == 1 ? gw[k] : cv::Mat();
    collapseFinest(FinestInput{&ga[k], 1}, FinestInput{&gb[k], 1},
                   FinestInput{&gw[k], 1}, ga[k + 1], gb[k + 1], mixed,
                   collapsed);
    mixed = collapsed;
    ga[k + 1].release();
    gb[k + 1].release();
    gw[k + 1].release();
    gw[k].release();
  }

  // Level 0: Laplacians, mix, last collapse step and crop in one pass.
  collapseFinest(inA, inB, inW, ga[1], gb[1], mixed, out);
}

// Checks the inputs as splineImages documents; false after the message.
bool checkInputs(const cv::Mat& first, const cv::Mat& second,
                 const cv::Mat& mask) {
  if (first.rows != second.rows || first.cols != second.cols ||
      first.rows != mask.rows || first.cols != mask.cols) {
    report(kWhere, "All images must be the same size.");
    return false;
  }
  if (first.depth() != second.depth()) {
    report(kWhere, "Images must have the same depth.");
    return false;
  }
  if (mask.channels() != 1) {
    report(kWhere, "Mask must be single-channel.");
    return false;
  }
  // Mixing pairs the channels of the two images one to one.
  if (first.channels() != second.channels()) {
    report(kWhere, "Images must have the same number of channels.");
    return false;
  }
  return true;
}

// The working depth of an input depth; raises for an unsupported one.
int workingDepth(int depth) {
  switch (depth) {
    case CV_32F:
    case CV_64F:
      return depth;
    case CV_8U:
    case CV_8S:
    case CV_16U:
    case CV_16S:
    case CV_32S:
      // Blended in float, back in the input type rounded to nearest (ties
      // to even) and saturated.
      return CV_32F;
    default:
      raise(kWhere, "Unsupported image type!");
  }
}

}  // namespace

MultiResSpline::~MultiResSpline() = default;

MultiResSpline_Impl::~MultiResSpline_Impl() = default;

cv::Size MultiResSpline_Impl::splineSize(cv::Size size, unsigned levels) const {
  const unsigned shift = levels == 0 ? 0 : (levels - 1) % 32;
  const double m = std::ldexp(1.0, static_cast<int>(shift));
  auto roundUp = [m](int n) {
    const double v = std::ceil(n / m) * m;
    return v > INT_MAX ? INT_MAX : static_cast<int>(v);
  };
  return cv::Size(roundUp(size.width), roundUp(size.height));
}

cv::Mat MultiResSpline_Impl::splineImages(const cv::Mat& first,
                                          const cv::Mat& second,
                                          const cv::Mat& mask,
                                          unsigned levels) const {
  if (!checkInputs(first, second, mask)) return cv::Mat();
  const int depth = workingDepth(first.depth());
  cv::Mat result;
  if (!first.empty()) blendPyramids(first, second, mask, depth, levels, result);
  return result;
}

bool MultiResSpline_Impl::splineInto(const cv::Mat& first,
                                     const cv::Mat& second, const cv::Mat& mask,
                                     unsigned levels, cv::Mat& out) const {
  if (!checkInputs(first, second, mask)) return false;
  const int depth = workingDepth(first.depth());
  if (out.size() != first.size() || out.type() != first.type())
    preconditionFailed("splineInto", "out must match first");
  if (!first.empty()) blendPyramids(first, second, mask, depth, levels, out);
  return true;
}

}  // namespace tav
