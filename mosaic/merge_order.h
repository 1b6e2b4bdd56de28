// Outline bookkeeping of the blended mosaic: the order in which cameras are
// merged, and the list of union outlines covering the cameras merged so far.
//
// Outlines are Polygons in one plane (canvas pixels in the blended mosaic),
// oriented like a warp's outline. Two outlines overlap when their boundaries
// cross (polyCrossings); an outline lying wholly inside another does not
// count. Both functions are pure apart from the polygon messages they print
// and may run concurrently on different data.
#ifndef TAV_MOSAIC_MERGE_ORDER_H_
#define TAV_MOSAIC_MERGE_ORDER_H_

#include <cstdint>
#include <vector>

#include "geom/polygon.h"

namespace tav {

// The merge order of the cameras whose outlines are given (index = camera):
// a breadth-first search from camera 0 over overlapping outlines, neighbours
// taken in increasing camera index. Cameras the search does not reach are
// not dropped: the search restarts from the lowest-numbered camera not yet
// ordered, so every camera appears exactly once, each connected group after
// the groups of lower-numbered cameras. An empty outline (a camera without
// pixels) overlaps nothing and is left out of the order.
std::vector<uint32_t> mergeOrder(const std::vector<Polygon>& outlines);

// Adds `outline` to the union outlines `unions`: every union outline that
// crosses it is replaced by its union with it (polyUnion prints its message
// for each one that does not). When none merges, `outline` is appended.
// Otherwise union outlines that now cross one another are merged pairwise
// (polyUnion walk, the later outline walked first), the later one leaving
// the list; pairs that do not cross print the polyUnion message and stay.
void mergeIntoUnion(std::vector<Polygon>& unions, const Polygon& outline);

}  // namespace tav

#endif  // TAV_MOSAIC_MERGE_ORDER_H_
