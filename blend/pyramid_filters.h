// The two resampling filters of the multi-resolution spline: REDUCE (blur and
// halve) and EXPAND (double and interpolate), each run as two separable
// 5-tap passes over images of the working type (CV_32F or CV_64F, any channel
// count; all channels of a pixel are filtered alike).
//
// Both operate in pixel coordinates of their own level: REDUCE maps level k
// (R x C) onto level k+1 ((R/2) x (C/2)); EXPAND maps level k+1 (h x c) onto
// a target of 2h x 2c. Every pass is one OpenMP parallel region over its
// output rows, split into chunks that the threads take in turn; each output
// value is computed by one thread with a fixed arithmetic order, so results
// do not depend on the thread count.
//
// Thread safety: the functions share nothing; calls on distinct images may
// run concurrently (a call made inside another parallel region runs on one
// thread unless nested parallelism is enabled).
#ifndef TAV_BLEND_PYRAMID_FILTERS_H_
#define TAV_BLEND_PYRAMID_FILTERS_H_

#include <opencv2/core.hpp>

namespace tav {

// Smallest REDUCE result, in either dimension, whose border taps stay inside
// the source row and column.
constexpr int kMinReducedSize = 4;

// REDUCE: `dst` becomes the (R/2) x (C/2) reduction of `src` (R x C, depth
// CV_32F or CV_64F), of src's type. Horizontally, output row r filters source
// row 2r; vertically the 5-tap filter runs over the decimated rows. Border
// taps are extrapolated linearly (see the source for the exact rules).
// `scratch` holds the intermediate and is grown only when too small, so a
// caller that sizes it once for its largest level allocates nothing more.
// Throws std::invalid_argument if src has another depth or if either output
// dimension would be under kMinReducedSize; `dst` must not share memory with
// `src`.
void pyramidReduce(const cv::Mat& src, cv::Mat& dst, cv::Mat& scratch);

// How pyramidExpand combines the expanded image with its base image.
enum class ExpandOp {
  kStore,     // dst = EXPAND(src)
  kAdd,       // dst = base + EXPAND(src)
  kSubtract,  // dst = base - EXPAND(src)
};

// EXPAND: writes EXPAND(src) (src h x c, depth CV_32F or CV_64F; h, c >= 1)
// combined with `base` by `op` into `dst`. `dst` must already be 2h x 2c of
// src's type; `base` (ignored for kStore) has dst's size and type and may be
// dst itself. Along each dimension with samples g(0..M-1):
//   out(2m) = 0.1 g(m-1) + 0.8 g(m) + 0.1 g(m+1),
//   out(2m+1) = 0.5 g(m) + 0.5 g(m+1),
// with g(-1) = 2 g(0) - g(1) and g(M) = g(M-1). `scratch` as for
// pyramidReduce. Throws std::invalid_argument on a wrong depth or size.
void pyramidExpand(const cv::Mat& src, const cv::Mat& base, ExpandOp op,
                   cv::Mat& dst, cv::Mat& scratch);

// Mixing of one level: out = weight * a + (1 - weight) * b per pixel and
// channel, one weight value (one channel of `weight`) per pixel. `a` and `b`
// share size and type (CV_32F or CV_64F, any channel count), `weight` has
// their size and depth with one channel, `out` must already have a's size
// and type and may be `a` or `b` itself. Runs as a parallel region over the
// rows like the filters. Throws std::invalid_argument on mismatched inputs.
void pyramidMix(const cv::Mat& a, const cv::Mat& b, const cv::Mat& weight,
                cv::Mat& out);

}  // namespace tav

#endif  // TAV_BLEND_PYRAMID_FILTERS_H_
