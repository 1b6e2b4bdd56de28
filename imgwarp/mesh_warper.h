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
//     the window plays no part. writtenPixels is the bounding rectangle of
//     what the triangles draw; warpImagePart draws the same triangles (same
//     vertices, rows and spans) and keeps what falls inside the part.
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
// Each kind's header declares its instance extern and its source
// instantiates it, so that each kind is compiled in a translation unit of its
// own (the compiler inlines the per-pixel sampling into the span loop of a
// kind only while that loop is the sampler's one caller).
//
// Thread safety as ImageWarperImpl: stateless, concurrent calls writing
// different images are fine.
#ifndef TAV_IMGWARP_MESH_WARPER_H_
#define TAV_IMGWARP_MESH_WARPER_H_

#include <memory>
#include <opencv2/core.hpp>
#include <vector>

#include "imgwarp/image_warper.h"
#include "imgwarp/interp_object.h"
#include "imgwarp/mesh_warp_steps.h"
#include "imgwarp/triangle_raster.h"
#include "imgwarp/warper_common.h"
#include "sys/page_rows.h"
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
  cv::Rect writtenPixels(const cv::Size& srcSize, const WarpImpl& warp,
                         const cv::Size& dst, const cv::Point& offset,
                         const cv::Rect& window) const override;
  void warpImagePart(const cv::Mat& src, const WarpImpl& warp, cv::Mat& dst,
                     cv::Mat& validity, bool clear, const cv::Point& offset,
                     const cv::Rect& window, const cv::Size& whole,
                     const cv::Point& origin) const override;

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

 private:
  using MeshWarp = typename Mesh::Warp;
  using Raster = TriangleRaster<Mesh::kPerspective>;

  // Maps a labelled destination pixel through the cell of the triangle that
  // was drawn last over it.
  struct LabelMapper {
    const cv::Mat* labels;
    const MeshWarp* inverse;
    int count;
    int n;
    bool operator()(double& sx, double& sy, double wx, double wy, int c,
                    int r) const {
      const int t = labels->at<unsigned short>(r, c);
      if (t >= count) return false;
      Mesh::mapInverse(*inverse, t / (2 * n), (t % (2 * n)) / 2, t % 2, sx, sy,
                       wx, wy);
      return true;
    }
  };

  static const MeshWarp& meshOf(const WarpImpl& warp);
  static std::vector<Raster> shiftedTriangles(const MeshWarp& warp,
                                              const cv::Size& srcSize,
                                              const cv::Point& offset,
                                              int rows);
};

template <typename T, typename Mesh>
std::unique_ptr<ImageWarperImpl<T>> MeshWarperImpl<T, Mesh>::clone() const {
  return std::unique_ptr<ImageWarperImpl<T>>(new MeshWarperImpl<T, Mesh>());
}

template <typename T, typename Mesh>
const char* MeshWarperImpl<T, Mesh>::errorContext() const {
  return Mesh::kWhere;
}

template <typename T, typename Mesh>
template <typename P>
void MeshWarperImpl<T, Mesh>::drawTriangle(const WarpTriangle& triangle,
                                           const InterpObject<T, P>& interp,
                                           cv::Mat& image) {
  const TriangleRaster<Mesh::kPerspective> raster(triangle, image.rows);
  raster.template drawRows<P, 0>(interp, image, 0, image.rows);
}

template <typename T, typename Mesh>
void MeshWarperImpl<T, Mesh>::warpImage(const cv::Mat& src, const cv::Mat& mask,
                                        const WarpImpl& warp, cv::Mat& dst,
                                        bool clear, const cv::Point& offset,
                                        const cv::Rect& window) const {
  checkWarpArguments(Mesh::kWhere, src, &mask, dst, nullptr);
  const MeshWarp& mesh = meshOf(warp);
  if (clear) zeroRows(dst);
  const auto rasters = shiftedTriangles(mesh, src.size(), offset, dst.rows);
  const cv::Mat labels = drawLabels(rasters, dst.size());
  const VisitRange range = visitRange(dst, offset, window);
  MeshWarp inverse(mesh);
  inverse.invert();
  const LabelMapper mapper{&labels, &inverse, static_cast<int>(rasters.size()),
                           Mesh::cellsPerSide(inverse)};
  dispatchWarp<WarpMode::kMasked>(src, &mask, mapper, dst, nullptr, offset,
                                  range);
}

