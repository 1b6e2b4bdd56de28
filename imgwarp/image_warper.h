// ImageWarper: resampling of a source image through a geometric warp into a
// destination image.
//
// Two layers:
//   ImageWarperImpl<T> (== ImageWarper::Impl<T>): stateless strategy objects
//     that do the work, written against Warp::Impl<T>. The generic one here
//     maps every visited destination pixel back through the inverse warp and
//     samples the source bilinearly; it works for every warp kind.
//     PamWarperImpl (affine arrays) and HomPamWarperImpl (combined warps)
//     derive from it, replace the three window forms, writtenPixels and
//     warpImagePart, and inherit the three auto-sized forms.
//   ImageWarper: a handle owning one implementation exclusively (copies
//     clone it), offering the same operations on Warp handles.
// The process-wide shared instances live in imgwarp/warper_instances.h.
//
// Coordinates: a destination pixel (c, r) shows the world point
// (c - offset.x, r - offset.y); the window is a rectangle in world
// coordinates. Source positions are source pixels (imgwarp/interp_bilinear.h).
//
// Pixel types: the source has depth 8U, 16U, 32F or 64F and one to four
// channels; the destination has the source's depth and one to four channels
// (channels beyond the source's receive 0); a mask is 8-bit with the
// source's size (first channel read); a validity image is CV_8UC1 with the
// destination's size and receives 255 at every written pixel. Samples are
// converted with convertSample (imgwarp/sample_convert.h).
//
// Failures: a source depth other than the four above throws
// std::runtime_error("tav::ImageWarper::warpImage(): Unsupported image
// depth!") before anything is modified. Mismatched images (source channels
// outside 1..4, destination of another depth or more than four channels,
// a non-8-bit mask, a validity image not CV_8UC1 of the destination's size)
// throw std::runtime_error as well, also before anything is modified.
//
// Thread safety: implementations hold no state; one object (implementation or
// handle) may run warpImage from several threads at once provided the calls
// write different destination and validity images. Each call may itself split
// its rows across OpenMP threads; the result does not depend on it.
#ifndef TAV_IMGWARP_IMAGE_WARPER_H_
#define TAV_IMGWARP_IMAGE_WARPER_H_

#include <memory>
#include <opencv2/core.hpp>
#include <string>

#include "warp/warp.h"

namespace tav {

template <typename T>
class ImageWarperImpl {
 public:
  using WarpImpl = Warp::Impl<T>;

  ImageWarperImpl() = default;
  virtual ~ImageWarperImpl() = default;

  // A new implementation object of the same kind; the caller owns it.
  virtual std::unique_ptr<ImageWarperImpl> clone() const;

  // Masked, into a window. Visits the destination pixels of the window
  // shifted by offset and clipped to dst: columns max(0, window.x + offset.x)
  // .. min(window.x + offset.x + window.width, dst.cols - 1), rows likewise,
  // both ends inclusive (an unclipped window visits width + 1 columns and
  // height + 1 rows). Each visited pixel is mapped through the inverse warp
  // (built once per call) to a source position; it is written when the mask
  // sampled there, rounded and clamped, is at least 128 and the position lies
  // inside the source. clear = true zeroes dst first; otherwise pixels not
  // written keep their values.
  virtual void warpImage(const cv::Mat& src, const cv::Mat& mask,
                         const WarpImpl& warp, cv::Mat& dst, bool clear,
                         const cv::Point& offset, const cv::Rect& window) const;

  // Masked, auto-sized: the window is the integer bounding rectangle of the
  // warp's outline of the source. An empty dst is created with the
  // rectangle's size and the source's type, zeroed, and the rectangle's
  // top-left corner lands at dst pixel (0, 0); a non-empty dst is used as an
  // image in world coordinates (offset (0, 0)).
  virtual void warpImage(const cv::Mat& src, const cv::Mat& mask,
                         const WarpImpl& warp, cv::Mat& dst, bool clear) const;

  // Plain, into a window: as the masked form without the mask test.
  virtual void warpImage(const cv::Mat& src, const WarpImpl& warp, cv::Mat& dst,
                         bool clear, const cv::Point& offset,
                         const cv::Rect& window) const;

  // Plain, auto-sized (see the masked auto-sized form).
  virtual void warpImage(const cv::Mat& src, const WarpImpl& warp, cv::Mat& dst,
                         bool clear) const;

