#include "mosaic/find_ridge_fast.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "geom/polygon.h"
#include "mosaic/ridge_graph.h"
#include "testing/fatal_capture.h"

namespace tav {
namespace {

using Points = std::vector<cv::Point2d>;

int edgeCount(const RidgeGraph& g) {
  int count = 0;
  for (uint32_t i = 0; i < g.size; ++i) {
    for (uint32_t j = i + 1; j < g.size; ++j) count += g.joined(i, j);
  }
  return count;
}

bool isSymmetric(const RidgeGraph& g) {
  for (uint32_t i = 0; i < g.size; ++i) {
    if (g.joined(i, i)) return false;
    for (uint32_t j = 0; j < g.size; ++j) {
      if (g.joined(i, j) != g.joined(j, i)) return false;
    }
  }
  return true;
}

// Nodes reachable from `from`.
std::vector<bool> reachable(const RidgeGraph& g, uint32_t from) {
  std::vector<bool> seen(g.size, false);
  std::vector<uint32_t> stack = {from};
  seen[from] = true;
  while (!stack.empty()) {
    uint32_t u = stack.back();
    stack.pop_back();
    for (uint32_t w = 0; w < g.size; ++w) {
      if (g.joined(u, w) && !seen[w]) {
        seen[w] = true;
        stack.push_back(w);
      }
    }
  }
  return seen;
}

// A spanning tree of all nodes: connected with size - 1 edges.
void expectSpanningTree(const RidgeGraph& g) {
  EXPECT_TRUE(isSymmetric(g));
  EXPECT_EQ(static_cast<int>(g.size) - 1, edgeCount(g));
  std::vector<bool> seen = reachable(g, 0);
  for (uint32_t i = 0; i < g.size; ++i) EXPECT_TRUE(seen[i]) << "node " << i;
}

std::string ridge(const Points& vertices, RidgeGraph* graph, double* max_dist) {
  testing::OutputCapture capture;
  findRidgeFast(Polygon(vertices), *graph, *max_dist);
  return capture.take();
}

TEST(FindRidgeFastTest, SquareHasAllRidgePointsAtItsCentre) {
  const Points square = {{0, 0}, {0, 10}, {10, 10}, {10, 0}};
  RidgeGraph g;
  double max_dist = -1;
  EXPECT_EQ("", ridge(square, &g, &max_dist));
  ASSERT_EQ(8u, g.size);
  EXPECT_NEAR(25.0, max_dist, 1e-9);
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(square[i], g.points[i]);
    EXPECT_NEAR(5.0, g.points[4 + i].x, 1e-9) << i;
    EXPECT_NEAR(5.0, g.points[4 + i].y, 1e-9) << i;
    EXPECT_TRUE(g.joined(i, 4 + i)) << i;
  }
  expectSpanningTree(g);
}

TEST(FindRidgeFastTest, ThinRectangleHasItsRidgeOnTheCentreLine) {
  const Points bar = {{0, 0}, {0, 4}, {100, 4}, {100, 0}};
  RidgeGraph g;
  double max_dist = -1;
  EXPECT_EQ("", ridge(bar, &g, &max_dist));
  ASSERT_EQ(8u, g.size);
  EXPECT_NEAR(4.0, max_dist, 1e-9);  // (half the short side)^2
  for (uint32_t i = 4; i < 8; ++i) {
    EXPECT_NEAR(2.0, g.points[i].y, 1e-9) << i;
    EXPECT_GE(g.points[i].x, 2.0 - 1e-9) << i;
    EXPECT_LE(g.points[i].x, 98.0 + 1e-9) << i;
  }
  EXPECT_NEAR(2.0, g.points[4].x, 1e-9);
  EXPECT_NEAR(98.0, g.points[6].x, 1e-9);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_TRUE(g.joined(i, 4 + i)) << i;
  expectSpanningTree(g);
}

TEST(FindRidgeFastTest, TiltedQuadrilateralGivesOneTreeWithSpokes) {
  const Points quad = {{2, 1}, {0, 12}, {14, 10}, {11, -1}};
  RidgeGraph g;
  double max_dist = -1;
  EXPECT_EQ("", ridge(quad, &g, &max_dist));
  ASSERT_EQ(8u, g.size);
  Polygon polygon(quad);
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_TRUE(g.joined(i, 4 + i)) << i;
    // Every ridge point lies inside, no deeper than the reported maximum.
    double d2 = polygon.nearestSegment(g.points[4 + i]).dist2;
    EXPECT_GT(d2, 1.0) << i;
    EXPECT_LE(d2, max_dist * (1 + 1e-9)) << i;
  }
  expectSpanningTree(g);
}

// Joins every pair of nodes, loops included.
void joinAll(RidgeGraph* g) {
  for (uint32_t i = 0; i < g->size; ++i)
    for (uint32_t j = i; j < g->size; ++j) g->join(i, j);
}

