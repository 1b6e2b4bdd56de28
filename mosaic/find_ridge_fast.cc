// Approximate ridge of a polygon without a distance transform.
//
// Method: in a normalised frame (centred on the mean vertex, mean vertex
// distance sqrt(2)) every vertex gets one ridge point on its bisector: the
// bisector line is crossed with the boundary to find the opposite point, and
// a bisection between the vertex and that point looks for the place where
// the distance to the boundary stops growing (central difference along the
// bisector within 1e-07). Ridge points are then merged where a neighbour's
// bisector cuts a vertex's spoke (vertex -> ridge point) earlier than its own
// ridge point lies, and chained in boundary order using, per segment, the
// vertices whose bisectors hit it. Prim's algorithm with a binary heap keeps
// a minimum spanning tree of the resulting graph, one per component.
//
// Invariants: node i is vertex i, node n + i the ridge point of vertex i;
// the largest ridge radius is taken before merging moves any ridge point.
// Vertices without an opposite point (fewer than three vertices, or a
// bisector meeting nothing) keep their own position and take no part.
#include "mosaic/find_ridge_fast.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <vector>

#include "geom/normalised_frame.h"
#include "geom/poly_crossing.h"
#include "geom/poly_segment.h"
#include "sys/report.h"

namespace tav {

namespace {

// Finite-difference step along the bisector, in mosaic-plane units.
constexpr double kStepFactor = 0.05;
// The bisection stops once the distance derivative is within this bound.
constexpr double kConvergence = 1e-07;
// Most distance-derivative evaluations per vertex.
constexpr int kMaxEvaluations = 100;
// Spoke crossings this close to the spoke's end (mosaic units) are no cut.
constexpr double kSpokeTolerance = 0.5;
// Ridge points closer than this (mosaic units, squared) are not merged.
constexpr double kMergeDistanceSquared = 9.0;
// Polygons with at least this many vertices place their ridge points on
// several threads.
constexpr long long kParallelVertices = 32;

// An unbounded line a*x + b*y + c = 0.
struct Line {
  double a = 0.0, b = 0.0, c = 0.0;
};

// The bisector line of every vertex of a polygon.
std::vector<Line> bisectorLines(const Polygon& polygon) {
  const std::vector<cv::Point2d>& v = polygon.vertices();
  const std::vector<PolySegment::Impl>& s = polygon.segments();
  size_t n = v.size();
  std::vector<Line> lines(n);
  for (size_t d = 0; d < n; ++d) {
    const PolySegment::Impl& p = s[d == 0 ? n - 1 : d - 1];
    const PolySegment::Impl& q = s[d];
    // Mean of the two directions each turned from (ux, uy) to (uy, -ux):
    // points into a polygon oriented like an outline.
    double bx = (p.uy + q.uy) / 2.0;
    double by = -(p.ux + q.ux) / 2.0;
    Line& l = lines[d];
    if (std::fabs(by) > std::fabs(bx)) {
      l.a = 1.0;
      l.b = -bx / by;
      l.c = -(v[d].x + l.b * v[d].y);
    } else {
      l.a = -by / bx;
      l.b = 1.0;
      l.c = -(l.a * v[d].x + v[d].y);
    }
  }
  return lines;
}

cv::Point2d bisectorDirection(const Polygon& polygon, size_t d) {
  const std::vector<PolySegment::Impl>& s = polygon.segments();
  size_t n = s.size();
  const PolySegment::Impl& p = s[d == 0 ? n - 1 : d - 1];
  const PolySegment::Impl& q = s[d];
  return cv::Point2d((p.uy + q.uy) / 2.0, -(p.ux + q.ux) / 2.0);
}

// Crossings of segment s with an unbounded line; t is the distance along s.
// No residual check: the line is not a polygon edge.
void crossLine(const PolySegment::Impl& s, const Line& l,
               std::vector<PolyCrossing>* hits) {
  double det = s.a * l.b - s.b * l.a;
  if (std::fabs(det) < kPolyLineEps) {
    double r = l.a * s.x0 + l.b * s.y0 + l.c;
    if (-kPolyLineEps < r && r < kPolyLineEps) {
      PolyCrossing start;
      start.pt = s.p0();
      start.t = 0.0;
      PolyCrossing end;
      end.pt = s.p1();
      end.t = s.len;
      hits->push_back(start);
      hits->push_back(end);
    }
    return;
  }
  double xx = (s.b * l.c - l.b * s.c) / det;
  double xy = (l.a * s.c - s.a * l.c) / det;
  double dx = xx - s.x0;
  double dy = xy - s.y0;
  double t = std::sqrt(dx * dx + dy * dy);
  if (t < kPolyLineEps) {
    t = 0.0;
  } else if ((dx / t) * s.ux + (dy / t) * s.uy < 0.0) {
    return;
  }
  if (std::fabs(t - s.len) < kPolyLineEps || t <= s.len) {
    PolyCrossing hit;
    hit.pt = cv::Point2d(xx, xy);
    hit.t = t;
    hits->push_back(hit);
  }
}

// Working state of one call, all in the normalised frame.
class RidgeSearch {
 public:
  RidgeSearch(const Polygon& polygon, double scale)
      : polygon_(polygon),
        n_(polygon.size()),
        scale_(scale),
        lines_(bisectorLines(polygon)),
        r2_(n_, 0.0),
        merged_(n_, 0),
        valid_(n_, 0),
        spoke_(n_),
        hits_(n_) {}

