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
// (perspective-correct interpolation, no guard against W = 0: a position
// that is not a number is outside for the image interpolators).
// HomPamWarperImpl<T> is the mesh warper (imgwarp/mesh_warper.h) over
// ComboWarpMesh; everything else (triangle order, scan conversion, the three
// window forms, labels, failures) is as in PamWarperImpl, with the messages
// "tav::HomPamWarper::Impl::warpImage(): Unsupported image depth!" and
// "tav::HomPamWarper::Impl::warpImage(): The warp is not a combined warp!".
// The masked form maps labelled pixels through an inverted copy of the
// combined warp, using the labelled triangle's cell.
//
// Stateless; concurrent calls writing different images are fine.
#ifndef TAV_IMGWARP_HOM_PAM_WARPER_H_
#define TAV_IMGWARP_HOM_PAM_WARPER_H_

#include <opencv2/core.hpp>
#include <vector>

#include "imgwarp/mesh_warper.h"
#include "warp/combo_warp.h"
#include "warp/warp_triangle.h"

namespace tav {

// The combined warp as a mesh (traits of MeshWarperImpl).
struct ComboWarpMesh {
  using Warp = ComboWarp::Impl<double>;
  static constexpr bool kPerspective = true;
  static constexpr char kWhere[] = "tav::HomPamWarper::Impl::warpImage";
  static constexpr char kOtherWarp[] = "The warp is not a combined warp!";

  static void getTriangles(const Warp& combo, const cv::Size& srcSize,
                           std::vector<WarpTriangle>& triangles) {
    combo.getProjectedTriangles(triangles, srcSize);
  }
  static int cellsPerSide(const Warp& combo) { return combo.array().size(); }
  // The inverted copy's own point mapping, with the cell given rather than
  // found from the position: the homography first when the copy's flag says
  // so (every inverted ordinary combined warp), else the cell transform
  // first.
  static void mapInverse(const Warp& inverse, int i, int j, int k, double& sx,
                         double& sy, double wx, double wy) {
    const Affine::Impl<double>& cell = inverse.array().transform(i, j, k);
    double x1, y1;
    if (inverse.inverted()) {
      inverse.homography().warpPoint(x1, y1, wx, wy);
      cell.warpPoint(sx, sy, x1, y1);
    } else {
      cell.warpPoint(x1, y1, wx, wy);
      inverse.homography().warpPoint(sx, sy, x1, y1);
    }
  }
};

template <typename T>
using HomPamWarperImpl = MeshWarperImpl<T, ComboWarpMesh>;
extern template class MeshWarperImpl<double, ComboWarpMesh>;

}  // namespace tav

#endif  // TAV_IMGWARP_HOM_PAM_WARPER_H_