TEST(FindRidgeFastTest, GraphIsReusedWhenTheNodeCountStays) {
  const Points square = {{0, 0}, {0, 10}, {10, 10}, {10, 0}};
  RidgeGraph fresh;
  double max_dist = 0;
  ridge(square, &fresh, &max_dist);

  RidgeGraph reused;
  reused.resize(8);
  std::fill(reused.points.begin(), reused.points.end(), cv::Point2d(-1, -1));
  joinAll(&reused);  // stale edges from an earlier use
  const cv::Point2d* storage = reused.points.data();
  ridge(square, &reused, &max_dist);
  EXPECT_EQ(storage, reused.points.data());
  EXPECT_EQ(fresh.points, reused.points);
  EXPECT_EQ(fresh.adjacent, reused.adjacent);

  // A different node count replaces both arrays.
  RidgeGraph resized;
  resized.resize(3);
  joinAll(&resized);
  ridge(square, &resized, &max_dist);
  EXPECT_EQ(fresh.points, resized.points);
  EXPECT_EQ(fresh.adjacent, resized.adjacent);
}

TEST(FindRidgeFastTest, BisectionThatDoesNotSettleWarnsAndKeepsItsPoint) {
  // The reflex vertex 0's bisection runs into its own corner.
  const Points concave = {{8, -7}, {12, -19}, {4, -16}, {18, 16}};
  RidgeGraph g;
  double max_dist = -1;
  EXPECT_EQ(
      "***tav::BlendedMosaic::findRidgeFast(): Maximum number of iterations "
      "reached. Result may be inaccurate!\n",
      ridge(concave, &g, &max_dist));
  ASSERT_EQ(8u, g.size);
  EXPECT_TRUE(g.joined(0, 4));
  EXPECT_GT(max_dist, 0.0);
  expectSpanningTree(g);
}

TEST(FindRidgeFastTest, DegeneratePolygonsDoNotFail) {
  struct Case {
    const char* name;
    Points vertices;
  };
  const Case cases[] = {
      {"no vertices", {}},
      {"one vertex", {{3, 4}}},
      {"two vertices", {{0, 0}, {0, 10}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RidgeGraph g;
    double max_dist = -1;
    EXPECT_EQ("", ridge(c.vertices, &g, &max_dist));
    uint32_t n = static_cast<uint32_t>(c.vertices.size());
    ASSERT_EQ(2 * n, g.size);
    EXPECT_EQ(0.0, max_dist);
    // Each vertex keeps its own position and is joined to nothing else.
    for (uint32_t i = 0; i < n; ++i) {
      EXPECT_EQ(c.vertices[i], g.points[i]);
      EXPECT_EQ(c.vertices[i], g.points[n + i]);
      EXPECT_TRUE(g.joined(i, n + i));
    }
    EXPECT_EQ(static_cast<int>(n), edgeCount(g));
  }
}

TEST(FindRidgeFastTest, VertexWhoseBisectorMeetsNothingIsLeftOut) {
  // A repeated vertex makes a segment of zero length: the bisectors of its
  // two ends are undefined and meet nothing. The rest is a triangle.
  const Points with_repeat = {{0, 0}, {0, 10}, {0, 10}, {10, 0}};
  RidgeGraph g;
  double max_dist = -1;
  EXPECT_EQ("", ridge(with_repeat, &g, &max_dist));
  ASSERT_EQ(8u, g.size);
  for (uint32_t i : {1u, 2u}) {
    EXPECT_EQ(with_repeat[i], g.points[4 + i]);
    EXPECT_TRUE(g.joined(i, 4 + i));
    EXPECT_EQ(1, [&] {
      int links = 0;
      for (uint32_t j = 0; j < g.size; ++j) links += g.joined(4 + i, j);
      return links;
    }());
  }
  // Vertices 0 and 3 get ridge points near the triangle's incentre and are
  // joined through them.
  std::vector<bool> seen = reachable(g, 0);
  EXPECT_TRUE(seen[3]);
  EXPECT_NEAR(2.93, g.points[4].x, 0.05);
  EXPECT_NEAR(2.93, g.points[4].y, 0.05);
  EXPECT_GT(max_dist, 8.0);
  EXPECT_LT(max_dist, 8.6);
}

// Large overlaps place their ridge points on several threads: the graph, the
// largest distance and the warnings are those of one thread. The outline has
// wavy sides and reflex notches (bisections that do not settle) and enough
// vertices for the parallel placement.
TEST(FindRidgeFastTest, ManyVerticesGiveTheSameRidgeOnAnyThreadCount) {
  Points outline;
  const int n = 150;
  for (int i = 0; i < n; ++i) {
    const double a = 2 * CV_PI * i / n;
    const double r = i % 15 == 7 ? 40 : 100 + 6 * std::sin(9 * a);
    outline.emplace_back(r * std::cos(a), 0.6 * r * std::sin(a));
  }
  const int saved = omp_get_max_threads();
  omp_set_num_threads(1);
  RidgeGraph one;
  double oneMax = -1;
  const std::string oneSaid = ridge(outline, &one, &oneMax);
  ASSERT_EQ(2u * n, one.size);
  for (int threads : {2, 3}) {
    omp_set_num_threads(threads);
    RidgeGraph many;
    double manyMax = -1;
    EXPECT_EQ(oneSaid, ridge(outline, &many, &manyMax)) << threads;
    EXPECT_EQ(one.points, many.points) << threads;
    EXPECT_EQ(one.adjacent, many.adjacent) << threads;
    EXPECT_EQ(oneMax, manyMax) << threads;
  }
  omp_set_num_threads(saved);
  expectSpanningTree(one);
}

}  // namespace
}  // namespace tav
