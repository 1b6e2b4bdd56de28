// The seam mask of one overlap: which pixels of a blending window show the
// new image and which the mosaic.
//
// Method: the mask starts as the union mask (the mosaic so far) in the
// window. For every second crossing of the union outline and the new outline
// (from the start of the intersection walk) the ridge graph of the overlap is
// searched depth-first for a path from that crossing's overlap vertex to the
// next crossing's; the path, the seam, is drawn into the mask with 0 as an
// 8-connected line, so that it cuts the union region 4-connectedly. The
// region of the union on the mosaic's side of the last seam is then cleared
// by a 4-connected flood fill seeded two pixels past the seam's end along the
// new outline (the edge of the new image runs into the old mosaic there).
// What stays set is the union beyond the seam; adding the part of the new
// image outside the old mosaic gives the final mask.
#ifndef TAV_MOSAIC_SEAM_MASK_H_
#define TAV_MOSAIC_SEAM_MASK_H_

#include <opencv2/core.hpp>
#include <vector>

#include "geom/poly_crossing.h"
#include "geom/polygon.h"
#include "mosaic/ridge_graph.h"

namespace tav {

// Returns a new CV_8UC1 mask of `window`'s size: 255 where the new image is
// to be shown, 0 where the mosaic is.
//   union_outline, outline: the union outline Q and the new image's outline
//     P, in canvas pixels; crossings = polyCrossings(Q, P), not empty.
//   ridge: findRidgeFast of polyIntersection(Q, P, crossings); its first
//     size / 2 nodes are the intersection's vertices.
//   window: canvas pixels; the mask's pixel (c, r) is canvas pixel
//     (c + window.x, r + window.y).
//   union_part, new_part: CV_8UC1 masks of the window's size, 255 where the
//     mosaic (respectively the new image) has pixels.
// A crossing pair without a ridge path prints "***tav::BlendedMosaic::blend():
// Failed to find a path between intersection points.\n" and draws no seam.
// When no seam produced a seed inside the window, nothing is flood-filled.
cv::Mat seamMask(const Polygon& union_outline, const Polygon& outline,
                 const std::vector<PolyCrossing>& crossings,
                 const RidgeGraph& ridge, const cv::Rect& window,
                 const cv::Mat& union_part, const cv::Mat& new_part);
// The same mask, built in the two inputs' pixels instead of copies of
// them: the result shares union_part's pixels, and new_part is
// overwritten. For inputs made for this call and shared with no other
// image.
cv::Mat seamMaskInPlace(const Polygon& union_outline, const Polygon& outline,
                        const std::vector<PolyCrossing>& crossings,
                        const RidgeGraph& ridge, const cv::Rect& window,
                        cv::Mat& union_part, cv::Mat& new_part);

}  // namespace tav

#endif  // TAV_MOSAIC_SEAM_MASK_H_
