// The blending window of one seam and the pyramid depth blended there.
//
// The blended mosaic blends a new camera into the mosaic only inside a window
// around the overlap of the two. The window starts as the pixel bounds of the
// overlap polygon and grows by about the overlap's half width on every side,
// so that the coarse pyramid levels see both images; the level count follows
// from that half width, one level more per doubling beyond 5 pixels.
#ifndef TAV_MOSAIC_SEAM_WINDOW_H_
#define TAV_MOSAIC_SEAM_WINDOW_H_

#include <opencv2/core.hpp>

#include "blend/multi_res_spline.h"
#include "geom/polygon.h"

namespace tav {

struct SeamWindow {
  cv::Rect rect;    // canvas pixels; empty when there is nothing to blend
  unsigned levels;  // pyramid levels, or MultiResSpline::kAutoLevels
};

// Integer bounds of the vertices of `polygon`: x = floor(min x), width =
// (int)ceil(min x + (max x - min x)) - x + 1, y and height likewise (the
// mosaic builder's pixel-bounds rule). An empty rectangle for a polygon
// without vertices or with coordinates beyond the int range.
cv::Rect polygonPixelBounds(const Polygon& polygon);

// The window and level count for an overlap polygon (canvas pixels) whose
// ridge lies max_dist (squared canvas pixels, from findRidgeFast) from its
// boundary, in a mosaic of `mosaic` size:
//   max_dist <= 0: the overlap's pixel bounds, automatic levels;
//   otherwise, with t = sqrt(max_dist) and w = ceil(t): the bounds moved
//   w/2 up and left (where that stays at or right of 0) and grown by w,
//   L = 1 + trunc(log2(t / 5) + 1) levels, the size rounded up by
//   spline.splineSize and the growth shared out on both sides in the same
//   way. L is at least 1, and is lowered while the coarsest level of the
//   grown window would be under 4 pixels on a side.
// The window is finally clipped to the mosaic (it may then be smaller than
// splineSize asked for; the spline pads it).
SeamWindow seamWindow(const Polygon& overlap, double max_dist,
                      const cv::Size& mosaic, const MultiResSpline& spline);

}  // namespace tav

#endif  // TAV_MOSAIC_SEAM_WINDOW_H_
