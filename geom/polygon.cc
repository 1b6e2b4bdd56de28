// Boundary crossings, intersection and union of polygons.
//
// Crossings are found by testing every segment of one polygon against every
// segment of the other in a shared normalised frame (both polygons centred on
// their joint mean vertex and scaled to a mean vertex distance of sqrt(2)),
// so the fixed tolerances mean the same for any scale or position.
//
// Intersection and union are boundary walks: starting at a crossing chosen
// by the turn from one boundary onto the other, the walk alternates between
// the polygons, following one boundary from a crossing to the next crossing
// in the list and the other boundary from there to the one after. Following
// a boundary from crossing Xa on segment ka to Xb on segment kb appends the
// vertices ka+1 .. kb. When both lie on one segment and Xb comes before Xa
// along it, the path from Xa to Xb goes once around the whole ring, so all
// vertices ka+1 .. ka are appended; when Xb comes at or after Xa, nothing.
#include "geom/polygon.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "geom/normalised_frame.h"
#include "sys/report.h"

namespace tav {

namespace {

// Position of a point of s's line along s, from its start.
double positionAlong(const PolySegment::Impl& s, const cv::Point2d& p) {
  return (p.x - s.x0) * s.ux + (p.y - s.y0) * s.uy;
}

// Which polygon a walk follows, and so which segment index and position of a
// crossing belong to it.
enum class Side { kA, kB };

int segmentOf(const PolyCrossing& x, Side side) {
  return side == Side::kA ? x.seg0 : x.seg1;
}

// Appends the vertices of p met when following its boundary from crossing xa
// to crossing xb (see the file comment).
void walk(const Polygon& p, Side side, const PolyCrossing& xa,
          const PolyCrossing& xb, std::vector<cv::Point2d>* out) {
  const std::vector<cv::Point2d>& vertices = p.vertices();
  int n = static_cast<int>(vertices.size());
  int ka = segmentOf(xa, side);
  int kb = segmentOf(xb, side);
  // Crossings that do not belong to p give no path.
  if (ka < 0 || ka >= n || kb < 0 || kb >= n) return;
  if (ka == kb) {
    double pa =
        side == Side::kA ? xa.t : positionAlong(p.segments()[ka], xa.pt);
    double pb =
        side == Side::kA ? xb.t : positionAlong(p.segments()[kb], xb.pt);
    if (pb >= pa) return;
  }
  int k = ka;
  do {
    k = (k + 1) % n;
    out->push_back(vertices[k]);
  } while (k != kb);
}

void appendDeduped(const cv::Point2d& p, std::vector<cv::Point2d>* ring) {
  if (!ring->empty() && squaredDistance(ring->back(), p) < kPolyPointEps) {
    return;
  }
  ring->push_back(p);
}

// The walk shared by intersection (first = A) and union (first = B):
// crossing f, first polygon to crossing g, crossing g, second polygon to
// crossing h, and so on until the start crossing comes round again.
Polygon walkRing(const Polygon& a, const Polygon& b,
                 const std::vector<PolyCrossing>& crossings, Side first) {
  int n = static_cast<int>(crossings.size());
  int start = polyWalkStart(a, b, crossings);
  const Polygon& p0 = first == Side::kA ? a : b;
  const Polygon& p1 = first == Side::kA ? b : a;
  Side s0 = first;
  Side s1 = first == Side::kA ? Side::kB : Side::kA;
  std::vector<cv::Point2d> ring;
  int f = start;
  for (;;) {
    appendDeduped(crossings[f].pt, &ring);
    int g = (f + 1) % n;
    walk(p0, s0, crossings[f], crossings[g], &ring);
    if (g == start) break;
    appendDeduped(crossings[g].pt, &ring);
    int h = (g + 1) % n;
    walk(p1, s1, crossings[g], crossings[h], &ring);
    f = h;
    if (f == start) break;
  }
  if (ring.size() >= 2 &&
      squaredDistance(ring.back(), ring.front()) < kPolyPointEps) {
    ring.pop_back();
  }
  return Polygon(ring);
}

}  // namespace

void Polygon::Impl::buildSegments() {
  segments.clear();
  size_t n = vertices.size();
  segments.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    segments.emplace_back(vertices[i], vertices[(i + 1) % n]);
  }
}

