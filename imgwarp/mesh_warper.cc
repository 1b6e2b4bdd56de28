// The mesh warpers: forward scan conversion of the mesh's triangles. The
// masked form paints triangle labels first, then maps every labelled window
// pixel back through an inverted copy of the warp, using its own triangle's
// cell. Instantiated for the two mesh kinds.
#include "imgwarp/mesh_warper.h"

#include <vector>

#include "imgwarp/hom_pam_warper.h"
#include "imgwarp/mesh_warp_steps.h"
#include "imgwarp/pam_warper.h"
#include "imgwarp/triangle_raster.h"
#include "imgwarp/warper_common.h"

namespace tav {
namespace {

// Downcasts the generic warp to this mesh kind's warp; dynamic_cast gives null for a warp of any
// other kind, which is reported through raiseWarpError with the kind's prefix and its other-warp
// text.
template <typename Mesh>
const typename Mesh::Warp& asMeshWarp(const Warp::Impl<double>& warp) {
  const auto* mesh = dynamic_cast<const typename Mesh::Warp*>(&warp);
  if (mesh == nullptr) raiseWarpError(Mesh::kWhere, Mesh::kOtherWarp);
  return *mesh;
}

// Maps a labelled destination pixel through the cell of the triangle that
// was drawn last over it.
template <typename Mesh>
struct LabelMapper {
  // The 16-bit label image from drawLabels, read at (row, column) of the destination pixel.
  const cv::Mat* labels;
  // An inverted copy of the warp, so mapping goes from world back to source.
  const typename Mesh::Warp* inverse;
  // Number of triangles drawn; a label at or above it, such as the unpainted 65535 for meshes of
  // fewer triangles, means no triangle.
  int count;
  // Cells per side of the inverted warp, used to split a label into cell and triangle.
  int n;
  bool operator()(double& sx, double& sy, double wx, double wy, int c,
                  int r) const {
    const int t = labels->at<unsigned short>(r, c);
    if (t >= count) return false;
    // A label t splits into cell (t / 2n, (t mod 2n) / 2) and triangle t mod 2; with n = 4 and t =
    // 13 this gives cell (1, 2), triangle 1.
    Mesh::mapInverse(*inverse, t / (2 * n), (t % (2 * n)) / 2, t % 2, sx, sy,
                     wx, wy);
    return true;
  }
};

// Takes the kind's triangles, shifts them into destination pixels and prepares them for `rows`
// rows; the shift changes only this local list, never the warp.
template <typename Mesh>
std::vector<TriangleRaster<Mesh::kPerspective>> shiftedTriangles(
    const typename Mesh::Warp& warp, const cv::Size& srcSize,
    const cv::Point& offset, int rows) {
  std::vector<WarpTriangle> triangles;
  Mesh::getTriangles(warp, srcSize, triangles);
  return prepareTriangles<Mesh::kPerspective>(triangles, offset, rows);
}

}  // namespace

// The warper holds no data, so a fresh default instance serves as the copy.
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
  // The raster is built for the image's own rows and drawn over all of them, with no offset shift.
  const TriangleRaster<Mesh::kPerspective> raster(triangle, image.rows);
  raster.template drawRows<P, 0>(interp, image, 0, image.rows);
}

// Masked form: labels are painted from the same shifted rasters that would draw the samples, then
// each window pixel with a label is mapped back through that triangle's inverted cell and
// mask-tested by dispatchWarp.
template <typename T, typename Mesh>
void MeshWarperImpl<T, Mesh>::warpImage(const cv::Mat& src, const cv::Mat& mask,
                                        const WarpImpl& warp, cv::Mat& dst,
                                        bool clear, const cv::Point& offset,
                                        const cv::Rect& window) const {
  checkWarpArguments(Mesh::kWhere, src, &mask, dst, nullptr);
  const typename Mesh::Warp& mesh = asMeshWarp<Mesh>(warp);
  // Clearing comes before any drawing, so pixels no triangle reaches stay zero.
  if (clear) dst.setTo(cv::Scalar::all(0));
  const auto rasters =
      shiftedTriangles<Mesh>(mesh, src.size(), offset, dst.rows);
  const cv::Mat labels = drawLabels(rasters, dst.size());
  const VisitRange range = visitRange(dst, offset, window);
  // The caller's warp is const, so inversion works on a copy; the mapper's cell count is read from
  // this copy.
  typename Mesh::Warp inverse(mesh);
  inverse.invert();
  const LabelMapper<Mesh> mapper{&labels, &inverse,
                                 static_cast<int>(rasters.size()),
                                 Mesh::cellsPerSide(inverse)};
  dispatchWarp<WarpMode::kMasked>(src, &mask, mapper, dst, nullptr, offset,
                                  range);
}

// Plain form: the window is ignored; every triangle is drawn straight into dst, clipped only by
// its size.
template <typename T, typename Mesh>
void MeshWarperImpl<T, Mesh>::warpImage(const cv::Mat& src,
                                        const WarpImpl& warp, cv::Mat& dst,
                                        bool clear, const cv::Point& offset,
                                        const cv::Rect& /*window*/) const {
  checkWarpArguments(Mesh::kWhere, src, nullptr, dst, nullptr);
  const typename Mesh::Warp& mesh = asMeshWarp<Mesh>(warp);
  if (clear) dst.setTo(cv::Scalar::all(0));
  drawSourceSamples(
      src, shiftedTriangles<Mesh>(mesh, src.size(), offset, dst.rows), dst);
}

template <typename T, typename Mesh>
void MeshWarperImpl<T, Mesh>::warpImage(const cv::Mat& src,
                                        const WarpImpl& warp, cv::Mat& dst,
                                        cv::Mat& validity, bool clear,
                                        const cv::Point& offset,
                                        const cv::Rect& /*window*/) const {
  checkWarpArguments(Mesh::kWhere, src, nullptr, dst, &validity);
  const typename Mesh::Warp& mesh = asMeshWarp<Mesh>(warp);
  if (clear) {
    dst.setTo(cv::Scalar::all(0));
    validity.setTo(cv::Scalar::all(0));
  }
  // The rasters are built once and used by both passes, so samples and validity marks cover the
  // same rows and spans.
  const auto rasters =
      shiftedTriangles<Mesh>(mesh, src.size(), offset, dst.rows);
  drawSourceSamples(src, rasters, dst);
  drawValidity(src.size(), rasters, validity);
}

// drawTriangle is a member template, which the class instantiation does not create, so each pixel
// element type gets its own explicit instantiation for every mesh kind.
#define TAV_MESH_WARPER_INSTANCES(Mesh)                                     \
  template class MeshWarperImpl<double, Mesh>;                              \
  template void MeshWarperImpl<double, Mesh>::drawTriangle<unsigned char>(  \
      const WarpTriangle&, const InterpObject<double, unsigned char>&,      \
      cv::Mat&);                                                            \
  template void MeshWarperImpl<double, Mesh>::drawTriangle<unsigned short>( \
      const WarpTriangle&, const InterpObject<double, unsigned short>&,     \
      cv::Mat&);                                                            \
  template void MeshWarperImpl<double, Mesh>::drawTriangle<float>(          \
      const WarpTriangle&, const InterpObject<double, float>&, cv::Mat&);   \
  template void MeshWarperImpl<double, Mesh>::drawTriangle<double>(         \
      const WarpTriangle&, const InterpObject<double, double>&, cv::Mat&);
TAV_MESH_WARPER_INSTANCES(AffArrayMesh)
TAV_MESH_WARPER_INSTANCES(ComboWarpMesh)
#undef TAV_MESH_WARPER_INSTANCES

}  // namespace tav