template <typename T, typename Mesh>
void MeshWarperImpl<T, Mesh>::warpImage(const cv::Mat& src,
                                        const WarpImpl& warp, cv::Mat& dst,
                                        bool clear, const cv::Point& offset,
                                        const cv::Rect& /*window*/) const {
  checkWarpArguments(Mesh::kWhere, src, nullptr, dst, nullptr);
  const MeshWarp& mesh = meshOf(warp);
  if (clear) zeroRows(dst);
  drawSourceSamples(src, shiftedTriangles(mesh, src.size(), offset, dst.rows),
                    dst);
}

template <typename T, typename Mesh>
void MeshWarperImpl<T, Mesh>::warpImage(const cv::Mat& src,
                                        const WarpImpl& warp, cv::Mat& dst,
                                        cv::Mat& validity, bool clear,
                                        const cv::Point& offset,
                                        const cv::Rect& window) const {
  warpImagePart(src, warp, dst, validity, clear, offset, window, dst.size(),
                cv::Point(0, 0));
}

template <typename T, typename Mesh>
cv::Rect MeshWarperImpl<T, Mesh>::writtenPixels(
    const cv::Size& srcSize, const WarpImpl& warp, const cv::Size& dst,
    const cv::Point& offset, const cv::Rect& /*window*/) const {
  if (dst.width <= 0 || dst.height <= 0) return cv::Rect();
  return drawnPixels(
      shiftedTriangles(meshOf(warp), srcSize, offset, dst.height), dst.width);
}

template <typename T, typename Mesh>
void MeshWarperImpl<T, Mesh>::warpImagePart(
    const cv::Mat& src, const WarpImpl& warp, cv::Mat& dst, cv::Mat& validity,
    bool clear, const cv::Point& offset, const cv::Rect& /*window*/,
    const cv::Size& whole, const cv::Point& origin) const {
  checkWarpArguments(Mesh::kWhere, src, nullptr, dst, &validity);
  const cv::Rect part(origin, dst.size());
  if (!part.empty() && (part & cv::Rect(cv::Point(0, 0), whole)) != part)
    raiseWarpError(Mesh::kWhere, "The part lies outside the destination!");
  const MeshWarp& mesh = meshOf(warp);
  if (clear) {
    zeroRows(dst);
    zeroRows(validity);
  }
  const auto rasters = shiftedTriangles(mesh, src.size(), offset, whole.height);
  drawSourceSamples(src, rasters, dst, origin, &validity);
}

template <typename T, typename Mesh>
const typename Mesh::Warp& MeshWarperImpl<T, Mesh>::meshOf(
    const WarpImpl& warp) {
  const auto* mesh = dynamic_cast<const MeshWarp*>(&warp);
  if (mesh == nullptr) raiseWarpError(Mesh::kWhere, Mesh::kOtherWarp);
  return *mesh;
}

template <typename T, typename Mesh>
std::vector<TriangleRaster<Mesh::kPerspective>>
MeshWarperImpl<T, Mesh>::shiftedTriangles(const MeshWarp& warp,
                                          const cv::Size& srcSize,
                                          const cv::Point& offset, int rows) {
  std::vector<WarpTriangle> triangles;
  Mesh::getTriangles(warp, srcSize, triangles);
  return prepareTriangles<Mesh::kPerspective>(triangles, offset, rows);
}

}  // namespace tav

#endif  // TAV_IMGWARP_MESH_WARPER_H_