SegmentDistance Polygon::Impl::nearestSegment(const cv::Point2d& p) const {
  SegmentDistance best;
  for (size_t i = 0; i < segments.size(); ++i) {
    const PolySegment::Impl& s = segments[i];
    // Foot of the perpendicular from p onto the segment's line.
    double along = (p.x - s.x0) * s.ux + (p.y - s.y0) * s.uy;
    cv::Point2d foot(s.x0 + along * s.ux, s.y0 + along * s.uy);
    double fx = foot.x - s.x0;
    double fy = foot.y - s.y0;
    double t = std::sqrt(fx * fx + fy * fy);
    if (t < kPolyLineEps) {
      t = 0.0;
    } else if (fx * s.ux + fy * s.uy < 0.0) {
      t = -t;
    }
    double d;
    if (t < 0.0) {
      d = squaredDistance(p, s.p0());
    } else if (std::fabs(t - s.len) < kPolyLineEps || t <= s.len) {
      d = squaredDistance(p, foot);
    } else {
      d = squaredDistance(p, s.p1());
    }
    // Strictly smaller replaces; NaN distances (degenerate segments) never
    // win.
    if (d < best.dist2 || (best.index < 0 && d == best.dist2)) {
      best.index = static_cast<int>(i);
      best.dist2 = d;
    }
  }
  return best;
}

cv::Rect2d Polygon::Impl::boundingBox() const {
  if (vertices.empty()) return cv::Rect2d(DBL_MAX, DBL_MAX, 0.0, 0.0);
  double min_x = vertices[0].x, max_x = vertices[0].x;
  double min_y = vertices[0].y, max_y = vertices[0].y;
  for (const cv::Point2d& v : vertices) {
    min_x = std::min(min_x, v.x);
    max_x = std::max(max_x, v.x);
    min_y = std::min(min_y, v.y);
    max_y = std::max(max_y, v.y);
  }
  return cv::Rect2d(min_x, min_y, max_x - min_x, max_y - min_y);
}

Polygon::Polygon() : impl_(std::make_unique<Impl>()) {}

Polygon::Polygon(const std::vector<cv::Point2d>& vertices)
    : impl_(std::make_unique<Impl>()) {
  impl_->vertices = vertices;
  impl_->buildSegments();
}

Polygon::Polygon(const Polygon& other)
    : impl_(std::make_unique<Impl>(*other.impl_)) {}

Polygon& Polygon::operator=(const Polygon& other) {
  if (this != &other) *impl_ = *other.impl_;
  return *this;
}

Polygon::Polygon(Polygon&& other) noexcept : impl_(std::make_unique<Impl>()) {
  swap(other);
}

Polygon& Polygon::operator=(Polygon&& other) noexcept {
  if (this != &other) {
    impl_->vertices.clear();
    impl_->segments.clear();
    swap(other);
  }
  return *this;
}

Polygon::~Polygon() = default;

void Polygon::swap(Polygon& other) noexcept { impl_.swap(other.impl_); }

void Polygon::setVertices(const std::vector<cv::Point2d>& vertices) {
  impl_->vertices = vertices;
  impl_->buildSegments();
}

