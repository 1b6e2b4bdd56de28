// The mesh lookup index: its bins and solid cells return what a brute-force
// search over every triangle returns, for tidy, folded and degenerate meshes,
// with points on nodes and edges, outside the mesh and not finite.
#include "warp/mesh_lookup_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>
#include <opencv2/core.hpp>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace tav {
namespace {

using Index = MeshLookupIndex<double>;
using Triangle = Index::Triangle;
using Node = Index::BoundaryNode;

struct Mesh {
  std::vector<Triangle> triangles;
  std::vector<Node> boundary;
};

// Edge function of the edge i -> j at (x, y), as the index's contract writes
// it.
double edge(const Triangle& t, int i, int j, double x, double y) {
  const double a = t.y[j] - t.y[i], b = t.x[j] - t.x[i];
  const double c = t.y[i] * (t.x[j] - t.x[i]) - t.x[i] * (t.y[j] - t.y[i]);
  return a * x - b * y + c;
}

// The three passes over every triangle, written from the contract; the
// orientation from the signed area.
int bruteForce(const Mesh& mesh, double x, double y) {
  const std::vector<Triangle>& ts = mesh.triangles;
  if (ts.empty()) return -1;
  int nearest = -1;
  double best = DBL_MAX;
  for (size_t t = 0; t < ts.size(); ++t) {
    const Triangle& tr = ts[t];
    const double x0 = std::min(tr.x[0], std::min(tr.x[1], tr.x[2]));
    const double x1 = std::max(tr.x[0], std::max(tr.x[1], tr.x[2]));
    const double y0 = std::min(tr.y[0], std::min(tr.y[1], tr.y[2]));
    const double y1 = std::max(tr.y[0], std::max(tr.y[1], tr.y[2]));
    if (!(x0 <= x && x <= x1 && y0 <= y && y <= y1)) continue;
    const double f[3] = {edge(tr, 0, 1, x, y), edge(tr, 1, 2, x, y),
                         edge(tr, 2, 0, x, y)};
    const double area = (tr.x[1] - tr.x[0]) * (tr.y[2] - tr.y[0]) -
                        (tr.x[2] - tr.x[0]) * (tr.y[1] - tr.y[0]);
    const bool clockwise = area < 0;
    bool in = true;
    for (double v : f) in = in && (clockwise ? v >= 0 : v <= 0);
    if (in) return static_cast<int>(t);
    const double d = std::min({std::abs(f[0]), std::abs(f[1]), std::abs(f[2])});
    if (d < best) best = d, nearest = static_cast<int>(t);
  }
  if (nearest >= 0) return nearest;
  int triangle = mesh.boundary.front().triangle;
  best = DBL_MAX;
  for (const Node& node : mesh.boundary) {
    const double dx = node.x - x, dy = node.y - y;
    if (dx * dx + dy * dy < best) {
      best = dx * dx + dy * dy;
      triangle = node.triangle;
    }
  }
  return triangle;
}

// An n x n grid of cells of size `side` with nodes moved by `jitter` (times
// the cell size), two triangles per cell split along one diagonal, and the
// boundary nodes clockwise from the top-left corner, each with a triangle of
// its cell.
Mesh gridMesh(int n, double side, double jitter, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> move(-jitter, jitter);
  std::vector<double> nx((n + 1) * (n + 1)), ny(nx.size());
  for (int r = 0; r <= n; ++r) {
    for (int c = 0; c <= n; ++c) {
      nx[r * (n + 1) + c] = side * (c + move(rng));
      ny[r * (n + 1) + c] = side * (r + move(rng));
    }
  }
  Mesh mesh;
  auto node = [&](int r, int c) { return r * (n + 1) + c; };
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c < n; ++c) {
      const int a = node(r, c), b = node(r, c + 1), d = node(r + 1, c),
                e = node(r + 1, c + 1);
      mesh.triangles.push_back({{nx[a], nx[b], nx[d]}, {ny[a], ny[b], ny[d]}});
      mesh.triangles.push_back({{nx[e], nx[b], nx[d]}, {ny[e], ny[b], ny[d]}});
    }
  }
  auto add = [&](int r, int c) {
    const int cr = std::min(r, n - 1), cc = std::min(c, n - 1);
    mesh.boundary.push_back(
        {nx[node(r, c)], ny[node(r, c)], 2 * (cr * n + cc)});
  };
  for (int c = 0; c <= n; ++c) add(0, c);
  for (int r = 1; r <= n; ++r) add(r, n);
  for (int c = n - 1; c >= 0; --c) add(n, c);
  for (int r = n - 1; r >= 1; --r) add(r, 0);
  return mesh;
}