  // Phases 1 to 5 into graph; max_r2 gets the largest squared ridge radius
  // before any merge.
  void run(RidgeGraph* graph, double* max_r2) {
    *max_r2 = placeRidgePoints(graph);
    mergeAtNeighbourBisectors(graph);
    mergeDistantNeighbours(graph);
    orderSegmentHits();
    chainAlongBoundary(graph);
  }

 private:
  double distance2(const cv::Point2d& p) const {
    return polygon_.nearestSegment(p).dist2;
  }

  // Phase 1 for vertex d, found without changing the search's state, so
  // that the vertices can be placed concurrently.
  struct Placement {
    bool found = false;   // the bisector meets another segment
    bool capped = false;  // the bisection stopped at kMaxEvaluations
    cv::Point2d ridge;
    double r2 = 0.0;  // squared distance of the ridge point to the boundary
    PolyCrossing opposite;
  };

  // The opposite point of vertex d and the bisection towards it.
  Placement ridgePoint(size_t d) const {
    const std::vector<cv::Point2d>& v = polygon_.vertices();
    const std::vector<PolySegment::Impl>& s = polygon_.segments();
    size_t before = d == 0 ? n_ - 1 : d - 1;
    Placement placed;
    PolyCrossing& opposite = placed.opposite;
    double nearest = DBL_MAX;
    std::vector<PolyCrossing> found;
    for (size_t k = 0; k < n_; ++k) {
      if (k == before || k == d) continue;
      found.clear();
      crossLine(s[k], lines_[d], &found);
      for (PolyCrossing& hit : found) {
        double d2 = squaredDistance(hit.pt, v[d]);
        if (d2 < nearest) {
          nearest = d2;
          opposite = hit;
          opposite.seg0 = static_cast<int32_t>(d);
          opposite.seg1 = static_cast<int32_t>(k);
        }
      }
    }
    if (opposite.seg1 < 0) return placed;

    cv::Point2d b = bisectorDirection(polygon_, d);
    cv::Point2d delta(kStepFactor * scale_ * b.x, kStepFactor * scale_ * b.y);
    double denominator = 2.0 * kStepFactor * scale_;
    cv::Point2d p = v[d];
    cv::Point2d q = opposite.pt;
    cv::Point2d m;
    for (int evaluation = 1;; ++evaluation) {
      m = cv::Point2d((p.x + q.x) / 2.0, (p.y + q.y) / 2.0);
      double slope =
          (distance2(m + delta) - distance2(m - delta)) / denominator;
      if (-kConvergence <= slope && slope <= kConvergence) break;
      if (slope > kConvergence) {
        p = m;  // still growing towards the opposite point
      } else if (slope < -kConvergence) {
        q = m;
      }
      if (evaluation == kMaxEvaluations) {
        placed.capped = true;
        break;
      }
    }
    placed.found = true;
    placed.ridge = m;
    placed.r2 = distance2(m);
    return placed;
  }

