// MeshWarperImpl: the image warper of the triangle-mesh warps, one template
// over the mesh kind (PamWarperImpl for affine arrays in pam_warper.h,
// HomPamWarperImpl for combined warps in hom_pam_warper.h).
//
// Instead of searching the containing triangle for every destination pixel,
// the warper draws forward: it takes the mesh's triangles (world positions
// plus normalised source positions), shifts them by the offset into
// destination pixels and scan-converts each one in list order with
// drawTriangle (method in imgwarp/triangle_raster.h), interpolating the
// source position; a triangle drawn later overwrites earlier ones.
//
// MeshWarperImpl<T, Mesh> derives from ImageWarperImpl<T>, holds no data,
// and replaces the three window forms; the auto-sized forms are inherited
// (window from the warp's outline). The warp passed to it must be a
// Mesh::Warp (std::runtime_error otherwise, with Mesh::kWhere + "(): " +
// Mesh::kOtherWarp).
//   plain and validity forms: every triangle is drawn, clipped to dst only;
//     the window plays no part.
//   masked form: a 16-bit label image records the last triangle drawn over
//     each pixel (65535: none); the window's pixels (as in the generic
//     warper) with a label are mapped through an inverted copy of the warp,
//     using the labelled triangle's cell, then mask-tested and written as in
//     the generic warper. Labels are taken modulo 65536, so meshes of more
//     than 65535 triangles (N > 181) may map a pixel through the wrong
//     triangle.
// Unsupported source depth: std::runtime_error(Mesh::kWhere + "(): Unsupported
// image depth!") before anything is modified.
//
// Mesh, the kind's traits (a struct of static members):
//   Warp            the warp implementation it draws
//   kPerspective    whether the triangles carry (u w, v w, w) and each pixel
//                   samples (U / W, V / W), or carry (u, v) directly
//   kWhere, kOtherWarp    the failure prefix and the text for another warp
//   getTriangles(warp, srcSize, triangles)   the triangles in drawing order
//   cellsPerSide(warp)    N of the N x N cells of two triangles each
//   mapInverse(inverse, i, j, k, sx, sy, wx, wy)   maps world (wx, wy)
//                   through triangle k of cell (i, j) of an inverted copy
//
// Thread safety as ImageWarperImpl: stateless, concurrent calls writing
// different images are fine.
#ifndef TAV_IMGWARP_MESH_WARPER_H_
#define TAV_IMGWARP_MESH_WARPER_H_

#include <memory>
#include <opencv2/core.hpp>

#include "imgwarp/image_warper.h"
#include "imgwarp/interp_object.h"
#include "warp/warp_triangle.h"

namespace tav {

template <typename T, typename Mesh>
class MeshWarperImpl : public ImageWarperImpl<T> {
 public:
  using WarpImpl = typename ImageWarperImpl<T>::WarpImpl;
  using ImageWarperImpl<T>::warpImage;

  MeshWarperImpl() = default;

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
  // attributes as Mesh::kPerspective says) into image, whose element type is
  // P and which has one to four channels. Rows floor(A.y) .. ceil(C.y) and
  // on each row columns floor(xLeft) .. ceil(xRight), clipped to the image,
  // with the attributes extrapolated linearly; a pixel is written (its first
  // image.channels() channels) when interp.interpolate returns true. A
  // triangle with a vertex coordinate that is not finite draws nothing.
  template <typename P>
  static void drawTriangle(const WarpTriangle& triangle,
                           const InterpObject<T, P>& interp, cv::Mat& image);

 protected:
  const char* errorContext() const override;
};

}  // namespace tav

#endif  // TAV_IMGWARP_MESH_WARPER_H_
