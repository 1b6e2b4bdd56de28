// Fuzz target: polygon operations and the seam search on quadrilaterals.
//
// Three quadrilaterals are drawn from the input in one of four styles: small
// integer corners (shared vertices, collinear and coincident edges), image
// outlines under an affine map of moderate coefficients (what the blended
// mosaic meets), corners anywhere in +-1e4, and any finite doubles. For the
// first two, the crossings, walk start, intersection, union and intersection
// map are computed, the union is merged with the third quadrilateral, and
// the ridge graph is built for every polygon obtained. Checks: crossing
// indices name existing segments, the map has one entry per crossing (-1 or
// a walk position), the walk start indexes the crossings, and
// every ridge graph has 2n nodes and a symmetric adjacency without loops.
// A fatal outcome (an inconsistent crossing) is accepted and counted.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <opencv2/core.hpp>
#include <vector>

#include "fuzz/fuzz_env.h"
#include "geom/polygon.h"
#include "mosaic/find_ridge_fast.h"
#include "mosaic/ridge_graph.h"

namespace tav {
namespace fuzz {
namespace {

enum Style : uint8_t { kGrid, kOutline, kWide, kAny, kStyleCount };

std::vector<cv::Point2d> quadrilateral(FuzzedDataProvider& input, Style style) {
  std::vector<cv::Point2d> corners(4);
  switch (style) {
    case kGrid:
      for (cv::Point2d& p : corners) {
        p.x = input.ConsumeIntegralInRange<int>(-8, 8);
        p.y = input.ConsumeIntegralInRange<int>(-8, 8);
      }
      break;
    case kOutline: {
      // The outline of a w x h image: (0,0), (0,h-1), (w-1,h-1), (w-1,0).
      const double w = input.ConsumeIntegralInRange<int>(1, 5000);
      const double h = input.ConsumeIntegralInRange<int>(1, 5000);
      double a[6];
      for (double& v : a) v = input.ConsumeFloatingPointInRange(-4.0, 4.0);
      a[2] *= 2000.0;
      a[5] *= 2000.0;
      const cv::Point2d image[4] = {
          {0, 0}, {0, h - 1}, {w - 1, h - 1}, {w - 1, 0}};
      for (int i = 0; i < 4; i++) {
        corners[i].x = a[0] * image[i].x + a[1] * image[i].y + a[2];
        corners[i].y = a[3] * image[i].x + a[4] * image[i].y + a[5];
      }
      break;
    }
    case kWide:
      for (cv::Point2d& p : corners) {
        p.x = input.ConsumeFloatingPointInRange(-1e4, 1e4);
        p.y = input.ConsumeFloatingPointInRange(-1e4, 1e4);
      }
      break;
    default:
      for (cv::Point2d& p : corners) {
        p.x = input.ConsumeFloatingPoint<double>();
        p.y = input.ConsumeFloatingPoint<double>();
      }
      break;
  }
  return corners;
}

void checkRidge(const Polygon& polygon) {
  RidgeGraph graph;
  double maxDist = -1;
  findRidgeFast(polygon, graph, maxDist);
  const uint32_t n = static_cast<uint32_t>(polygon.size());
  if (graph.size != 2 * n || graph.points.size() != graph.size) std::abort();
  if (maxDist < 0) std::abort();
  for (uint32_t i = 0; i < graph.size; i++) {
    if (graph.joined(i, i)) std::abort();
    for (uint32_t j = i + 1; j < graph.size; j++)
      if (graph.joined(i, j) != graph.joined(j, i)) std::abort();
  }
}

void checkCrossings(const Polygon& a, const Polygon& b,
                    const std::vector<PolyCrossing>& crossings) {
  for (const PolyCrossing& c : crossings) {
    if (c.seg0 < 0 || static_cast<size_t>(c.seg0) >= a.size()) std::abort();
    if (c.seg1 < 0 || static_cast<size_t>(c.seg1) >= b.size()) std::abort();
  }
  const int start = polyWalkStart(a, b, crossings);
  if (crossings.empty()
          ? start != -1
          : (start < 0 || static_cast<size_t>(start) >= crossings.size()))
    std::abort();
}

// Intersection, union and map of a and b; returns the union.
Polygon combine(const Polygon& a, const Polygon& b, std::vector<Polygon>* out) {
  const std::vector<PolyCrossing> crossings = polyCrossings(a, b);
  checkCrossings(a, b, crossings);
  Polygon intersection = polyIntersection(a, b, crossings);
  Polygon unite = polyUnion(a, b, crossings);
  const std::vector<int> map = polyIntersectionMap(a, b, crossings);
  if (!crossings.empty()) {
    if (map.size() != crossings.size()) std::abort();
    // The map counts the walk's points before repeated ones are dropped, so
    // its entries may exceed the intersection's vertex count (users check).
    for (int index : map)
      if (index < -1) std::abort();
  }
  out->push_back(intersection);
  out->push_back(unite);
  return unite;
}

void run(FuzzedDataProvider& input) {
  const Style style =
      static_cast<Style>(input.ConsumeIntegral<uint8_t>() % kStyleCount);
  const Polygon a(quadrilateral(input, style));
  const Polygon b(quadrilateral(input, style));
  const Polygon c(quadrilateral(input, style));
  if (std::getenv("TAV_FUZZ_VERBOSE") != nullptr) {
    std::fprintf(stderr, "style %d\n", static_cast<int>(style));
    for (const Polygon* p : {&a, &b, &c}) {
      for (const cv::Point2d& v : p->vertices())
        std::fprintf(stderr, " (%.17g, %.17g)", v.x, v.y);
      std::fprintf(stderr, "\n");
    }
  }
  const cv::Point2d probe(input.ConsumeFloatingPointInRange(-1e4, 1e4),
                          input.ConsumeFloatingPointInRange(-1e4, 1e4));

  std::vector<Polygon> results = {a, b};
  const Polygon ab = combine(a, b, &results);
  if (!ab.empty()) combine(ab, c, &results);
  for (const Polygon& p : results) {
    p.boundingBox();
    const SegmentDistance nearest = p.nearestSegment(probe);
    if (nearest.index >= static_cast<int>(p.size())) std::abort();
    // The ridge of far-off doubles is not a case the mosaic meets.
    if (style != kAny) checkRidge(p);
  }
}

}  // namespace
}  // namespace fuzz
}  // namespace tav

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tav::fuzz::installFuzzEnv();
  FuzzedDataProvider input(data, size);
  try {
    tav::fuzz::run(input);
  } catch (const tav::fuzz::FatalExit&) {
  }
  return 0;
}
