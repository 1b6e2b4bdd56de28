// The affine array: mesh layout, forward and inverted point search, outline,
// triangles, XML, refusal of bad sizes, and the bin index agreeing with a
// plain scan.
#include "warp/aff_array.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "testing/fatal_capture.h"

namespace tav {
namespace {

using ArrayImpl = AffArray::Impl<double>;

// Identity-mesh node values of an n x n array.
std::vector<double> gridNodes(int n) {
  std::vector<double> nodes;
  for (int r = 0; r <= n; ++r) {
    for (int c = 0; c <= n; ++c) {
      nodes.push_back(static_cast<double>(c) / n);
      nodes.push_back(static_cast<double>(r) / n);
    }
  }
  return nodes;
}

void setNode(std::vector<double>& nodes, int n, int r, int c, double x,
             double y) {
  nodes[2 * (r * (n + 1) + c)] = x;
  nodes[2 * (r * (n + 1) + c) + 1] = y;
}

// Triangle index of the located cell.
int locatedTriangle(const ArrayImpl& a, double x, double y) {
  int r = -1, c = -1, k = -1;
  EXPECT_TRUE(a.locate(x, y, r, c, k));
  return 2 * (r * a.size() + c) + k;
}

std::string xmlOf(const Warp& warp, int indent) {
  std::ostringstream os;
  warp.writeXML(os, indent);
  return os.str();
}

TEST(AffArrayTest, IdentityMeshIsIdentityBothWays) {
  AffArray a(1, Affine());
  EXPECT_EQ(a.getSize(), 1);
  EXPECT_EQ(a.getNodeValueCount(), 8);
  const double points[][2] = {{0.25, 0.5}, {0.9, 0.1}, {-3, 7}, {1e6, -2e5}};
  for (const auto& p : points) {
    double x, y;
    a.warpPoint(x, y, p[0], p[1]);
    EXPECT_DOUBLE_EQ(x, p[0]);
    EXPECT_DOUBLE_EQ(y, p[1]);
  }
  a.invert();
  for (const auto& p : points) {
    double x, y;
    a.warpPoint(x, y, p[0], p[1]);
    EXPECT_NEAR(x, p[0], 1e-9 * (1 + std::abs(p[0])));
    EXPECT_NEAR(y, p[1], 1e-9 * (1 + std::abs(p[1])));
  }
}

TEST(AffArrayTest, TrianglesFollowTheQuadrantSplit) {
  // n = 2: the diagonals form a diamond around the centre node.
  AffArray a(2, Affine());
  std::vector<WarpTriangle> triangles;
  a.impl().getTriangles(triangles);
  ASSERT_EQ(triangles.size(), 8u);
  // Expected node (u, v) of each vertex, triangles in index order.
  const double expected[8][3][2] = {
      // cell (0, 0): split (0,1)-(1,0)
      {{0.5, 0.5}, {0.5, 0}, {0, 0.5}},
      {{0, 0}, {0.5, 0}, {0, 0.5}},
      // cell (0, 1): split (0,1)-(1,2)
      {{0.5, 0}, {1, 0.5}, {0.5, 0.5}},
      {{0.5, 0}, {1, 0.5}, {1, 0}},
      // cell (1, 0): split (1,0)-(2,1)
      {{0, 0.5}, {0.5, 1}, {0, 1}},
      {{0, 0.5}, {0.5, 1}, {0.5, 0.5}},
      // cell (1, 1): split (1,2)-(2,1)
      {{1, 1}, {1, 0.5}, {0.5, 1}},
      {{0.5, 0.5}, {1, 0.5}, {0.5, 1}},
  };
  for (int t = 0; t < 8; ++t) {
    for (int i = 0; i < 3; ++i) {
      const WarpVertex& v = triangles[t].vertex[i];
      EXPECT_EQ(v.u, expected[t][i][0]) << t << " " << i;
      EXPECT_EQ(v.v, expected[t][i][1]) << t << " " << i;
      EXPECT_EQ(v.x, v.u);
      EXPECT_EQ(v.y, v.v);
      EXPECT_EQ(v.w, 1.0);
    }
  }
}

TEST(AffArrayTest, NeighbouringTrianglesAgreeOnSharedEdges) {
  std::vector<double> nodes = gridNodes(2);
  setNode(nodes, 2, 1, 1, 0.7, 0.35);
  AffArray a(2, nodes, Affine());
  const ArrayImpl& impl = a.impl();
  // Grid points on the edges through the centre node, with the two triangles
  // on either side.
  struct Edge {
    double u, v;
    int t1[3], t2[3];  // (r, c, k)
  };
  const Edge edges[] = {
      {0.5, 0.25, {0, 0, 0}, {0, 1, 0}},   // vertical edge above the centre
      {0.25, 0.5, {0, 0, 0}, {1, 0, 1}},   // horizontal edge left of it
      {0.75, 0.75, {1, 1, 0}, {1, 1, 1}},  // diagonal of cell (1, 1)
  };
  for (const Edge& e : edges) {
    double x1, y1, x2, y2;
    impl.transform(e.t1[0], e.t1[1], e.t1[2]).warpPoint(x1, y1, e.u, e.v);
    impl.transform(e.t2[0], e.t2[1], e.t2[2]).warpPoint(x2, y2, e.u, e.v);
    EXPECT_NEAR(x1, x2, 1e-12);
    EXPECT_NEAR(y1, y2, 1e-12);
  }
  // Every node maps to its world position.
  double x, y;
  a.warpPoint(x, y, 0.5, 0.5);
  EXPECT_NEAR(x, 0.7, 1e-12);
  EXPECT_NEAR(y, 0.35, 1e-12);
}

TEST(AffArrayTest, ForwardLocateClampsAndBreaksDiagonalTiesToTriangleZero) {
  // toGrid from a 200 x 100 image.
  const double toGridParams[6] = {1.0 / 200, 0, 0, 0, 1.0 / 100, 0};
  std::vector<double> nodes = gridNodes(2);
  setNode(nodes, 2, 0, 0, -0.1, 0.05);
  AffArray a(2, nodes, Affine(toGridParams));
  const ArrayImpl& impl = a.impl();
  struct Case {
    double gx, gy;
    int r, c, k;
  };
  const Case cases[] = {
      {-3, 0.2, 0, 0, 1},     // outside on the left: clamped to column 0
      {-0.2, 0.2, 0, 0, 1},   // -0.4 truncates to 0
      {0.25, 0.25, 0, 0, 0},  // on the diagonal of cell (0, 0): triangle 0
      {0.75, 0.25, 0, 1, 0},  // on the diagonal of cell (0, 1)
      {0.9, 0.1, 0, 1, 1},
      {5, 5, 1, 1, 0},  // far outside: border cell (1,
                        // 1)
      {0.6, 1.5, 1, 1, 0},
      {0.55, 0.6, 1, 1, 1},
      {0.4, 0.6, 1, 0, 1},
  };
  for (const Case& c : cases) {
    const double x = c.gx * 200, y = c.gy * 100;
    int r, col, k;
    ASSERT_TRUE(impl.locate(x, y, r, col, k));
    EXPECT_EQ(r, c.r) << c.gx << "," << c.gy;
    EXPECT_EQ(col, c.c) << c.gx << "," << c.gy;
    EXPECT_EQ(k, c.k) << c.gx << "," << c.gy;
    // warpPoint applies (extrapolates) the located triangle's transform.
    double wx, wy, tx, ty;
    a.warpPoint(wx, wy, x, y);
    impl.transform(r, col, k).warpPoint(tx, ty, x, y);
    EXPECT_EQ(wx, tx);
    EXPECT_EQ(wy, ty);
  }
}

TEST(AffArrayTest, InvertedLocatePasses) {
  // Pass 1: a point on the edge shared by both triangles of n = 1 goes to
  // the first in index order; a point inside triangle 1 goes there.
  AffArray a(1, Affine());
  a.invert();
  EXPECT_EQ(locatedTriangle(a.impl(), 0.5, 0.5), 0);
  EXPECT_EQ(locatedTriangle(a.impl(), 0.2, 0.2), 1);
  EXPECT_EQ(locatedTriangle(a.impl(), 0.8, 0.8), 0);

  // Pass 2: node (0, 0) moved inside, leaving a notch; (0.1, 0.1) lies in
  // both bounding boxes but in neither triangle. Triangle 1 is nearer by
  // edge function (0.6 against 0.8).
  std::vector<double> nodes = gridNodes(1);
  setNode(nodes, 1, 0, 0, 0.7, 0.7);
  AffArray notch(1, nodes, Affine());
  notch.invert();
  EXPECT_EQ(locatedTriangle(notch.impl(), 0.1, 0.1), 1);

  // Pass 3: far points go through the nearest boundary node.
  AffArray b(2, Affine());
  b.invert();
  struct Case {
    double x, y;
    int t;
  };
  const Case cases[] = {
      {5, -5, 3},    // nearest node (0, 2): triangle 1 of cell (0, 1)
      {-5, -5, 1},   // node (0, 0)
      {0.5, -9, 3},  // node (0, 1): triangle 1 of cell (0, 1)
      {-9, 0.5, 4},  // node (1, 0), r = n / 2: triangle 0 of cell (1, 0)
      {9, 0.5, 6},   // node (1, 2): triangle 0 of cell (1, 1)
      {-5, 9, 4},    // node (2, 0): triangle 0 of cell (1, 0)
      {9, 9, 6},     // node (2, 2)
  };
  for (const Case& c : cases) {
    EXPECT_EQ(locatedTriangle(b.impl(), c.x, c.y), c.t) << c.x << "," << c.y;
  }
}

TEST(AffArrayTest, InverseUndoesForwardInsideTheMesh) {
  std::vector<double> nodes = gridNodes(3);
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> jitter(-0.08, 0.08);
  for (double& v : nodes) v = 100 * (v + jitter(rng));
  const double toGridParams[6] = {1.0 / 640, 0, 0, 0, 1.0 / 480, 0};
  AffArray a(3, nodes, Affine(toGridParams));
  std::unique_ptr<Warp> inv = a.inverse();
  std::uniform_real_distribution<double> px(0, 639), py(0, 479);
  for (int i = 0; i < 200; ++i) {
    const double x = px(rng), y = py(rng);
    double wx, wy, bx, by;
    a.warpPoint(wx, wy, x, y);
    inv->warpPoint(bx, by, wx, wy);
    EXPECT_NEAR(bx, x, 1e-7);
    EXPECT_NEAR(by, y, 1e-7);
  }
}

TEST(AffArrayTest, OutlineWalksTheBoundaryNodes) {
  AffArray a(2, Affine());
  const std::vector<cv::Point2d> expected = {
      {0, 0}, {0, 0.5}, {0, 1}, {0.5, 1}, {1, 1}, {1, 0.5}, {1, 0}, {0.5, 0}};
  for (const cv::Size& size : {cv::Size(0, 0), cv::Size(4872, 3248)}) {
    EXPECT_EQ(a.outline(size).vertices(), expected);
  }
  a.invert();
  EXPECT_EQ(a.outline(cv::Size(10, 10)).vertices(), expected);
  EXPECT_EQ(AffArray(5, Affine()).outline(cv::Size()).size(), 20u);
}

TEST(AffArrayTest, WritesXml) {
  AffArray a(1, Affine());
  EXPECT_EQ(xmlOf(a, 0),
            "<affarray size=\"1\" toGrid=\"1 0 0 1 0\" >0 0 1 0 0 1 1 1 "
            "</affarray>\n");
  // toGrid at the stream's entry precision, a3 left out; nodes at 32.
  const double toGridParams[6] = {1.0 / 3, 0, 0, 5, 0.25, 0};
  std::vector<double> nodes = gridNodes(1);
  setNode(nodes, 1, 1, 1, 0.1, 1);
  AffArray b(1, nodes, Affine(toGridParams));
  std::ostringstream os;
  b.writeXML(os, 2);
  EXPECT_EQ(os.str(),
            "\t\t<affarray size=\"1\" toGrid=\"0.333333 0 0 0.25 0\" >0 0 1 0 "
            "0 1 0.10000000000000000555111512312578 1 </affarray>\n");
  EXPECT_EQ(os.precision(), 6);
}

TEST(AffArrayTest, RefusesSizesItCannotHold) {
  const std::string range = "; the size must lie between 1 and 32766.";
  const int sizes[] = {0, -1, 32767, std::numeric_limits<int>::max(),
                       std::numeric_limits<int>::min()};
  for (int n : sizes) {
    const std::string message =
        "***tav::AffArray::Impl::Impl(): Cannot build an affine array of "
        "size " +
        std::to_string(n) + range;
    try {
      AffArray a(n, Affine());
      FAIL() << n;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), message);
    }
    const double values[8] = {};
    try {
      AffArray a(n, values, Affine());
      FAIL() << n;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), message);
    }
  }
  try {
    AffArray a(1, std::vector<double>(7, 0.0), Affine());
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(),
                 "***tav::AffArray::AffArray(): An affine array of size 1 "
                 "needs 8 node values, not 7.");
  }
}