// Every corner of every triangle, each with its triangle, as boundary nodes.
std::vector<Node> cornersAsNodes(const std::vector<Triangle>& triangles) {
  std::vector<Node> nodes;
  for (size_t t = 0; t < triangles.size(); ++t) {
    for (int i = 0; i < 3; ++i) {
      nodes.push_back(
          {triangles[t].x[i], triangles[t].y[i], static_cast<int>(t)});
    }
  }
  return nodes;
}

// The points worth asking about: corners, points along every edge (exactly
// on it where the arithmetic allows), a lattice over and around the mesh,
// random points, far points and non-finite ones.
std::vector<cv::Point2d> queriesFor(const Mesh& mesh, unsigned seed) {
  std::vector<cv::Point2d> q;
  double x0 = 0, y0 = 0, x1 = 1, y1 = 1;
  bool first = true;
  for (const Triangle& t : mesh.triangles) {
    for (int i = 0; i < 3; ++i) {
      if (!std::isfinite(t.x[i]) || !std::isfinite(t.y[i])) continue;
      if (first) x0 = x1 = t.x[i], y0 = y1 = t.y[i], first = false;
      x0 = std::min(x0, t.x[i]), x1 = std::max(x1, t.x[i]);
      y0 = std::min(y0, t.y[i]), y1 = std::max(y1, t.y[i]);
      const int j = (i + 1) % 3;
      for (double s : {0.0, 0.25, 0.5, 0.75}) {
        q.emplace_back(t.x[i] + s * (t.x[j] - t.x[i]),
                       t.y[i] + s * (t.y[j] - t.y[i]));
      }
    }
  }
  const double w = x1 - x0 + 1, h = y1 - y0 + 1;
  for (int i = 0; i <= 80; ++i) {
    for (int j = 0; j <= 80; ++j) {
      q.emplace_back(x0 - w / 4 + i * w * 1.5 / 80,
                     y0 - h / 4 + j * h * 1.5 / 80);
    }
  }
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> ux(x0 - w, x1 + w), uy(y0 - h, y1 + h);
  for (int i = 0; i < 500; ++i) q.emplace_back(ux(rng), uy(rng));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const cv::Point2d odd[] = {
      {1e300, -1e300}, {-1e9, 3}, {nan, 0},     {0, nan},
      {nan, nan},      {inf, 0},  {-inf, -inf}, {std::nextafter(x0, -inf), y0}};
  q.insert(q.end(), std::begin(odd), std::end(odd));
  return q;
}

struct Case {
  std::string name;
  std::function<Mesh()> make;
};