  // Where the spoke of d first meets the bisector line of one of d's two
  // neighbours (seg0 = d, seg1 = that neighbour); seg1 = -1 when nowhere.
  PolyCrossing bisectorHit(size_t d) const {
    PolyCrossing none;
    none.pt = cv::Point2d(DBL_MAX, DBL_MAX);
    none.t = DBL_MAX;
    if (!valid_[d]) return none;
    std::vector<PolyCrossing> all;
    std::vector<PolyCrossing> found;
    size_t neighbours[2] = {d == 0 ? n_ - 1 : d - 1, d + 1 == n_ ? 0 : d + 1};
    for (size_t c : neighbours) {
      found.clear();
      crossLine(spoke_[d], lines_[c], &found);
      for (PolyCrossing& hit : found) {
        hit.seg0 = static_cast<int32_t>(d);
        hit.seg1 = static_cast<int32_t>(c);
        all.push_back(hit);
      }
    }
    if (all.empty()) return none;
    std::stable_sort(
        all.begin(), all.end(),
        [](const PolyCrossing& x, const PolyCrossing& y) { return x.t < y.t; });
    return all.front();
  }

  // Whether the spoke of some vertex other than h and its neighbours cuts
  // the spoke of h away from its own end.
  bool spokeOfHIsCut(size_t h) const {
    size_t before = h == 0 ? n_ - 1 : h - 1;
    size_t after = h + 1 == n_ ? 0 : h + 1;
    for (size_t j = 0; j < n_; ++j) {
      if (j == h || j == before || j == after || !valid_[j]) continue;
      for (const PolyCrossing& x : spoke_[j].intersect(spoke_[h])) {
        if (std::fabs(x.t - spoke_[j].len) >= kSpokeTolerance * scale_) {
          return true;
        }
      }
    }
    return false;
  }

  // Moves the ridge point of vertex d to p.
  void moveRidgePoint(size_t d, const cv::Point2d& p, RidgeGraph* graph) {
    graph->points[n_ + d] = p;
    spoke_[d] = PolySegment::Impl(polygon_.vertices()[d], p);
    merged_[d] = 1;
  }

  // Graph node of the ridge point of vertex d.
  uint32_t ridgeNode(size_t d) const {
    return static_cast<uint32_t>(n_) + static_cast<uint32_t>(d);
  }

  // Phase 1: one ridge point per vertex, joined to its vertex; returns the
  // largest squared ridge radius. Each placement costs about the square of
  // the vertex count (a bisection over distances to every segment), so the
  // vertices are placed in parallel and the results taken in vertex order.
  double placeRidgePoints(RidgeGraph* graph) {
    const std::vector<cv::Point2d>& v = polygon_.vertices();
    std::vector<Placement> placed(n_);
    const long long count = static_cast<long long>(n_);
#pragma omp parallel for schedule(dynamic, 4) if (count >= kParallelVertices)
    for (long long d = 0; d < count; ++d)
      placed[static_cast<size_t>(d)] = ridgePoint(static_cast<size_t>(d));
    double max_r2 = 0.0;
    for (size_t d = 0; d < n_; ++d) {
      const Placement& p = placed[d];
      if (p.capped)
        report("tav::BlendedMosaic::findRidgeFast",
               "Maximum number of iterations reached. Result may be "
               "inaccurate!");
      cv::Point2d ridge = v[d];
      graph->points[d] = v[d];
      if (p.found) {
        hits_[p.opposite.seg1].push_back(p.opposite);
        ridge = p.ridge;
        valid_[d] = 1;
        r2_[d] = p.r2;
        spoke_[d] = PolySegment::Impl(v[d], ridge);
        merged_[d] = 0;
        max_r2 = std::max(max_r2, r2_[d]);
      } else {
        // No part in the ridge: never merged into, never chained.
        merged_[d] = 1;
      }
      graph->points[n_ + d] = ridge;
      graph->join(static_cast<uint32_t>(d), ridgeNode(d));
    }
    return max_r2;
  }

