// PolyCrossing: one point where two polygon boundaries (or two segments)
// meet.
#ifndef TAV_GEOM_POLY_CROSSING_H_
#define TAV_GEOM_POLY_CROSSING_H_

#include <cstdint>
#include <opencv2/core.hpp>

namespace tav {

// A plain value record. Coordinates are those of the polygons it was computed
// from (the mosaic plane for image outlines).
struct PolyCrossing {
  // The crossing point.
  cv::Point2d pt;
  // Segment of the first polygon (or of the segment itself in
  // PolySegment::Impl::intersect); -1 while unset.
  int32_t seg0 = -1;
  // Segment of the second polygon; -1 while unset.
  int32_t seg1 = -1;
  // Distance of pt from the start of the first polygon's segment, along it.
  double t = 0.0;
};

}  // namespace tav

#endif  // TAV_GEOM_POLY_CROSSING_H_
