// Multi-resolution spline: blends two images of the same size under a mask.
//
// Both images are split into Laplacian pyramids and the mask into a Gaussian
// pyramid; every level is mixed with its mask level as the weight of the
// first image, and the mixed pyramid is collapsed again. Low frequencies are
// blended over a wide band and fine detail over a narrow one, so a seam
// leaves no visible edge.
//
// MultiResSpline is the interface; MultiResSpline_Impl is its one concrete
// class. Both are stateless: every call allocates and frees its own
// pyramids, so one object may serve any number of calls, from any thread.
// The filter passes of a call run as OpenMP parallel regions with the
// runtime's default thread count; the result does not depend on it.
//
// Coordinates: all three inputs share one pixel grid (pixel (c, r) of one is
// pixel (c, r) of the others), and so does the result.
#ifndef TAV_BLEND_MULTI_RES_SPLINE_H_
#define TAV_BLEND_MULTI_RES_SPLINE_H_

#include <opencv2/core.hpp>

namespace tav {

class MultiResSpline {
 public:
  // Level count asking splineImages to choose: floor(log2(min(w, h))) - 2.
  static constexpr unsigned kAutoLevels = ~0u;

  virtual ~MultiResSpline();

  // The size a pyramid of `levels` levels pads `size` to: each side rounded
  // up to a multiple of m = 2^(levels - 1) (the exponent taken modulo 32).
  // levels = 0 counts as 1 (m = 1). A side that would exceed INT_MAX is
  // clamped to INT_MAX.
  virtual cv::Size splineSize(cv::Size size, unsigned levels) const = 0;

  // Returns a new image of `first`'s type and size: `first` where `mask` is
  // full weight, `second` where it is 0, blended in between. `first` and
  // `second` have equal depth and channel count, any of CV_8U, CV_8S,
  // CV_16U, CV_16S, CV_32S, CV_32F (blended in float) or CV_64F (blended in
  // double); `mask` has one channel of any depth, full weight being 255 for
  // CV_8U, 65535 for CV_16U and 1 otherwise. `levels` is the pyramid depth or
  // kAutoLevels. Sides that are not multiples of 2^(levels - 1) are padded
  // with zeros on the right and at the bottom, so the coarse mask levels see
  // weight 0 beyond the border.
  //
  // levels = 0 (and an automatic count under 1, i.e. images under 8 pixels on
  // a side) blends with one level, a per-pixel mix. A count whose coarsest
  // level would have fewer than 4 pixels on a side is lowered until it has
  // at least 4 (or to 1), so the border taps stay inside every level.
  //
  // Failures (checked in this order; the first decides): sizes differ ->
  // "***tav::MultiResSpline::splineImages(): All images must be the same
  // size.\n" on standard output and an empty result; depths differ -> "...
  // Images must have the same depth.\n", empty; `mask` has more than one
  // channel -> "... Mask must be single-channel.\n", empty; channel counts
  // of the images differ -> "... Images must have the same number of
  // channels.\n", empty. Any other depth throws std::runtime_error
  // "***tav::MultiResSpline::splineImages(): Unsupported image type!".
  virtual cv::Mat splineImages(const cv::Mat& first, const cv::Mat& second,
                               const cv::Mat& mask, unsigned levels) const = 0;

  // As splineImages, with the blend stored into `out`, which must have
  // first's size and type (else std::invalid_argument) and may be `second`
  // itself (the same pixels): each pixel of `second` is read for the last
  // time before its own output pixel is written. Where splineImages
  // prints a message and returns an empty image, this prints the same
  // message, leaves `out` unchanged and returns false; true otherwise.
  virtual bool splineInto(const cv::Mat& first, const cv::Mat& second,
                          const cv::Mat& mask, unsigned levels,
                          cv::Mat& out) const = 0;
};

// The spline of this system (see MultiResSpline). Created by its user and
// deleted through the base.
class MultiResSpline_Impl : public MultiResSpline {
 public:
  ~MultiResSpline_Impl() override;

  cv::Size splineSize(cv::Size size, unsigned levels) const override;
  cv::Mat splineImages(const cv::Mat& first, const cv::Mat& second,
                       const cv::Mat& mask, unsigned levels) const override;
  bool splineInto(const cv::Mat& first, const cv::Mat& second,
                  const cv::Mat& mask, unsigned levels,
                  cv::Mat& out) const override;
};

}  // namespace tav

#endif  // TAV_BLEND_MULTI_RES_SPLINE_H_