  // With validity image, into a window: as the plain form, and every written
  // pixel gets validity 255. clear = true zeroes dst and validity first.
  virtual void warpImage(const cv::Mat& src, const WarpImpl& warp, cv::Mat& dst,
                         cv::Mat& validity, bool clear, const cv::Point& offset,
                         const cv::Rect& window) const;

  // With validity image, auto-sized. An empty validity image is created with
  // dst's size as CV_8UC1 and zeroed.
  virtual void warpImage(const cv::Mat& src, const WarpImpl& warp, cv::Mat& dst,
                         cv::Mat& validity, bool clear) const;

  // A rectangle holding every pixel the validity form into a window writes
  // in a destination of size `dst`, for a source of size `srcSize`; empty
  // when it writes none. Here the visited pixels (visitedPixels); the
  // triangle-drawing warpers, which are not held to the window, give what
  // their triangles cover.
  virtual cv::Rect writtenPixels(const cv::Size& srcSize, const WarpImpl& warp,
                                 const cv::Size& dst, const cv::Point& offset,
                                 const cv::Rect& window) const;

  // The validity form into part of a destination of size `whole`: dst and
  // validity (of one size) hold its pixels from `origin` on (dst pixel
  // (c, r) is destination pixel (c + origin.x, r + origin.y)) and must lie
  // inside it. They get exactly the values the validity form writes there
  // into the whole destination; pixels it does not write keep their values
  // (clear = true zeroes both first). Here the offset moves by the origin:
  // every visited pixel keeps its world point.
  virtual void warpImagePart(const cv::Mat& src, const WarpImpl& warp,
                             cv::Mat& dst, cv::Mat& validity, bool clear,
                             const cv::Point& offset, const cv::Rect& window,
                             const cv::Size& whole,
                             const cv::Point& origin) const;

 protected:
  // The qualified operation name that starts this kind's error messages.
  virtual const char* errorContext() const;

  ImageWarperImpl(const ImageWarperImpl&) = default;
  ImageWarperImpl& operator=(const ImageWarperImpl&) = default;
};

// The integer bounding rectangle of the warp's outline of an image of the
// given size: x = floor(minX), y = floor(minY), width = ceil(maxX) -
// floor(minX) + 1, height likewise; (2147483647, 2147483647, 1, 1) for an
// empty outline. World coordinates.
cv::Rect outlineBounds(const Warp::Impl<double>& warp, const cv::Size& size);

// The destination pixels the window forms visit in a destination of the
// given size: the window shifted by offset (world -> destination pixel), one
// column and one row beyond its width and height, clipped to the
// destination; an empty rectangle when nothing is left.
cv::Rect visitedPixels(const cv::Size& dst, const cv::Point& offset,
                       const cv::Rect& window);

class ImageWarper {
 public:
  template <typename T>
  using Impl = ImageWarperImpl<T>;

  // Installs a new generic implementation.
  ImageWarper();
  // Adopts impl (must not be null).
  explicit ImageWarper(std::unique_ptr<Impl<double>> impl);
  // The copy holds a clone of other's implementation.
  ImageWarper(const ImageWarper& other);
  ImageWarper& operator=(const ImageWarper& other);
  virtual ~ImageWarper();

  // The six forms of ImageWarperImpl, taking the warp's implementation from
  // the handle and forwarding every other argument unchanged.
  virtual void warpImage(const cv::Mat& src, const cv::Mat& mask,
                         const Warp& warp, cv::Mat& dst, bool clear,
                         const cv::Point& offset, const cv::Rect& window) const;
  virtual void warpImage(const cv::Mat& src, const cv::Mat& mask,
                         const Warp& warp, cv::Mat& dst, bool clear) const;
  virtual void warpImage(const cv::Mat& src, const Warp& warp, cv::Mat& dst,
                         bool clear, const cv::Point& offset,
                         const cv::Rect& window) const;
  virtual void warpImage(const cv::Mat& src, const Warp& warp, cv::Mat& dst,
                         bool clear) const;
  virtual void warpImage(const cv::Mat& src, const Warp& warp, cv::Mat& dst,
                         cv::Mat& validity, bool clear, const cv::Point& offset,
                         const cv::Rect& window) const;
  virtual void warpImage(const cv::Mat& src, const Warp& warp, cv::Mat& dst,
                         cv::Mat& validity, bool clear) const;

  const Impl<double>& impl() const { return *impl_; }

 protected:
  std::unique_ptr<Impl<double>> impl_;
};

}  // namespace tav

#endif  // TAV_IMGWARP_IMAGE_WARPER_H_
