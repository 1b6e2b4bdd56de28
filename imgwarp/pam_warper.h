// PamWarper: the image warper of affine arrays (AffArray warps).
//
// An affine array is piecewise affine: N x N cells of two triangles, each
// with its own affine map. PamWarperImpl<T> (== PamWarper::Impl<T>) is the
// mesh warper (imgwarp/mesh_warper.h) over AffArrayMesh: it draws the
// array's triangles (getTriangles: world positions plus normalised source
// positions (u, v)), interpolating u and v linearly, and its masked form
// maps labelled pixels through the labelled triangle's inverted cell
// affine. Failures: "tav::PamWarper::Impl::warpImage(): Unsupported image
// depth!", and "tav::PamWarper::Impl::warpImage(): The warp is not an affine
// array!" for a warp of another kind.
//
// PamWarper: an ImageWarper handle whose default constructor installs a new
// PamWarperImpl<double>; its warp arguments must be AffArray handles.
//
// Thread safety as ImageWarperImpl: stateless, concurrent calls writing
// different images are fine.
#ifndef TAV_IMGWARP_PAM_WARPER_H_
#define TAV_IMGWARP_PAM_WARPER_H_

#include <opencv2/core.hpp>
#include <vector>

#include "imgwarp/image_warper.h"
#include "imgwarp/mesh_warper.h"
#include "warp/aff_array.h"
#include "warp/warp_triangle.h"

namespace tav {

// The affine array as a mesh (traits of MeshWarperImpl).
struct AffArrayMesh {
  using Warp = AffArray::Impl<double>;
  static constexpr bool kPerspective = false;
  static constexpr char kWhere[] = "tav::PamWarper::Impl::warpImage";
  static constexpr char kOtherWarp[] = "The warp is not an affine array!";

  static void getTriangles(const Warp& array, const cv::Size& /*srcSize*/,
                           std::vector<WarpTriangle>& triangles) {
    array.getTriangles(triangles);
  }
  static int cellsPerSide(const Warp& array) { return array.size(); }
  static void mapInverse(const Warp& inverse, int i, int j, int k, double& sx,
                         double& sy, double wx, double wy) {
    inverse.transform(i, j, k).warpPoint(sx, sy, wx, wy);
  }
};

template <typename T>
using PamWarperImpl = MeshWarperImpl<T, AffArrayMesh>;
extern template class MeshWarperImpl<double, AffArrayMesh>;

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