  // Phase 2: merge where a neighbour's bisector crosses a spoke.
  void mergeAtNeighbourBisectors(RidgeGraph* graph) {
    for (size_t d = 0; d < n_; ++d) {
      PolyCrossing x = bisectorHit(d);
      if (x.seg1 < 0) continue;
      size_t h = static_cast<size_t>(x.seg1);
      if (!valid_[h] || r2_[h] <= r2_[d]) continue;
      if (spokeOfHIsCut(h)) {
        moveRidgePoint(h, x.pt, graph);
      } else {
        moveRidgePoint(d, x.pt, graph);
      }
      graph->join(ridgeNode(d), ridgeNode(h));
    }
  }

  // Phase 3: merge ridge points of neighbours that lie far apart.
  void mergeDistantNeighbours(RidgeGraph* graph) {
    double merge_distance2 = kMergeDistanceSquared * scale_ * scale_;
    for (size_t k = 0; k < n_; ++k) {
      if (merged_[k]) continue;
      PolyCrossing x = bisectorHit(k);
      if (x.seg1 < 0) continue;
      size_t h = static_cast<size_t>(x.seg1);
      if (merged_[h]) continue;
      if (squaredDistance(graph->points[n_ + h], graph->points[n_ + k]) <
          merge_distance2) {
        continue;
      }
      moveRidgePoint(k, x.pt, graph);
      graph->join(ridgeNode(k), ridgeNode(h));
    }
  }

  // Phase 4: order each segment's hits: vertices up to the segment's index
  // descending, then the ones above it descending.
  void orderSegmentHits() {
    for (size_t l = 0; l < n_; ++l) {
      std::vector<PolyCrossing>& list = hits_[l];
      if (list.empty()) continue;
      std::stable_sort(list.begin(), list.end(),
                       [](const PolyCrossing& x, const PolyCrossing& y) {
                         return x.seg0 > y.seg0;
                       });
      size_t first = 0;
      while (first < list.size() && static_cast<size_t>(list[first].seg0) > l) {
        ++first;
      }
      std::rotate(list.begin(), list.begin() + first, list.end());
    }
  }

  // Phase 5: chain the ridge points along the boundary.
  void chainAlongBoundary(RidgeGraph* graph) {
    bool have_prev = false;
    uint32_t prev = 0;
    for (size_t l = 0; l < n_; ++l) {
      if (merged_[l]) continue;
      uint32_t node = ridgeNode(l);
      if (have_prev) graph->join(prev, node);
      prev = node;
      have_prev = true;
      for (const PolyCrossing& hit : hits_[l]) {
        size_t vertex = static_cast<size_t>(hit.seg0);
        if (merged_[vertex]) continue;
        uint32_t next = ridgeNode(vertex);
        graph->join(prev, next);
        prev = next;
      }
    }
  }

  const Polygon& polygon_;
  size_t n_;
  double scale_;
  std::vector<Line> lines_;
  std::vector<double> r2_;
  std::vector<uint8_t> merged_;
  std::vector<uint8_t> valid_;  // vertex has a ridge point and a spoke
  std::vector<PolySegment::Impl> spoke_;
  std::vector<std::vector<PolyCrossing>> hits_;
};

// An indexed binary min-heap of node keys with decrease-key.
class NodeHeap {
 public:
  explicit NodeHeap(const std::vector<double>& keys)
      : keys_(keys), heap_(keys.size()), position_(keys.size()) {
    for (size_t i = 0; i < heap_.size(); ++i) {
      heap_[i] = static_cast<uint32_t>(i);
      position_[i] = i;
    }
    for (size_t i = heap_.size() / 2; i-- > 0;) siftDown(i);
  }

  bool empty() const { return heap_.empty(); }
  bool contains(uint32_t node) const { return position_[node] != kGone; }
  double key(uint32_t node) const { return keys_[node]; }

  uint32_t pop() {
    uint32_t top = heap_[0];
    position_[top] = kGone;
    uint32_t last = heap_.back();
    heap_.pop_back();
    if (!heap_.empty()) {
      heap_[0] = last;
      position_[last] = 0;
      siftDown(0);
    }
    return top;
  }

