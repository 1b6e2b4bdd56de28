/*
 * Tests the 2D polygon code: line coefficients and crossings of single segments, and how polygons
 * are built, copied, bounded and searched for their nearest edge. The crossing list from
 * polyCrossings is the shared input of polyWalkStart, polyIntersection, polyUnion and
 * polyIntersectionMap, and each of these is checked on one crossing list. Cases cover a proper
 * overlap, two crossings on one edge, crossings at vertices, collinear edges, disjoint polygons,
 * one polygon nested in the other and a single touching point. A failed consistency check ends the
 * process with status 1, which the tests check both by capturing the run and in a death test.
 */
#include "geom/polygon.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <stdexcept>
#include <string>
#include <vector>

#include "geom/poly_segment.h"
#include "sys/report.h"
#include "testing/fatal_capture.h"

namespace tav {
namespace {

using Points = std::vector<cv::Point2d>;

// Counter-clockwise from the origin, so segment 0 is the left edge, 1 the top, 2 the right edge
// running down from (10,10), and 3 the closing bottom edge.
const Points kSquare = {{0, 0}, {0, 10}, {10, 10}, {10, 0}};
// Overlaps kSquare in the square [5,10] x [5,10], giving exactly two crossings.
const Points kShiftedSquare = {{5, 5}, {5, 15}, {15, 15}, {15, 5}};
// Overlaps the square through its right edge only: both crossings lie on
// the square's segment 2, the second one before the first along the union
// walk.
const Points kBar = {{5, 2}, {5, 8}, {25, 8}, {25, 2}};

// ASSERT_EQ on the sizes returns from this helper only, so on a count mismatch the vertex loop is
// skipped and no out-of-range access happens; the tests pass a tolerance of 0 where vertices must
// come back unchanged.
void expectPoints(const Points& expected, const Points& actual,
                  double tolerance = 1e-12) {
  ASSERT_EQ(expected.size(), actual.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_NEAR(expected[i].x, actual[i].x, tolerance) << "vertex " << i;
    EXPECT_NEAR(expected[i].y, actual[i].y, tolerance) << "vertex " << i;
  }
}

// For the steep segment dx = 2 and dy = 8, so a = 1 and b = -dx/dy = -0.25, and c = -(x0 + b*y0) =
// -0.5 puts p0 on the line; len and (ux, uy) are the length and the unit direction from p0 to p1.
TEST(PolySegmentTest, LineCoefficientsPutOneOnTheDominantAxis) {
  PolySegment::Impl steep(cv::Point2d(1, 2), cv::Point2d(3, 10));
  EXPECT_EQ(1.0, steep.a);
  EXPECT_DOUBLE_EQ(-0.25, steep.b);
  EXPECT_DOUBLE_EQ(-(1 - 0.25 * 2), steep.c);
  EXPECT_DOUBLE_EQ(std::sqrt(68.0), steep.len);
  EXPECT_DOUBLE_EQ(2 / std::sqrt(68.0), steep.ux);
  EXPECT_DOUBLE_EQ(8 / std::sqrt(68.0), steep.uy);

  // Here |dx| = 4 beats |dy| = 2, so b = 1 and a = -dy/dx = 0.5, giving c = -(0.5*4 + 1) = -3.
  PolySegment::Impl flat(cv::Point2d(4, 1), cv::Point2d(0, 3));
  EXPECT_DOUBLE_EQ(0.5, flat.a);
  EXPECT_EQ(1.0, flat.b);
  EXPECT_DOUBLE_EQ(-(0.5 * 4 + 1), flat.c);

  // |dx| = |dy|: b is the one set to 1.
  PolySegment::Impl diagonal(cv::Point2d(0, 0), cv::Point2d(2, -2));
  EXPECT_EQ(1.0, diagonal.a);
  EXPECT_EQ(1.0, diagonal.b);
}

// Segment s0 runs along the x axis with length 10, so each expected t equals the crossing's x, the
// distance from p0; touching an end counts, and a collinear overlap yields its two ends clipped to
// s0, in order of t.
TEST(PolySegmentTest, IntersectCases) {
  struct Case {
    const char* name;
    cv::Point2d p0, p1, q0, q1;
    std::vector<std::pair<cv::Point2d, double>> expected;  // (pt, t)
  };
  const Case cases[] = {
      {"crossing", {0, 0}, {10, 0}, {4, -3}, {4, 3}, {{{4, 0}, 4}}},
      {"beyond the end", {0, 0}, {10, 0}, {12, -3}, {12, 3}, {}},
      {"behind the start", {0, 0}, {10, 0}, {-1, -3}, {-1, 3}, {}},
      {"other segment too short", {0, 0}, {10, 0}, {4, 1}, {4, 3}, {}},
      {"touching the end", {0, 0}, {10, 0}, {10, -3}, {10, 3}, {{{10, 0}, 10}}},
      {"touching the start", {0, 0}, {10, 0}, {0, 3}, {0, -3}, {{{0, 0}, 0}}},
      {"parallel", {0, 0}, {10, 0}, {0, 1}, {10, 1}, {}},
      {"collinear overlap",
       {0, 0},
       {10, 0},
       {3, 0},
       {7, 0},
       {{{3, 0}, 3}, {{7, 0}, 7}}},
      {"collinear, clipped to the segment",
       {0, 0},
       {10, 0},
       {-5, 0},
       {5, 0},
       {{{0, 0}, 0}, {{5, 0}, 5}}},
      {"collinear, disjoint", {0, 0}, {10, 0}, {12, 0}, {15, 0}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PolySegment s0(c.p0, c.p1);
    PolySegment s1(c.q0, c.q1);
    std::vector<PolyCrossing> result = s0.intersect(s1);
    ASSERT_EQ(c.expected.size(), result.size());
    for (size_t i = 0; i < result.size(); ++i) {
      EXPECT_NEAR(c.expected[i].first.x, result[i].pt.x, 1e-12);
      EXPECT_NEAR(c.expected[i].first.y, result[i].pt.y, 1e-12);
      EXPECT_NEAR(c.expected[i].second, result[i].t, 1e-12);
      // Bare segments belong to no polygon, so both segment indices stay -1.
      EXPECT_EQ(-1, result[i].seg0);
      EXPECT_EQ(-1, result[i].seg1);
    }
  }
}

// Near 1e9 the rounding error of the solved crossing exceeds the tolerance used in the on-line
// check, which prints both lines, both residuals and the tolerance and then exits.
TEST(PolySegmentTest, InconsistentIntersectionEndsTheRun) {
  // Far from the origin the computed crossing misses one line by more than
  // the line tolerance.
  const double o = 1e9;
  PolySegment::Impl s0(cv::Point2d(o + 0.1, o + 0.3),
                       cv::Point2d(o + 3.7, o + 1.9));
  PolySegment::Impl s1(cv::Point2d(o + 0.2, o + 2.9),
                       cv::Point2d(o + 3.3, o - 0.7));
  // captureRun runs the lambda and records whether it exited, the exit status and the printed
  // output, so the message text can be compared exactly.
  testing::CapturedRun run = testing::captureRun([&] { s0.intersect(s1); });
  EXPECT_TRUE(run.exited);
  EXPECT_EQ(1, run.status);
  EXPECT_EQ(
      "***tav::PolySegment::Impl::intersect(): Computed intersection does not "
      "lie on both of the intersecting lines!\n"
      "line0 -0.444444 1 -5.55556e+08\n"
      "line1 1 0.861111 -1.86111e+09\n"
      "dot0 1.19209e-07 dot1 4.76837e-07\n"
      "eps 2.22045e-16\n",
      run.out);
}

TEST(PolySegmentDeathTest, InconsistentIntersectionExitsWithStatusOne) {
  const double o = 1e9;
  PolySegment::Impl s0(cv::Point2d(o + 0.1, o + 0.3),
                       cv::Point2d(o + 3.7, o + 1.9));
  PolySegment::Impl s1(cv::Point2d(o + 0.2, o + 2.9),
                       cv::Point2d(o + 3.3, o - 0.7));
  // The same failure run in a child process; the empty pattern accepts any stderr, so only the
  // exit code 1 is checked.
  EXPECT_EXIT(s0.intersect(s1), ::testing::ExitedWithCode(1), "");
}

TEST(PolygonTest, ConstructionBuildsOneSegmentPerVertex) {
  Polygon empty;
  EXPECT_TRUE(empty.vertices().empty());
  EXPECT_TRUE(empty.segments().empty());

  Polygon square(kSquare);
  expectPoints(kSquare, square.vertices(), 0);
  ASSERT_EQ(4u, square.segments().size());
  // The closing segment runs from the last vertex back to the first, giving four segments for four
  // vertices.
  const PolySegment::Impl& closing = square.segments()[3];
  EXPECT_EQ(cv::Point2d(10, 0), closing.p0());
  EXPECT_EQ(cv::Point2d(0, 0), closing.p1());
}

TEST(PolygonTest, CopiesAreDeepAndMovesLeaveAnEmptyPolygon) {
  Polygon a(kSquare);
  Polygon b(a);
  b.setVertices(kBar);
  expectPoints(kSquare, a.vertices(), 0);
  expectPoints(kBar, b.vertices(), 0);

  // Self-assignment must not clear the data before copying it.
  a = a;  // self-assignment keeps the data
  expectPoints(kSquare, a.vertices(), 0);

  // Moving leaves the source with neither vertices nor segments.
  Polygon c(std::move(b));
  expectPoints(kBar, c.vertices(), 0);
  EXPECT_TRUE(b.empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_TRUE(b.segments().empty());

  // swap exchanges the segments together with the vertices.
  a.swap(c);
  expectPoints(kBar, a.vertices(), 0);
  expectPoints(kSquare, c.vertices(), 0);
  EXPECT_EQ(4u, c.segments().size());
}

TEST(PolygonTest, BoundingBox) {
  Polygon p({{3, -1}, {-2, 4}, {7, 5}});
  cv::Rect2d box = p.boundingBox();
  // min x = -2 and min y = -1; width 7 - (-2) = 9 and height 5 - (-1) = 6.
  EXPECT_EQ(cv::Rect2d(-2, -1, 9, 6), box);
  // With no vertices the box keeps its DBL_MAX start corner and zero size.
  EXPECT_EQ(cv::Rect2d(DBL_MAX, DBL_MAX, 0, 0), Polygon().boundingBox());
}

TEST(PolygonTest, NearestSegment) {
  Polygon square(kSquare);
  struct Case {
    cv::Point2d p;
    int index;
    double dist2;
  };
  // Distances are squared; ties keep the lowest index: at (13,14) segments 1 and 2 both reach
  // corner (10,10) at 9 + 16 = 25, and index 1 wins.
  const Case cases[] = {
      {{1, 5}, 0, 1},     // inside, near the left edge
      {{5, 12}, 1, 4},    // above the top edge
      {{13, 14}, 1, 25},  // beyond the top right corner: corner distance
      {{-3, -4}, 0, 25},  // behind segment 0's start; the first one wins
      {{5, 5}, 0, 25},    // centre: all equal, the first one wins
  };
  for (const Case& c : cases) {
    SegmentDistance d = square.nearestSegment(c.p);
    EXPECT_EQ(c.index, d.index) << c.p;
    EXPECT_DOUBLE_EQ(c.dist2, d.dist2) << c.p;
  }
  // An empty polygon reports index -1 and DBL_MAX.
  SegmentDistance none = Polygon().nearestSegment(cv::Point2d(0, 0));
  EXPECT_EQ(-1, none.index);
  EXPECT_EQ(DBL_MAX, none.dist2);
}

TEST(PolygonTest, TwoSquares) {
  Polygon a(kSquare);
  Polygon b(kShiftedSquare);
  // Crossings come in order along the first polygon: (5,10) on its top edge 5 units from (0,10),
  // then (10,5) on its right edge 5 units down from (10,10).
  std::vector<PolyCrossing> crossings = polyCrossings(a, b);
  ASSERT_EQ(2u, crossings.size());
  EXPECT_NEAR(5, crossings[0].pt.x, 1e-12);
  EXPECT_NEAR(10, crossings[0].pt.y, 1e-12);
  EXPECT_EQ(1, crossings[0].seg0);
  EXPECT_EQ(0, crossings[0].seg1);
  EXPECT_NEAR(5, crossings[0].t, 1e-12);
  EXPECT_NEAR(10, crossings[1].pt.x, 1e-12);
  EXPECT_NEAR(5, crossings[1].pt.y, 1e-12);
  EXPECT_EQ(2, crossings[1].seg0);
  EXPECT_EQ(3, crossings[1].seg1);
  EXPECT_NEAR(5, crossings[1].t, 1e-12);

  // The walk starts at crossing 0, and the intersection then follows the square from (5,10) to
  // (10,10) and (10,5) before closing along the shifted square.
  EXPECT_EQ(0, polyWalkStart(a, b, crossings));
  expectPoints({{5, 10}, {10, 10}, {10, 5}, {5, 5}},
               polyIntersection(a, b, crossings).vertices());
  // The union leaves the square at (5,10), goes round the shifted square's outer corners, rejoins
  // at (10,5) and follows the square back.
  expectPoints(
      {{5, 10}, {5, 15}, {15, 15}, {15, 5}, {10, 5}, {10, 0}, {0, 0}, {0, 10}},
      polyUnion(a, b, crossings).vertices());
  EXPECT_EQ((std::vector<int>{0, 2}), polyIntersectionMap(a, b, crossings));
  // Without a crossing list the crossings are computed inside, and the result again has one
  // segment per vertex.
  Polygon both = polyIntersection(a, b);
  expectPoints({{5, 10}, {10, 10}, {10, 5}, {5, 5}}, both.vertices());
  EXPECT_EQ(4u, both.segments().size());
}

TEST(PolygonTest, BothCrossingsOnOneSegmentInReverseOrder) {
  Polygon a(kSquare);
  Polygon b(kBar);
  // Both crossings lie on the square's right edge: (10,8) at t = 2 on the bar's top edge, then
  // (10,2) at t = 8 on its closing bottom edge.
  std::vector<PolyCrossing> crossings = polyCrossings(a, b);
  ASSERT_EQ(2u, crossings.size());
  EXPECT_EQ(2, crossings[0].seg0);
  EXPECT_EQ(1, crossings[0].seg1);
  EXPECT_EQ(2, crossings[1].seg0);
  EXPECT_EQ(3, crossings[1].seg1);

  expectPoints({{10, 8}, {10, 2}, {5, 2}, {5, 8}},
               polyIntersection(a, b, crossings).vertices());
  // The walk along the square from (10,2) back to (10,8) goes all the way
  // round it.
  expectPoints(
      {{10, 8}, {25, 8}, {25, 2}, {10, 2}, {10, 0}, {0, 0}, {0, 10}, {10, 10}},
      polyUnion(a, b, crossings).vertices());
  EXPECT_EQ((std::vector<int>{0, 1}), polyIntersectionMap(a, b, crossings));

  // The same with the roles exchanged: the square is now the second
  // polygon, whose walk goes round it, and the walk starts at crossing 1.
  std::vector<PolyCrossing> reverse = polyCrossings(b, a);
  ASSERT_EQ(2u, reverse.size());
  // With the bar first, its walk meets (10,2) on its bottom edge before (10,8), and the walk
  // begins at crossing 1.
  EXPECT_EQ(1, polyWalkStart(b, a, reverse));
  expectPoints({{10, 2}, {5, 2}, {5, 8}, {10, 8}},
               polyIntersection(b, a, reverse).vertices());
  expectPoints(
      {{10, 2}, {10, 0}, {0, 0}, {0, 10}, {10, 10}, {10, 8}, {25, 8}, {25, 2}},
      polyUnion(b, a, reverse).vertices());
  EXPECT_EQ((std::vector<int>{3, 0}), polyIntersectionMap(b, a, reverse));
}

TEST(PolygonTest, DisjointPolygonsReportEachOperation) {
  Polygon a(kSquare);
  Polygon b({{100, 100}, {100, 110}, {110, 110}, {110, 100}});
  std::vector<PolyCrossing> crossings = polyCrossings(a, b);
  EXPECT_TRUE(crossings.empty());

  // Each operation prints its own message and returns an empty result; the capture collects all
  // three in call order.
  testing::OutputCapture capture;
  Polygon i = polyIntersection(a, b, crossings);
  Polygon u = polyUnion(a, b, crossings);
  std::vector<int> map = polyIntersectionMap(a, b, crossings);
  std::string out = capture.take();
  EXPECT_TRUE(i.empty());
  EXPECT_TRUE(u.empty());
  EXPECT_TRUE(map.empty());
  EXPECT_EQ(
      "***tav::Polygon::Impl::polyIntersection(): Polygons do not intersect. "
      "Empty intersection.\n"
      "***tav::Polygon::Impl::polyUnion(): Polygons do not intersect. Union "
      "is undefined.\n"
      "***tav::Polygon::Impl::polyIntersectionMap(): Polygons do not "
      "intersect. Empty intersection.\n",
      out);

  // A polygon wholly inside the other does not cross it either.
  Polygon inner({{2, 2}, {2, 8}, {8, 8}, {8, 2}});
  EXPECT_TRUE(polyCrossings(a, inner).empty());
  // With an empty crossing list there is no place to start, shown as -1.
  EXPECT_EQ(-1, polyWalkStart(a, inner, {}));
}

TEST(PolygonTest, CrossingAtAVertexIsReportedOnceOnTheSegmentStartingThere) {
  Polygon a(kSquare);
  // B's first edge runs through the square's vertex (0,10), its second
  // through (10,10).
  Polygon b({{-5, 15}, {5, 5}, {15, 15}});
  // Each crossing at a square vertex is attributed to the square's segment that starts at that
  // vertex, (0,10) to segment 1 and (10,10) to segment 2, not also to the one ending there.
  std::vector<PolyCrossing> crossings = polyCrossings(a, b);
  ASSERT_EQ(2u, crossings.size());
  EXPECT_NEAR(0, crossings[0].pt.x, 1e-12);
  EXPECT_NEAR(10, crossings[0].pt.y, 1e-12);
  EXPECT_EQ(1, crossings[0].seg0);
  EXPECT_EQ(0, crossings[0].seg1);
  EXPECT_NEAR(10, crossings[1].pt.x, 1e-12);
  EXPECT_NEAR(10, crossings[1].pt.y, 1e-12);
  EXPECT_EQ(2, crossings[1].seg0);
  EXPECT_EQ(1, crossings[1].seg1);
}

TEST(PolygonTest, CollinearEdgesCrossAtTheEndsOfTheirOverlap) {
  Polygon a(kSquare);
  // B's top edge runs along the square's top edge from x = 3 to x = 7.
  Polygon b({{3, 5}, {3, 10}, {7, 10}, {7, 20}, {-5, 20}, {-5, 5}});
  std::vector<PolyCrossing> all = polyCrossings(a, b);
  std::vector<PolyCrossing> crossings;
  for (const PolyCrossing& x : all) {
    // Only crossings on the square's top edge are kept, the edge B's collinear edge runs along.
    if (x.seg0 == 1) crossings.push_back(x);
  }
  // Along the square's top edge: the overlap's start on the collinear pair,
  // its end on B's next edge, which starts there.
  ASSERT_EQ(2u, crossings.size());
  EXPECT_NEAR(3, crossings[0].pt.x, 1e-12);
  EXPECT_NEAR(10, crossings[0].pt.y, 1e-12);
  EXPECT_EQ(1, crossings[0].seg1);
  EXPECT_NEAR(3, crossings[0].t, 1e-12);
  EXPECT_NEAR(7, crossings[1].pt.x, 1e-12);
  EXPECT_NEAR(10, crossings[1].pt.y, 1e-12);
  EXPECT_EQ(2, crossings[1].seg1);
  EXPECT_NEAR(7, crossings[1].t, 1e-12);
}

TEST(PolygonTest, CrossingsDoNotDependOnScaleOrPosition) {
  const Points a = kSquare;
  // The bottom edge at y = 1e-7 lies just off the square's bottom edge, a case sensitive to any
  // absolute tolerance.
  const Points b = {{3, 1e-7}, {3, 12}, {12, 12}, {12, 1e-7}};
  std::vector<PolyCrossing> reference = polyCrossings(Polygon(a), Polygon(b));
  for (double scale : {1e-6, 1.0, 1e6}) {
    SCOPED_TRACE(scale);
    const cv::Point2d shift(-7000 * scale, 31 * scale);
    auto map = [&](const Points& in) {
      Points out;
      for (const cv::Point2d& p : in) out.push_back(p * scale + shift);
      return Polygon(out);
    };
    std::vector<PolyCrossing> moved = polyCrossings(map(a), map(b));
    ASSERT_EQ(reference.size(), moved.size());
    for (size_t i = 0; i < moved.size(); ++i) {
      EXPECT_EQ(reference[i].seg0, moved[i].seg0);
      EXPECT_EQ(reference[i].seg1, moved[i].seg1);
      // Segment indices must match exactly, while t scales with the coordinates and is compared
      // with a tolerance scaled by the same factor.
      EXPECT_NEAR(reference[i].t * scale, moved[i].t, 1e-9 * scale);
    }
  }
}

TEST(PolygonTest, SingleCrossingDoesNotBreakTheWalks) {
  // B touches the square's right edge with one vertex and lies outside.
  Polygon a(kSquare);
  // B's vertex (10,5) lies on the square's right edge, giving the only crossing.
  Polygon b({{10, 5}, {15, 10}, {20, 5}, {15, 0}});
  std::vector<PolyCrossing> crossings = polyCrossings(a, b);
  ASSERT_EQ(1u, crossings.size());
  EXPECT_EQ(0, polyWalkStart(a, b, crossings));
  Polygon i = polyIntersection(a, b, crossings);
  Polygon u = polyUnion(a, b, crossings);
  // With one crossing both walks return just that point rather than failing.
  EXPECT_EQ(1u, i.size());
  EXPECT_EQ(1u, u.size());
  EXPECT_EQ((std::vector<int>{1}), polyIntersectionMap(a, b, crossings));
}

}  // namespace
}  // namespace tav
