// WarpVertex and WarpTriangle: the triangles that mesh warps hand to the
// triangle-drawing image warpers.
//
// A vertex carries its world position (x, y), its normalised source position
// (u, v) and a weight w. Affine arrays give w = 1; the combined warp gives
// (u L, v L, L) with L the reciprocal projective denominator, so that the
// drawer interpolates linearly and divides by the interpolated w.
#ifndef TAV_WARP_WARP_TRIANGLE_H_
#define TAV_WARP_WARP_TRIANGLE_H_

namespace tav {

struct WarpVertex {
  double x = 0, y = 0, u = 0, v = 0, w = 1;
};

struct WarpTriangle {
  WarpVertex vertex[3];
};

}  // namespace tav

#endif  // TAV_WARP_WARP_TRIANGLE_H_