TEST(AffArrayTest, PlaceholderMapsNothing) {
  ArrayImpl empty;
  EXPECT_EQ(empty.size(), 0);
  EXPECT_EQ(empty.nodeValueCount(), 2);
  double x = 0, y = 0;
  empty.warpPoint(x, y, 1, 2);
  EXPECT_TRUE(std::isnan(x));
  EXPECT_TRUE(std::isnan(y));
  int r, c, k;
  EXPECT_FALSE(empty.locate(1, 2, r, c, k));
  empty.invert();
  empty.warpPoint(x, y, 1, 2);
  EXPECT_TRUE(std::isnan(x));
  std::vector<WarpTriangle> triangles;
  empty.getTriangles(triangles);
  EXPECT_TRUE(triangles.empty());
  EXPECT_TRUE(empty.outline(cv::Size(5, 5)).empty());
  empty.setIdentity();
  std::ostringstream os;
  empty.writeXML(os, 0);
  EXPECT_EQ(os.str(),
            "<affarray size=\"0\" toGrid=\"1 0 0 1 0\" >0 0 </affarray>\n");
}

TEST(AffArrayTest, NonFiniteValuesDoNotCrash) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> nodes = gridNodes(2);
  setNode(nodes, 2, 1, 1, nan, 0.5);
  setNode(nodes, 2, 0, 0, inf, -inf);
  AffArray a(2, nodes, Affine());
  const double queries[][2] = {
      {0.3, 0.3}, {nan, 0.1}, {inf, -inf}, {1e308, -1e308}, {-0.0, 2e9}};
  double x, y;
  for (const auto& q : queries) a.warpPoint(x, y, q[0], q[1]);
  testing::OutputCapture capture;
  a.invert();
  const std::string out = capture.take();
  EXPECT_NE(out.find("Cannot invert singular matrix!"), std::string::npos);
  for (const auto& q : queries) a.warpPoint(x, y, q[0], q[1]);
  a.outline(cv::Size(3, 3));

  const double nanGrid[6] = {nan, 0, 0, 0, inf, 0};
  AffArray b(2, Affine(nanGrid));
  for (const auto& q : queries) b.warpPoint(x, y, q[0], q[1]);
}