const Case kCases[] = {
    {"one triangle",
     [] {
       Mesh m;
       m.triangles = {{{0, 4, 0}, {0, 0, 4}}};
       m.boundary = cornersAsNodes(m.triangles);
       return m;
     }},
    {"unit square, both orientations",
     [] {
       Mesh m;
       m.triangles = {{{0, 4, 0}, {0, 0, 4}}, {{4, 0, 4}, {4, 4, 0}}};
       m.boundary = cornersAsNodes(m.triangles);
       return m;
     }},
    {"tidy grid", [] { return gridMesh(6, 10, 0.1, 1); }},
    {"tidy grid, far from the origin",
     [] {
       Mesh m = gridMesh(5, 1e-3, 0.2, 2);
       for (Triangle& t : m.triangles) {
         for (double& x : t.x) x += 4e5;
       }
       for (Node& n : m.boundary) n.x += 4e5;
       return m;
     }},
    {"folded grid", [] { return gridMesh(5, 10, 1.5, 3); }},
    {"grid folded onto itself", [] { return gridMesh(4, 1, 4, 4); }},
    {"degenerate triangles, duplicates",
     [] {
       Mesh m;
       m.triangles = {
           {{2, 2, 2}, {2, 2, 2}},  // one point
           {{0, 2, 4}, {0, 2, 4}},  // collinear
           {{0, 4, 4}, {0, 0, 4}},  // a real triangle
           {{0, 4, 4}, {0, 0, 4}},  // the same again: never chosen first
           {{0, 0, 0}, {0, 4, 8}},  // on a line x = 0
           {{1, 1, 3}, {3, 3, 3}},  // two corners in one place
       };
       m.boundary = cornersAsNodes(m.triangles);
       return m;
     }},
    {"boxes overlapping too much for bins",
     [] {
       Mesh m;
       for (int i = 0; i < 40; ++i) {
         m.triangles.push_back({{0, 100, 100 - i * 0.5}, {0, 100, i * 0.5}});
       }
       m.boundary = cornersAsNodes(m.triangles);
       return m;
     }},
    // Enough boundary nodes for the nearest-node grid (pass 3), with exact
    // ties between nodes and repeated nodes of different triangles.
    {"regular grid, many boundary nodes",
     [] { return gridMesh(16, 10, 0, 6); }},
    {"folded grid, many boundary nodes",
     [] { return gridMesh(12, 10, 1.5, 8); }},
    {"every corner a boundary node, repeated",
     [] {
       Mesh m = gridMesh(6, 10, 0, 9);
       m.boundary = cornersAsNodes(m.triangles);
       return m;
     }},
    {"boundary nodes on one line",
     [] {
       Mesh m;
       for (int i = 0; i < 30; ++i) {
         m.triangles.push_back({{i * 1.0, i + 1.0, i + 0.5}, {0, 0, 0}});
       }
       m.boundary = cornersAsNodes(m.triangles);
       return m;
     }},
    {"a corner not finite",
     [] {
       Mesh m = gridMesh(3, 1, 0.1, 5);
       m.triangles[4].x[1] = std::numeric_limits<double>::quiet_NaN();
       m.triangles[7].y[2] = std::numeric_limits<double>::infinity();
       return m;
     }},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class MeshLookupIndexTest : public ::testing::TestWithParam<Case> {};

TEST_P(MeshLookupIndexTest, AgreesWithBruteForce) {
  const Mesh mesh = GetParam().make();
  const Index index(mesh.triangles, mesh.boundary);
  EXPECT_EQ(index.triangleCount(), static_cast<int>(mesh.triangles.size()));
  for (const cv::Point2d& p : queriesFor(mesh, 7)) {
    const int expected = bruteForce(mesh, p.x, p.y);
    ASSERT_EQ(index.find(p.x, p.y), expected) << p;
    ASSERT_EQ(index.findByScan(p.x, p.y), expected) << p;
    const int solid = index.solidTriangle(p.x, p.y);
    if (solid >= 0) {
      ASSERT_EQ(solid, expected) << p;
    }
  }
}

// A row search gives find()'s triangle at every column: rows through the
// query points (one column lands on the point), with offsets that put the
// columns on and between whole numbers.
// Row skips for the test. leftOfFirstCorner: the points lie at least 5
// left of the triangle's first corner. boundaryOnly: the triangle is one of
// a boundary node, wherever the points lie; a skip then needs the search's
// every candidate in pass 2 to be one as well.
struct SkipContext {
  const Mesh* mesh;
  std::vector<char> boundary;  // per triangle
};

bool leftOfFirstCorner(const void* context, int t, double /*x0*/, double x1,
                       double /*y*/) {
  const SkipContext& c = *static_cast<const SkipContext*>(context);
  return x1 < c.mesh->triangles[t].x[0] - 5;
}

bool boundaryOnly(const void* context, int t, double, double, double) {
  return static_cast<const SkipContext*>(context)->boundary[t] != 0;
}

TEST_P(MeshLookupIndexTest, RowsAgreeWithBruteForce) {
  const Mesh mesh = GetParam().make();
  SkipContext context{&mesh, std::vector<char>(mesh.triangles.size(), 0)};
  for (const Node& node : mesh.boundary) context.boundary[node.triangle] = 1;
  int skipped = 0;
  const Index index(mesh.triangles, mesh.boundary);
  const std::vector<cv::Point2d> queries = queriesFor(mesh, 13);
  int out[Index::kRowCount];
  for (size_t q = 0; q < queries.size(); q += 5) {
    const cv::Point2d& p = queries[q];
    const int count =
        q % 3 == 0 ? Index::kRowCount : 1 + static_cast<int>(q % 70);
    const int c0 = static_cast<int>(q % 50) - 20;
    const int hit = static_cast<int>(q % count);
    const double ox = static_cast<double>(c0 + hit) - p.x;
    index.findRow(p.y, c0, ox, count, out);
    for (int i = 0; i < count; ++i) {
      const double x = static_cast<double>(c0 + i) - ox;
      ASSERT_EQ(out[i], bruteForce(mesh, x, p.y))
          << p << " column " << i << " of " << count;
    }
    // With a skip, a column gets -1 only where the triangle the search
    // picks passes it there, and its own triangle otherwise.
    for (const auto test : {&leftOfFirstCorner, &boundaryOnly}) {
      const Index::RowSkip skip{test, &context};
      index.findRow(p.y, c0, ox, count, out, &skip);
      for (int i = 0; i < count; ++i) {
        const double x = static_cast<double>(c0 + i) - ox;
        const int expected = bruteForce(mesh, x, p.y);
        if (out[i] == -1) {
          skipped++;
          ASSERT_TRUE(test(&context, expected, x, x, p.y))
              << p << " column " << i << " of " << count;
        } else {
          ASSERT_EQ(out[i], expected)
              << p << " column " << i << " of " << count;
        }
      }
    }
  }
  // Rows through a mesh leave stretches outside it to passes 2 and 3.
  if (GetParam().name == "tidy grid") {
    EXPECT_GT(skipped, 100);
  }
}

TEST_P(MeshLookupIndexTest, CopiesAndConcurrentReadersAgree) {
  const Mesh mesh = GetParam().make();
  const Index index(mesh.triangles, mesh.boundary);
  const std::vector<cv::Point2d> queries = queriesFor(mesh, 11);
  // Four threads start on a fresh index, so they race to build its solid
  // cells; a copy shares them.
  std::vector<std::vector<int>> results(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      const Index copy = index;
      for (const cv::Point2d& p : queries) {
        results[t].push_back((t % 2 ? copy : index).find(p.x, p.y));
      }
    });
  }
  for (std::thread& t : threads) t.join();
  std::vector<int> serial;
  for (const cv::Point2d& p : queries) {
    serial.push_back(bruteForce(mesh, p.x, p.y));
  }
  for (const std::vector<int>& r : results) EXPECT_EQ(r, serial);
}

