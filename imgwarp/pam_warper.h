// PamWarper: the image warper of affine arrays (AffArray warps).
//
// An affine array is piecewise affine: N x N cells of two triangles, each
// with its own affine map. Instead of searching the containing triangle for
// every destination pixel, PamWarperImpl draws forward: it takes the array's
// triangles (getTriangles: world positions plus normalised source positions),
// shifts them by the offset into destination pixels and scan-converts each
// one in list order with drawTriangle, interpolating the source position
// linearly; a triangle drawn later overwrites earlier ones.
//
// PamWarperImpl<T> (== PamWarper::Impl<T>) derives from ImageWarperImpl<T>,
// holds no data, and replaces the three window forms; the auto-sized forms
// are inherited (window from the array's outline). The warp passed to it
// must be an AffArray implementation (std::runtime_error otherwise).
//   plain and validity forms: every triangle is drawn, clipped to dst only;
//     the window plays no part.
//   masked form: a 16-bit label image records the last triangle drawn over
//     each pixel (65535: none); the window's pixels (as in the generic
//     warper) with a label are mapped through that triangle's inverted cell
//     affine, then mask-tested and written as in the generic warper. Labels
//     are taken modulo 65536, so arrays of more than 65535 triangles
//     (N > 181) may map a pixel through the wrong triangle.
// Unsupported source depth: std::runtime_error("tav::PamWarper::Impl::
// warpImage(): Unsupported image depth!") before anything is modified.
//
// PamWarper: an ImageWarper handle whose default constructor installs a new
// PamWarperImpl<double>; its warp arguments must be AffArray handles.
//
// Thread safety as ImageWarperImpl: stateless, concurrent calls writing
// different images are fine.
#ifndef TAV_IMGWARP_PAM_WARPER_H_
#define TAV_IMGWARP_PAM_WARPER_H_

#include <memory>
#include <opencv2/core.hpp>

#include "imgwarp/image_warper.h"
#include "imgwarp/interp_object.h"
#include "warp/warp_triangle.h"

namespace tav {

template <typename T>
class PamWarperImpl : public ImageWarperImpl<T> {
 public:
  using WarpImpl = typename ImageWarperImpl<T>::WarpImpl;
  using ImageWarperImpl<T>::warpImage;

  PamWarperImpl() = default;

  std::unique_ptr<ImageWarperImpl<T>> clone() const override;

  void warpImage(const cv::Mat& src, const cv::Mat& mask, const WarpImpl& warp,
                 cv::Mat& dst, bool clear, const cv::Point& offset,
                 const cv::Rect& window) const override;
  void warpImage(const cv::Mat& src, const WarpImpl& warp, cv::Mat& dst,
                 bool clear, const cv::Point& offset,
                 const cv::Rect& window) const override;
  void warpImage(const cv::Mat& src, const WarpImpl& warp, cv::Mat& dst,
                 cv::Mat& validity, bool clear, const cv::Point& offset,
                 const cv::Rect& window) const override;

  // Scan-converts one triangle (positions in image pixel coordinates,
  // attributes u, v normalised source coordinates; w is not read) into
  // image, whose element type is P and which has one to four channels.
  // Rows floor(A.y) .. ceil(C.y) and on each row columns floor(xLeft) ..
  // ceil(xRight), clipped to the image, with u and v extrapolated linearly;
  // a pixel is written (its first image.channels() channels) when
  // interp.interpolate returns true. A triangle with a vertex coordinate
  // that is not finite draws nothing.
  template <typename P>
  static void drawTriangle(const WarpTriangle& triangle,
                           const InterpObject<T, P>& interp, cv::Mat& image);

 protected:
  const char* errorContext() const override;
};

class PamWarper : public ImageWarper {
 public:
  template <typename T>
  using Impl = PamWarperImpl<T>;

  // Installs a new PamWarperImpl<double>.
  PamWarper();
  PamWarper(const PamWarper& other) = default;
  PamWarper& operator=(const PamWarper& other) = default;
  ~PamWarper() override;
};

}  // namespace tav

#endif  // TAV_IMGWARP_PAM_WARPER_H_
