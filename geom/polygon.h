// Polygon: a closed ring of vertices with one segment per vertex, and the
// boundary operations the blended mosaic and the overlap equalizer need:
// crossings of two boundaries, intersection, union, the map from crossings
// to intersection vertices, nearest segment and bounding box.
//
// The operations are built for overlapping quadrilateral image outlines and
// unions of a few of them (simple polygons oriented like a warp's outline:
// the mapped image corners (0,0), (0,h-1), (w-1,h-1), (w-1,0) in that
// order). Intersection and union walk the two boundaries between consecutive
// crossings, alternating polygons; they do not clip general polygons. A
// polygon lying wholly inside the other has no crossings and counts as not
// intersecting.
//
// Coordinates are doubles in whatever plane the vertices are given in (the
// mosaic plane for outlines); results are in the same plane.
#ifndef TAV_GEOM_POLYGON_H_
#define TAV_GEOM_POLYGON_H_

#include <cfloat>
#include <cstddef>
#include <memory>
#include <opencv2/core.hpp>
#include <vector>

#include "geom/poly_crossing.h"
#include "geom/poly_segment.h"

namespace tav {

// Result of Polygon::nearestSegment.
struct SegmentDistance {
  int index = -1;          // nearest segment; -1 for a polygon without segments
  double dist2 = DBL_MAX;  // squared distance to it
};

// A handle owning its Impl exclusively; copies are deep, a moved-from
// polygon is empty. Const operations may run concurrently on one object.
class Polygon {
 public:
  // The ring: segment i runs from vertex i to vertex i+1, the last one back
  // to vertex 0. Invariant after construction or buildSegments: as many
  // segments as vertices.
  struct Impl {
    std::vector<cv::Point2d> vertices;
    std::vector<PolySegment::Impl> segments;

    // Rebuilds the segment list from the vertices (replacing it).
    void buildSegments();
    SegmentDistance nearestSegment(const cv::Point2d& p) const;
    cv::Rect2d boundingBox() const;
  };

  // An empty polygon (no vertices, no segments).
  Polygon();
  // Copies the vertices, then builds the segments.
  explicit Polygon(const std::vector<cv::Point2d>& vertices);
  Polygon(const Polygon& other);
  Polygon& operator=(const Polygon& other);
  Polygon(Polygon&& other) noexcept;
  Polygon& operator=(Polygon&& other) noexcept;
  ~Polygon();

  // Exchanges the two polygons' data.
  void swap(Polygon& other) noexcept;

  const std::vector<cv::Point2d>& vertices() const { return impl_->vertices; }
  const std::vector<PolySegment::Impl>& segments() const {
    return impl_->segments;
  }
  size_t size() const { return impl_->vertices.size(); }
  bool empty() const { return impl_->vertices.empty(); }

  // Replaces the vertices and rebuilds the segments.
  void setVertices(const std::vector<cv::Point2d>& vertices);

  // Index of the segment nearest to p and the squared distance to it; the
  // first of equally near segments wins. Without segments: index -1 and
  // distance DBL_MAX.
  SegmentDistance nearestSegment(const cv::Point2d& p) const {
    return impl_->nearestSegment(p);
  }

  // (min x, min y, max x - min x, max y - min y) over the vertices; a polygon
  // without vertices gives (DBL_MAX, DBL_MAX, 0, 0).
  cv::Rect2d boundingBox() const { return impl_->boundingBox(); }

  const Impl& impl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// Crossings of the boundaries of a and b, ordered by a's segment index and,
// within a segment, by distance along it (equal distances keep b's segment
// order). All fields are set: seg0 indexes a's segments, seg1 b's, t is the
// distance along a's segment. A crossing exactly at a vertex is reported once,
// on the segments that start there. The tests run with fixed tolerances in a
// frame where both polygons together are centred and scaled to a mean vertex
// distance of sqrt(2), so scaling or translating both inputs together does not
// change which crossings are found. Ends the process through
// PolySegment::Impl::intersect's diagnostic when a crossing is inconsistent.
std::vector<PolyCrossing> polyCrossings(const Polygon& a, const Polygon& b);

// Index of the crossing where the boundary walks start: 1 when a's direction
// turns onto b's at the first crossing by an angle below kPolyPointEps
// (negative, zero or within the tolerance), else 0. Taken modulo the
// crossing count (0 for a single crossing); -1 without crossings.
int polyWalkStart(const Polygon& a, const Polygon& b,
                  const std::vector<PolyCrossing>& crossings);

// The operations below take the crossings of polyCrossings(a, b).

// The intersection: crossing points joined by the walk along a's boundary,
// then b's, alternately. Without crossings prints "Polygons do not intersect.
// Empty intersection." and returns an empty polygon.
Polygon polyIntersection(const Polygon& a, const Polygon& b,
                         const std::vector<PolyCrossing>& crossings);

// The union: as polyIntersection with the walks along b first, then a.
// Without crossings prints "Polygons do not intersect. Union is undefined."
// and returns an empty polygon.
Polygon polyUnion(const Polygon& a, const Polygon& b,
                  const std::vector<PolyCrossing>& crossings);

// For each crossing, the index of its point among the vertices of the
// intersection walk (no duplicate points dropped), -1 if never placed. The
// result has one entry per crossing. Without crossings prints "Polygons do
// not intersect. Empty intersection." and returns an empty vector.
std::vector<int> polyIntersectionMap(
    const Polygon& a, const Polygon& b,
    const std::vector<PolyCrossing>& crossings);

// polyCrossings(a, b), then polyIntersection with them.
Polygon polyIntersection(const Polygon& a, const Polygon& b);

}  // namespace tav

#endif  // TAV_GEOM_POLYGON_H_