TEST(AffArrayTest, SetIdentityKeepsDirection) {
  std::vector<double> nodes = gridNodes(2);
  setNode(nodes, 2, 1, 1, 0.9, 0.2);
  AffArray a(2, nodes, Affine());
  a.invert();
  a.setIdentity();
  EXPECT_TRUE(a.impl().inverted());
  EXPECT_EQ(std::vector<double>(a.impl().nodes(), a.impl().nodes() + 18),
            gridNodes(2));
  double x, y;
  a.warpPoint(x, y, 0.5, 0.5);
  EXPECT_EQ(x, 0.5);
  EXPECT_EQ(y, 0.5);
}

// The bin index must return exactly what scanning every triangle returns,
// for tidy meshes, folded ones, and points on nodes, edges and far away.
TEST(AffArrayTest, IndexedInvertedLocateAgreesWithScan) {
  std::mt19937 rng(12345);
  for (int trial = 0; trial < 40; ++trial) {
    const int n = 1 + trial % 9;
    const double amount = trial < 20 ? 0.2 : 2.0;  // later meshes fold
    std::uniform_real_distribution<double> jitter(-amount / n, amount / n);
    std::vector<double> nodes = gridNodes(n);
    for (double& v : nodes) v = 50 * (v + jitter(rng));
    AffArray a(n, nodes, Affine());
    a.invert();
    const ArrayImpl& impl = a.impl();
    std::vector<cv::Point2d> queries;
    std::uniform_real_distribution<double> coord(-20, 70);
    for (int i = 0; i < 300; ++i) queries.emplace_back(coord(rng), coord(rng));
    // A dense lattice reaches the cells answered without a search, and their
    // borders.
    for (int i = 0; i <= 120; ++i) {
      for (int j = 0; j <= 120; ++j)
        queries.emplace_back(-5 + 0.5 * i, -5 + 0.5 * j);
    }
    for (size_t i = 0; i + 1 < nodes.size(); i += 2) {
      queries.emplace_back(nodes[i], nodes[i + 1]);
      if (i + 3 < nodes.size()) {
        queries.emplace_back((nodes[i] + nodes[i + 2]) / 2,
                             (nodes[i + 1] + nodes[i + 3]) / 2);
      }
    }
    for (const cv::Point2d& q : queries) {
      int r1, c1, k1, r2, c2, k2;
      ASSERT_TRUE(impl.locate(q.x, q.y, r1, c1, k1));
      ASSERT_TRUE(impl.locateByScan(q.x, q.y, r2, c2, k2));
      ASSERT_EQ(r1, r2) << "trial " << trial << " at " << q;
      ASSERT_EQ(c1, c2) << "trial " << trial << " at " << q;
      ASSERT_EQ(k1, k2) << "trial " << trial << " at " << q;
    }
  }
}

