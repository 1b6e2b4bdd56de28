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
// reads the inputs row by row (converting and zero-padding on the fly), and
// the last collapse step computes LA(0), LB(0), their mix and LS(0) per
// pixel straight into the result (blend/finest_level.h). Above it, the
// Gaussian levels of an image are built in its Laplacian array and turned
// into Laplacian levels in place; mixing and collapse also work in place.
// A call thus holds about a third of a full-size working image per input
// plus one scratch buffer of a quarter, all allocated up front.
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

// One image's pyramid above the finest level: gauss1 = G(1) and lap[k] =
// LA(k) for k = 1 ... L-1 (lap[0] unused). With two levels lap[1] is G(1)
// itself and shares gauss1's pixels.
struct Pyramid {
  cv::Mat gauss1;
  std::vector<cv::Mat> lap;
};

// Builds the Gaussian levels in `lap`, then turns lap[1 .. L-2] into
// Laplacian levels in place from the finest up (level k needs G(k+1), which
// is still intact then).
Pyramid buildPyramid(const FinestInput& input, int depth, cv::Size padded,
                     int levels, cv::Mat& scratch) {
  Pyramid p;
  p.lap.resize(levels);
  reduceFinest(input, depth, padded, p.gauss1, scratch);
  if (levels == 2) {
    p.lap[1] = p.gauss1;
    return p;
  }
  for (int k = 1; k + 1 < levels; ++k)
    pyramidReduce(k == 1 ? p.gauss1 : p.lap[k], p.lap[k + 1], scratch);
  p.lap[1].create(p.gauss1.size(), p.gauss1.type());
  for (int k = 1; k + 1 < levels; ++k)
    pyramidExpand(p.lap[k + 1], k == 1 ? p.gauss1 : p.lap[k],
                  ExpandOp::kSubtract, p.lap[k], scratch);
  return p;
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

// The blend in the working depth (CV_32F or CV_64F); the result has first's
// type and size.
cv::Mat blendPyramids(const cv::Mat& first, const cv::Mat& second,
                      const cv::Mat& mask, int depth, unsigned requested) {
  const int w = first.cols, h = first.rows;
  const int levels = chooseLevels(w, h, requested);
  if (levels == 1) return mixOnly(first, second, mask, depth);
  const long long m = levelScale(levels);
  const cv::Size padded(static_cast<int>((w + m - 1) / m * m),
                        static_cast<int>((h + m - 1) / m * m));
  const FinestInput inA{&first, 1};
  const FinestInput inB{&second, 1};
  const FinestInput inW{&mask, maskScale(mask.depth())};
  // The largest intermediate is that of the finest REDUCE.
  cv::Mat scratch(
      1,
      static_cast<int>(static_cast<size_t>(padded.height / 2) *
                       (padded.width / 2) *
                       CV_ELEM_SIZE(CV_MAKETYPE(depth, first.channels()))),
      CV_8U);

  // Laplacian pyramids of A and B, Gaussian pyramid of the mask.
  Pyramid pa = buildPyramid(inA, depth, padded, levels, scratch);
  const Pyramid pb = buildPyramid(inB, depth, padded, levels, scratch);
  std::vector<cv::Mat> gaussW(levels);
  reduceFinest(inW, depth, padded, gaussW[1], scratch);
  for (int k = 1; k + 1 < levels; ++k)
    pyramidReduce(gaussW[k], gaussW[k + 1], scratch);

  // Mixing into A's levels (into a level of its own where LA(1) is G(1),
  // which the finest level still needs), then the collapse down to level 1.
  std::vector<cv::Mat>& mixed = pa.lap;
  if (mixed[1].data == pa.gauss1.data)
    mixed[1] = cv::Mat(pa.gauss1.size(), pa.gauss1.type());
  for (int k = 1; k < levels; ++k)
    pyramidMix(k == 1 && levels == 2 ? pa.gauss1 : pa.lap[k], pb.lap[k],
               gaussW[k], mixed[k]);
  for (int k = levels - 2; k >= 1; --k)
    pyramidExpand(mixed[k + 1], mixed[k], ExpandOp::kAdd, mixed[k], scratch);

  // Level 0: Laplacians, mix, last collapse step and crop in one pass.
  cv::Mat result;
  collapseFinest(inA, inB, inW, pa.gauss1, pb.gauss1, mixed[1], result);
  return result;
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
  if (first.rows != second.rows || first.cols != second.cols ||
      first.rows != mask.rows || first.cols != mask.cols) {
    report(kWhere, "All images must be the same size.");
    return cv::Mat();
  }
  if (first.depth() != second.depth()) {
    report(kWhere, "Images must have the same depth.");
    return cv::Mat();
  }
  if (mask.channels() != 1) {
    report(kWhere, "Mask must be single-channel.");
    return cv::Mat();
  }
  // Mixing pairs the channels of the two images one to one.
  if (first.channels() != second.channels()) {
    report(kWhere, "Images must have the same number of channels.");
    return cv::Mat();
  }

  const int depth = first.depth();
  switch (depth) {
    case CV_32F:
    case CV_64F:
      if (first.empty()) return cv::Mat();
      return blendPyramids(first, second, mask, depth, levels);
    case CV_8U:
    case CV_8S:
    case CV_16U:
    case CV_16S:
    case CV_32S:
      // Blended in float, back in the input type rounded to nearest (ties
      // to even) and saturated.
      if (first.empty()) return cv::Mat();
      return blendPyramids(first, second, mask, CV_32F, levels);
    default:
      raise(kWhere, "Unsupported image type!");
  }
}

}  // namespace tav
