// findRidgeFast: an approximate ridge (medial axis) of an overlap polygon as
// a spanning tree, through which the blended mosaic draws its seams.
#ifndef TAV_MOSAIC_FIND_RIDGE_FAST_H_
#define TAV_MOSAIC_FIND_RIDGE_FAST_H_

#include "geom/polygon.h"
#include "mosaic/ridge_graph.h"

namespace tav {

// Builds the ridge graph of `polygon` (at least three vertices, oriented like
// a warp's outline) into `graph`: 2n nodes (vertex i, then the ridge point of
// vertex i at n + i), each vertex joined to its ridge point and the ridge
// points joined along the polygon, reduced to a minimum spanning tree per
// connected component (edge weight: squared distance). Points are in the
// polygon's plane (the mosaic plane). `max_dist` receives the largest squared
// distance from a ridge point to the boundary, in squared units of that plane.
//
// Uses no shared state; concurrent calls on different graphs are safe.
// A bisection that does not settle within 100 steps prints "Maximum number of
// iterations reached. Result may be inaccurate!" and keeps its last point.
// Ends the process (status 1) when PolySegment::Impl::intersect finds an
// inconsistent crossing. Degenerate input does not fail: a polygon of fewer
// than three vertices, and any vertex whose bisector meets no other segment,
// gets its own position as ridge point, joined to nothing but its vertex, and
// takes no part in the ridge (max_dist 0 when no vertex has a ridge point).
void findRidgeFast(const Polygon& polygon, RidgeGraph& graph, double& max_dist);

}  // namespace tav

#endif  // TAV_MOSAIC_FIND_RIDGE_FAST_H_
