// HomPamWarper: the image warper of combined warps (ComboWarp: an affine
// array followed by a homography).
//
// Inside one triangle of the affine array the composite map is projective,
// so edges stay straight and the triangle can still be scan-converted, but
// the source position is no longer affine in the destination. The combined
// warp's getProjectedTriangles gives the triangles with their vertices
// mapped through the homography and the attributes (u w, v w, w), w being
// the reciprocal projective denominator; drawTriangle interpolates U, V and
// W linearly and samples at the normalised position (U / W, V / W)
// (perspective-correct interpolation). Everything else (triangle order,
// scan conversion, the three window forms, labels, failures) is as in
// PamWarperImpl, with the message "tav::HomPamWarper::Impl::warpImage():
// Unsupported image depth!". The masked form maps labelled pixels through an
// inverted copy of the combined warp, using the labelled triangle's cell.
// The warp passed must be a ComboWarp implementation (std::runtime_error
// otherwise).
//
// Stateless; concurrent calls writing different images are fine.
#ifndef TAV_IMGWARP_HOM_PAM_WARPER_H_
#define TAV_IMGWARP_HOM_PAM_WARPER_H_

#include <memory>
#include <opencv2/core.hpp>

#include "imgwarp/image_warper.h"
#include "imgwarp/interp_object.h"
#include "warp/warp_triangle.h"

namespace tav {

template <typename T>
class HomPamWarperImpl : public ImageWarperImpl<T> {
 public:
  using WarpImpl = typename ImageWarperImpl<T>::WarpImpl;
  using ImageWarperImpl<T>::warpImage;

  HomPamWarperImpl() = default;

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

  // PamWarperImpl::drawTriangle with perspective-correct attributes: the
  // vertices carry (u w, v w, w) and each pixel asks interp for (U / W,
  // V / W). No guard against W = 0 (a position that is not a number is
  // outside for the image interpolators).
  template <typename P>
  static void drawTriangle(const WarpTriangle& triangle,
                           const InterpObject<T, P>& interp, cv::Mat& image);

 protected:
  const char* errorContext() const override;
};

}  // namespace tav

#endif  // TAV_IMGWARP_HOM_PAM_WARPER_H_