INSTANTIATE_TEST_SUITE_P(Meshes, MeshLookupIndexTest,
                         ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string name;
                           for (char c : info.param.name) {
                             if (std::isalnum(static_cast<unsigned char>(c)))
                               name += c;
                           }
                           return name;
                         });

// On a tidy mesh the solid cells answer most points inside it without a
// search, and none outside the bins' box.
TEST(MeshLookupIndex, SolidCellsCoverATidyMesh) {
  const Mesh mesh = gridMesh(8, 1, 0.1, 9);
  const Index index(mesh.triangles, mesh.boundary);
  int solid = 0, total = 0;
  for (int i = 0; i < 100; ++i) {
    for (int j = 0; j < 100; ++j) {
      const double x = 1 + 6 * (i + 0.5) / 100, y = 1 + 6 * (j + 0.5) / 100;
      solid += index.solidTriangle(x, y) >= 0;
      ++total;
    }
  }
  EXPECT_GT(solid, total * 3 / 4);
  EXPECT_EQ(index.solidTriangle(-5, 4), -1);

  // Turned by 45 degrees, the mesh leaves the corners of the bins' box out
  // of every triangle's box; the cells there take their nearest boundary
  // node's triangle (pass 3) without a search, and agree with it.
  Mesh turned = mesh;
  const auto turn = [](double& x, double& y) {
    const double tx = (x - y) * std::sqrt(0.5), ty = (x + y) * std::sqrt(0.5);
    x = tx, y = ty;
  };
  for (Triangle& t : turned.triangles) {
    for (int i = 0; i < 3; ++i) turn(t.x[i], t.y[i]);
  }
  for (Node& n : turned.boundary) turn(n.x, n.y);
  const Index turnedIndex(turned.triangles, turned.boundary);
  int corner = 0, cornerSolid = 0;
  for (int i = 0; i < 100; ++i) {
    for (int j = 0; j < 100; ++j) {
      // The bins' box spans about -6 .. 6 in x and 0 .. 12 in y.
      const double x = -5.7 + 11.4 * (i + 0.5) / 100;
      const double y = 0.3 + 11.4 * (j + 0.5) / 100;
      if (std::abs(x) + std::abs(y - 6) < 7) continue;  // near the mesh
      ++corner;
      const int t = turnedIndex.solidTriangle(x, y);
      if (t < 0) continue;
      ++cornerSolid;
      ASSERT_EQ(t, bruteForce(turned, x, y)) << x << " " << y;
    }
  }
  EXPECT_GT(cornerSolid, corner * 3 / 4);
  EXPECT_EQ(index.solidTriangle(4, 1e9), -1);
  EXPECT_EQ(index.solidTriangle(std::nan(""), 4), -1);
}

// Points halfway between two neighbouring boundary nodes on a line: the
// tie goes to the node listed first, here the right one, also where the two
// nodes fall in different cells of the nearest-node grid.
TEST(MeshLookupIndex, NearestNodeTiesGoToTheNodeListedFirst) {
  Mesh mesh;
  for (int i = 0; i < 100; ++i) {
    const double x = 99 - i;
    mesh.triangles.push_back({{x, x, x}, {0, 0, 0}});
    mesh.boundary.push_back({x, 0, i});
  }
  const Index index(mesh.triangles, mesh.boundary);
  for (int k = 0; k < 99; ++k) {
    for (double y : {3.0, 0.0, -2.5}) {
      const double x = k + 0.5;
      ASSERT_EQ(index.find(x, y), 98 - k) << x << ", " << y;
      ASSERT_EQ(index.find(x, y), bruteForce(mesh, x, y));
    }
  }
}

TEST(MeshLookupIndex, EmptyIndexFindsNothing) {
  const Index empty;
  EXPECT_EQ(empty.triangleCount(), 0);
  EXPECT_EQ(empty.find(0, 0), -1);
  EXPECT_EQ(empty.findByScan(1, 2), -1);
  EXPECT_EQ(empty.solidTriangle(0, 0), -1);
  const Index none({}, {});
  EXPECT_EQ(none.find(0, 0), -1);
}

}  // namespace
}  // namespace tav