  void decrease(uint32_t node, double key) {
    keys_[node] = key;
    siftUp(position_[node]);
  }

 private:
  static constexpr size_t kGone = static_cast<size_t>(-1);

  bool less(size_t i, size_t j) const {
    return keys_[heap_[i]] < keys_[heap_[j]];
  }
  void place(size_t i, uint32_t node) {
    heap_[i] = node;
    position_[node] = i;
  }
  void siftUp(size_t i) {
    while (i > 0) {
      size_t parent = (i - 1) / 2;
      if (!less(i, parent)) break;
      uint32_t node = heap_[i];
      place(i, heap_[parent]);
      place(parent, node);
      i = parent;
    }
  }
  void siftDown(size_t i) {
    for (;;) {
      size_t smallest = i;
      size_t left = 2 * i + 1;
      size_t right = left + 1;
      if (left < heap_.size() && less(left, smallest)) smallest = left;
      if (right < heap_.size() && less(right, smallest)) smallest = right;
      if (smallest == i) break;
      uint32_t node = heap_[i];
      place(i, heap_[smallest]);
      place(smallest, node);
      i = smallest;
    }
  }

  std::vector<double> keys_;
  std::vector<uint32_t> heap_;
  std::vector<size_t> position_;
};

// Phase 6: keep a minimum spanning tree of every component (Prim from node
// 0; nodes it cannot reach start trees of their own).
void spanningTree(RidgeGraph* graph) {
  uint32_t size = graph->size;
  if (size == 0) return;
  const uint32_t kNoParent = static_cast<uint32_t>(-1);
  std::vector<double> keys(size, DBL_MAX);
  keys[0] = 0.0;
  std::vector<uint32_t> parent(size, kNoParent);
  NodeHeap heap(keys);
  while (!heap.empty()) {
    uint32_t u = heap.pop();
    // In increasing node index: ties between equal weights go as a scan over
    // all nodes would take them.
    for (uint32_t w : graph->adjacent[u]) {
      if (!heap.contains(w)) continue;
      double weight = squaredDistance(graph->points[u], graph->points[w]);
      if (weight < heap.key(w)) {
        parent[w] = u;
        heap.decrease(w, weight);
      }
    }
  }
  graph->clearEdges();
  for (uint32_t i = 0; i < size; ++i) {
    if (parent[i] != kNoParent) graph->join(i, parent[i]);
  }
}

}  // namespace

void findRidgeFast(const Polygon& polygon, RidgeGraph& graph,
                   double& max_dist) {
  const std::vector<cv::Point2d>& vertices = polygon.vertices();
  size_t n = vertices.size();
  graph.resize(static_cast<uint32_t>(2 * n));
  max_dist = 0.0;
  if (n == 0) return;

  // Normalise: centre on the mean vertex, mean vertex distance sqrt(2).
  const NormalisedFrame normalisation = NormalisedFrame::of(vertices);
  const double scale = normalisation.scale;
  if (n < 3 || !std::isfinite(scale)) {
    // No ridge to search (too few vertices, or all in one point): every
    // vertex is its own ridge point, joined to nothing else.
    for (size_t i = 0; i < n; ++i) {
      graph.points[i] = vertices[i];
      graph.points[n + i] = vertices[i];
      graph.join(static_cast<uint32_t>(i), static_cast<uint32_t>(n + i));
    }
    return;
  }
  std::vector<cv::Point2d> normalised;
  normalised.reserve(n);
  for (const cv::Point2d& v : vertices) {
    normalised.push_back(normalisation.toFrame(v));
  }
  Polygon frame(normalised);

  // Phases 1 to 5.
  double max_r2 = 0.0;
  RidgeSearch search(frame, scale);
  search.run(&graph, &max_r2);
  max_dist = max_r2 / (scale * scale);

  spanningTree(&graph);

  // Phase 7: back to the polygon's plane.
  for (cv::Point2d& p : graph.points) {
    p = normalisation.fromFrame(p);
  }
}

}  // namespace tav
