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
// Storage: the Gaussian levels of an image are built in its Laplacian array
// and turned into Laplacian levels in place from the finest level up (level
// k needs only G(k+1), not yet overwritten); mixing writes into LA and the
// collapse adds in place, so a call holds two image pyramids, one mask
// pyramid and one scratch buffer, all allocated up front.
#include "blend/multi_res_spline.h"

#include <algorithm>
#include <climits>
#include <string>
#include <cmath>
#include <vector>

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

// `src` as an image of `type` (channel count kept) and size `padded`, src
// in the top-left corner and zeros elsewhere. Returns src itself when it
// already has that type and size (the caller then only reads it).
cv::Mat toWorking(const cv::Mat& src, int depth, double scale,
                  cv::Size padded) {
  const int type = CV_MAKETYPE(depth, src.channels());
  if (padded == src.size()) {
    if (src.type() == type) return src;
    cv::Mat out;
    src.convertTo(out, type, scale);
    return out;
  }
  cv::Mat out(padded, type, cv::Scalar::all(0));
  cv::Mat corner = out(cv::Rect(0, 0, src.cols, src.rows));
  if (src.type() == type)
    src.copyTo(corner);
  else
    src.convertTo(corner, type, scale);
  return out;
}

double maskScale(int depth) {
  if (depth == CV_8U) return 1.0 / 255;
  if (depth == CV_16U) return 1.0 / 65535;
  return 1;
}

// Fills lap[1 .. L-1] with the Gaussian levels of g0, then turns lap[0 ..
// L-2] into Laplacian levels; lap[L-1] keeps G(L-1). lap[0] must not share
// memory with g0 when L > 1.
void buildLaplacian(const cv::Mat& g0, std::vector<cv::Mat>& lap,
                    cv::Mat& scratch) {
  const size_t levels = lap.size();
  for (size_t k = 0; k + 1 < levels; ++k)
    pyramidReduce(k == 0 ? g0 : lap[k], lap[k + 1], scratch);
  for (size_t k = 0; k + 1 < levels; ++k)
    pyramidExpand(lap[k + 1], k == 0 ? g0 : lap[k], ExpandOp::kSubtract,
                  lap[k], scratch);
}

// The blend in the working depth (CV_32F or CV_64F); the result has the
// working depth and first's size.
cv::Mat blendPyramids(const cv::Mat& first, const cv::Mat& second,
                      const cv::Mat& mask, int depth, unsigned requested) {
  const int w = first.cols, h = first.rows;
  const int levels = chooseLevels(w, h, requested);
  const long long m = levelScale(levels);
  const cv::Size padded(static_cast<int>((w + m - 1) / m * m),
                        static_cast<int>((h + m - 1) / m * m));
  const int type = CV_MAKETYPE(depth, first.channels());
  const int maskType = CV_MAKETYPE(depth, 1);

  // Padded inputs (shared with the caller's images when nothing changes).
  const cv::Mat a0 = toWorking(first, depth, 1, padded);
  const cv::Mat b0 = toWorking(second, depth, 1, padded);
  const cv::Mat w0 =
      mask.depth() == depth ? toWorking(mask, depth, 1, padded)
                            : toWorking(mask, depth, maskScale(mask.depth()),
                                        padded);

  // All pyramid storage, allocated once. With one level, LA(0) would be A
  // itself, so the mix goes to a fresh image instead.
  std::vector<cv::Mat> lapA(levels), lapB(levels), gaussW(levels);
  for (int k = 0; k < levels; ++k) {
    const cv::Size size(padded.width >> k, padded.height >> k);
    lapA[k].create(size, type);
    if (k > 0) {
      lapB[k].create(size, type);
      gaussW[k].create(size, maskType);
    }
  }
  lapB[0] = levels > 1 ? cv::Mat(padded, type) : b0;
  gaussW[0] = w0;
  cv::Mat scratch(1, static_cast<int>(std::max<size_t>(
                         pyramidScratchBytes(padded, type), 1)),
                  CV_8U);

  // Laplacian pyramids of A and B, Gaussian pyramid of the mask.
  if (levels > 1) {
    buildLaplacian(a0, lapA, scratch);
    buildLaplacian(b0, lapB, scratch);
    for (int k = 0; k + 1 < levels; ++k)
      pyramidReduce(gaussW[k], gaussW[k + 1], scratch);
  }

  // Mixing, then collapse from the coarsest level down.
  for (int k = 0; k < levels; ++k)
    pyramidMix(levels > 1 || k > 0 ? lapA[k] : a0, lapB[k], gaussW[k],
               lapA[k]);
  for (int k = levels - 2; k >= 0; --k)
    pyramidExpand(lapA[k + 1], lapA[k], ExpandOp::kAdd, lapA[k], scratch);

  if (padded == first.size()) return lapA[0];
  return lapA[0](cv::Rect(0, 0, w, h)).clone();
}

}  // namespace

MultiResSpline::~MultiResSpline() = default;

MultiResSpline_Impl::~MultiResSpline_Impl() = default;

cv::Size MultiResSpline_Impl::splineSize(cv::Size size,
                                         unsigned levels) const {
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
    case CV_32S: {
      if (first.empty()) return cv::Mat();
      cv::Mat result;
      // Back to the input type: rounded to nearest (ties to even), saturated.
      blendPyramids(first, second, mask, CV_32F, levels)
          .convertTo(result, first.type());
      return result;
    }
    default:
      raise(std::string("***") + kWhere + "(): Unsupported image type!");
  }
}

}  // namespace tav