TEST(AffArrayTest, LookupIndexBuiltAtFirstUseIsSharedByCopiesOfTheNodes) {
  // The index is built at the first inverted search, by whichever thread
  // comes first, and copies of one set of nodes share it; a copy given new
  // nodes (setIdentity) searches an index of its own.
  std::vector<double> nodes = gridNodes(6);
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> jitter(-0.04, 0.04);
  for (double& v : nodes) v += jitter(rng);
  const AffArray forward(6, nodes, Affine());
  std::vector<cv::Point2d> queries;
  std::uniform_real_distribution<double> coord(-0.3, 1.3);
  for (int i = 0; i < 3000; ++i) queries.emplace_back(coord(rng), coord(rng));
  auto located = [&](const ArrayImpl& a) {
    std::vector<int> out;
    for (const cv::Point2d& q : queries)
      out.push_back(locatedTriangle(a, q.x, q.y));
    return out;
  };
  AffArray separate(6, nodes, Affine());
  separate.invert();
  const std::vector<int> expected = located(separate.impl());

  std::vector<std::vector<int>> results(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      ArrayImpl copy = forward.impl();
      copy.invert();
      results[t] = located(copy);
    });
  }
  for (std::thread& t : threads) t.join();
  for (const std::vector<int>& r : results) EXPECT_EQ(r, expected);

  ArrayImpl identity = forward.impl();
  identity.setIdentity();
  identity.invert();
  AffArray grid(6, gridNodes(6), Affine());
  grid.invert();
  EXPECT_EQ(located(identity), located(grid.impl()));
  EXPECT_NE(located(grid.impl()), expected);
  ArrayImpl again = forward.impl();
  again.invert();
  EXPECT_EQ(located(again), expected);
}

TEST(AffArrayTest, ConcurrentReadersSeeTheSameResults) {
  std::vector<double> nodes = gridNodes(6);
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> jitter(-0.03, 0.03);
  for (double& v : nodes) v += jitter(rng);
  AffArray a(6, nodes, Affine());
  a.invert();
  std::vector<cv::Point2d> queries;
  std::uniform_real_distribution<double> coord(-0.5, 1.5);
  for (int i = 0; i < 2000; ++i) queries.emplace_back(coord(rng), coord(rng));
  std::vector<cv::Point2d> serial;
  for (const cv::Point2d& q : queries) {
    double x, y;
    a.warpPoint(x, y, q.x, q.y);
    serial.emplace_back(x, y);
  }
  std::vector<std::vector<cv::Point2d>> results(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (const cv::Point2d& q : queries) {
        double x, y;
        a.warpPoint(x, y, q.x, q.y);
        results[t].emplace_back(x, y);
      }
      a.outline(cv::Size(1, 1));
      a.clone();
    });
  }
  for (std::thread& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r, serial);
}

}  // namespace
}  // namespace tav