std::vector<PolyCrossing> polyCrossings(const Polygon& a, const Polygon& b) {
  std::vector<PolyCrossing> result;
  if (a.empty() || b.empty()) return result;

  // Step 1: normalise both polygons together.
  const std::vector<cv::Point2d>& va = a.vertices();
  const std::vector<cv::Point2d>& vb = b.vertices();
  const NormalisedFrame frame = NormalisedFrame::of(va, vb);
  auto normalise = [&](const std::vector<cv::Point2d>& in) {
    std::vector<cv::Point2d> out;
    out.reserve(in.size());
    for (const cv::Point2d& v : in) out.push_back(frame.toFrame(v));
    return Polygon(out);
  };
  Polygon na = normalise(va);
  Polygon nb = normalise(vb);

  // Steps 2 and 3: every segment pair; per segment of A, order along it.
  size_t n_a = na.size();
  size_t n_b = nb.size();
  std::vector<PolyCrossing> along;
  for (size_t i = 0; i < n_a; ++i) {
    along.clear();
    const PolySegment::Impl& sa = na.segments()[i];
    const cv::Point2d& end_a = na.vertices()[(i + 1) % n_a];
    for (size_t j = 0; j < n_b; ++j) {
      const cv::Point2d& end_b = nb.vertices()[(j + 1) % n_b];
      for (PolyCrossing& x : sa.intersect(nb.segments()[j])) {
        // A crossing at a segment's end vertex belongs to the next segment.
        if (squaredDistance(x.pt, end_a) < kPolyPointEps ||
            squaredDistance(x.pt, end_b) < kPolyPointEps) {
          continue;
        }
        x.seg0 = static_cast<int32_t>(i);
        x.seg1 = static_cast<int32_t>(j);
        along.push_back(x);
      }
    }
    std::stable_sort(
        along.begin(), along.end(),
        [](const PolyCrossing& p, const PolyCrossing& q) { return p.t < q.t; });
    result.insert(result.end(), along.begin(), along.end());
  }

  // Step 4: back to the input plane.
  for (PolyCrossing& x : result) {
    x.pt = frame.fromFrame(x.pt);
    x.t = x.t / frame.scale;
  }
  return result;
}

int polyWalkStart(const Polygon& a, const Polygon& b,
                  const std::vector<PolyCrossing>& crossings) {
  if (crossings.empty()) return -1;
  const PolyCrossing& x0 = crossings[0];
  int start = 0;
  if (x0.seg0 >= 0 && static_cast<size_t>(x0.seg0) < a.segments().size() &&
      x0.seg1 >= 0 && static_cast<size_t>(x0.seg1) < b.segments().size()) {
    const PolySegment::Impl& sa = a.segments()[x0.seg0];
    const PolySegment::Impl& sb = b.segments()[x0.seg1];
    double angle = std::atan2(sa.ux * sb.uy - sa.uy * sb.ux,
                              sa.ux * sb.ux + sa.uy * sb.uy);
    if (angle < kPolyPointEps) start = 1;
  }
  return start % static_cast<int>(crossings.size());
}

Polygon polyIntersection(const Polygon& a, const Polygon& b,
                         const std::vector<PolyCrossing>& crossings) {
  if (crossings.empty()) {
    report("tav::Polygon::Impl::polyIntersection",
           "Polygons do not intersect. Empty intersection.");
    return Polygon();
  }
  return walkRing(a, b, crossings, Side::kA);
}

Polygon polyUnion(const Polygon& a, const Polygon& b,
                  const std::vector<PolyCrossing>& crossings) {
  if (crossings.empty()) {
    report("tav::Polygon::Impl::polyUnion",
           "Polygons do not intersect. Union is undefined.");
    return Polygon();
  }
  return walkRing(a, b, crossings, Side::kB);
}

std::vector<int> polyIntersectionMap(
    const Polygon& a, const Polygon& b,
    const std::vector<PolyCrossing>& crossings) {
  if (crossings.empty()) {
    report("tav::Polygon::Impl::polyIntersectionMap",
           "Polygons do not intersect. Empty intersection.");
    return std::vector<int>();
  }
  int n = static_cast<int>(crossings.size());
  int start = polyWalkStart(a, b, crossings);
  std::vector<int> map(n, -1);
  std::vector<cv::Point2d> ring;
  int f = start;
  for (;;) {
    ring.push_back(crossings[f].pt);
    map[f] = static_cast<int>(ring.size()) - 1;
    int g = (f + 1) % n;
    walk(a, Side::kA, crossings[f], crossings[g], &ring);
    ring.push_back(crossings[g].pt);
    map[g] = static_cast<int>(ring.size()) - 1;
    int h = (g + 1) % n;
    walk(b, Side::kB, crossings[g], crossings[h], &ring);
    f = h;
    if (f == start) break;
  }
  return map;
}

Polygon polyIntersection(const Polygon& a, const Polygon& b) {
  return polyIntersection(a, b, polyCrossings(a, b));
}

}  // namespace tav
