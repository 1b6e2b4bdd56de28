#include "mosaic/seam_mask.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <opencv2/imgproc.hpp>

#include "mosaic/flood_fill.h"
#include "sys/page_rows.h"
#include "sys/report.h"

namespace tav {

namespace {

constexpr const char* kWhere = "tav::BlendedMosaic::blend";
// Steps along the new outline from a seam's end to the flood-fill seed.
constexpr double kSeedStep = 2.0;
// Bound on drawn coordinates; cv::line clips anything beyond the window.
constexpr double kMaxCoord = 1 << 28;

// Rounds half away from zero and clamps into the drawable range.
int roundToInt(double v) {
  if (!(v > -kMaxCoord)) return static_cast<int>(-kMaxCoord);
  if (!(v < kMaxCoord)) return static_cast<int>(kMaxCoord);
  return static_cast<int>(std::round(v));
}

// Index of the first crossing of the seam pairs: 1 when Q's direction turns
// onto P's at crossing 0 by an angle below the coincidence tolerance.
size_t firstPair(const Polygon& q, const Polygon& p,
                 const std::vector<PolyCrossing>& crossings) {
  const PolySegment::Impl& a = q.segments()[crossings[0].seg0];
  const PolySegment::Impl& b = p.segments()[crossings[0].seg1];
  const double angle =
      std::atan2(a.ux * b.uy - a.uy * b.ux, a.ux * b.ux + a.uy * b.uy);
  return angle < kPolyPointEps ? 1 : 0;
}

// The ridge path from node `start` to node `end` (points, start first) by a
// depth-first search over the graph's adjacency, neighbours pushed in
// increasing index; empty when `end` is not reached or start == end.
std::vector<cv::Point2d> ridgePath(const RidgeGraph& ridge, int start,
                                   int end) {
  std::vector<cv::Point2d> path;
  const int size = static_cast<int>(ridge.size);
  if (start < 0 || end < 0 || start >= size || end >= size) return path;
  std::vector<int> parent(size, -1);
  std::vector<uint8_t> visited(size, 0);
  std::vector<int> stack;
  int node = start;
  visited[node] = 1;
  while (node != end) {
    for (uint32_t joined : ridge.adjacent[node]) {  // in increasing index
      const int i = static_cast<int>(joined);
      if (visited[i]) continue;
      parent[i] = node;
      stack.push_back(i);
    }
    // A node pushed twice is expanded once (the graph is a forest, so this
    // only guards against cycles).
    do {
      node = -1;
      if (stack.empty()) break;
      node = stack.back();
      stack.pop_back();
    } while (visited[node]);
    if (node < 0) break;
    visited[node] = 1;
  }
  if (node != end) return path;
  for (int n = end; parent[n] >= 0 && path.size() < ridge.size; n = parent[n])
    path.push_back(ridge.points[n]);
  if (path.empty()) return path;
  path.push_back(ridge.points[start]);
  std::reverse(path.begin(), path.end());
  return path;
}

}  // namespace

cv::Mat seamMask(const Polygon& union_outline, const Polygon& outline,
                 const std::vector<PolyCrossing>& crossings,
                 const RidgeGraph& ridge, const cv::Rect& window,
                 const cv::Mat& union_part, const cv::Mat& new_part) {
  cv::Mat seam = union_part.clone();
  cv::Mat outside = new_part.clone();
  return seamMaskInPlace(union_outline, outline, crossings, ridge, window, seam,
                         outside);
}

cv::Mat seamMaskInPlace(const Polygon& union_outline, const Polygon& outline,
                        const std::vector<PolyCrossing>& crossings,
                        const RidgeGraph& ridge, const cv::Rect& window,
                        cv::Mat& union_part, cv::Mat& new_part) {
  // The part of the new image outside the old mosaic, kept in new_part
  // while the seams cut the union (they only clear pixels of it). The
  // width is read once: stores through the row pointer could change the
  // header, so the loop would reload it and could not be vectorized.
  const int rows = union_part.rows, cols = union_part.cols;
  const bool parallel = static_cast<long long>(rows) * cols >= (1 << 16);
#pragma omp parallel for schedule(dynamic, hugePageRows(new_part)) if (parallel)
  for (int r = 0; r < rows; r++) {
    const uint8_t* u = union_part.ptr<uint8_t>(r);
    uint8_t* k = new_part.ptr<uint8_t>(r);
    for (int c = 0; c < cols; c++)
      k[c] = static_cast<uint8_t>(k[c] & ~(u[c] & k[c]));
  }
  cv::Mat seam = union_part;
  const size_t n = crossings.size();
  cv::Point seed(-1, -1);
  if (n > 0) {
    const std::vector<int> map =
        polyIntersectionMap(union_outline, outline, crossings);
    for (size_t f = firstPair(union_outline, outline, crossings); f < n;
         f += 2) {
      // Seam from crossing f to crossing f + 1 through the ridge.
      const std::vector<cv::Point2d> path =
          ridgePath(ridge, map[f], map[(f + 1) % n]);
      if (path.empty()) {
        report(kWhere, "Failed to find a path between intersection points.");
        continue;
      }
      // canvas -> window pixels
      cv::Point from(roundToInt(path[0].x) - window.x,
                     roundToInt(path[0].y) - window.y);
      for (size_t i = 1; i < path.size(); i++) {
        const cv::Point to(roundToInt(path[i].x) - window.x,
                           roundToInt(path[i].y) - window.y);
        if (from.x >= 0 && from.y >= 0)
          cv::line(seam, from, to, cv::Scalar(0), 1, cv::LINE_8, 0);
        from = to;
      }
      // Seed two pixels (along the larger axis) past the seam's end along
      // the new outline's edge.
      const PolyCrossing& x = crossings[(f + 1) % n];
      const PolySegment::Impl& edge = outline.segments()[x.seg1];
      const double m = std::max(std::fabs(edge.ux), std::fabs(edge.uy));
      if (m > 0)
        seed =
            cv::Point(roundToInt(x.pt.x + kSeedStep * edge.ux / m) - window.x,
                      roundToInt(x.pt.y + kSeedStep * edge.uy / m) - window.y);
    }
  }
  // Clear the mosaic's side of the last seam.
  floodFill4(seam, seed, 0);

  // Add the part of the new image outside the old mosaic.
#pragma omp parallel for schedule(dynamic, hugePageRows(seam)) if (parallel)
  for (int r = 0; r < rows; r++) {
    uint8_t* s = seam.ptr<uint8_t>(r);
    const uint8_t* k = new_part.ptr<uint8_t>(r);
    for (int c = 0; c < cols; c++) s[c] = static_cast<uint8_t>(s[c] | k[c]);
  }
  return seam;
}

}  // namespace tav
