#include "mosaic/blended_mosaic.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <string>
#include <vector>

#include "blend/multi_res_spline.h"
#include "imgwarp/image_warper.h"
#include "mosaic/find_ridge_fast.h"
#include "mosaic/merge_order.h"
#include "mosaic/seam_mask.h"
#include "mosaic/seam_window.h"
#include "sys/report.h"
#include "testing/fatal_capture.h"
#include "warp/aff_array.h"
#include "warp/affine.h"

namespace tav {
namespace {

const char kNoIntersection[] =
    "***tav::BlendedMosaic::blend(): Images do not intersect, nothing to "
    "blend!\n";
const char kNoUnion[] =
    "***tav::Polygon::Impl::polyUnion(): Polygons do not intersect. Union is "
    "undefined.\n";

Affine translation(double dx, double dy) {
  const double a[6] = {1, 0, dx, 0, 1, dy};
  return Affine(a);
}

// The outline of a w x h image placed at (x, y), corners in outline order.
Polygon box(double x, double y, double w, double h) {
  return Polygon({{x, y}, {x, y + h}, {x + w, y + h}, {x + w, y}});
}

cv::Mat filled(int rows, int cols, int type, double value) {
  return cv::Mat(rows, cols, type, cv::Scalar::all(value));
}

// Builds with stdout captured into *out.
cv::Mat build(const std::vector<cv::Mat>& images,
              const std::vector<const Warp*>& warps, std::string* out) {
  testing::OutputCapture capture;
  cv::Mat mosaic = BlendedMosaic().buildMosaic(
      images, warps, static_cast<uint32_t>(images.size()));
  *out = capture.take();
  return mosaic;
}

// Two 11 x 11 cameras at (0, 0) and (5, 5): the overlap is the square from
// (5, 5) to (10, 10), its ridge the centre (7.5, 7.5), maxDist 6.25, so the
// window is (4, 4, 9, 9) with one level: a hard cut along the seam (5, 10) -
// (8, 8) - (10, 5), camera 1 beyond it (x + y > 15), camera 0 before it and
// on the seam's pixels.
int twoSquaresExpected(int x, int y) {
  const bool in0 = x <= 10 && y <= 10, in1 = x >= 5 && y >= 5;
  const bool seam = x + y == 16 && x >= 7 && x <= 9;  // drawn from (8, 8)
  if (in0 && in1) return x + y > 15 && !seam ? 200 : 50;
  if (in0) return 50;
  if (in1) return 200;
  return 0;
}

TEST(BlendedMosaic, TwoSquaresGeometry) {
  const Polygon q = box(0, 0, 10, 10), p = box(5, 5, 10, 10);
  const std::vector<PolyCrossing> crossings = polyCrossings(q, p);
  ASSERT_EQ(crossings.size(), 2u);
  EXPECT_EQ(crossings[0].pt, cv::Point2d(5, 10));
  EXPECT_EQ(crossings[1].pt, cv::Point2d(10, 5));
  const Polygon overlap = polyIntersection(q, p, crossings);
  RidgeGraph ridge;
  double max_dist = 0;
  findRidgeFast(overlap, ridge, max_dist);
  EXPECT_DOUBLE_EQ(max_dist, 6.25);
  MultiResSpline_Impl spline;
  const SeamWindow w = seamWindow(overlap, max_dist, cv::Size(16, 16), spline);
  EXPECT_EQ(w.rect, cv::Rect(4, 4, 9, 9));
  EXPECT_EQ(w.levels, 1u);

  // The seam mask: camera 1 (255) beyond the seam and outside camera 0.
  cv::Mat union_mask = cv::Mat::zeros(16, 16, CV_8UC1);
  cv::Mat new_mask = cv::Mat::zeros(16, 16, CV_8UC1);
  union_mask(cv::Rect(0, 0, 11, 11)).setTo(255);
  new_mask(cv::Rect(5, 5, 11, 11)).setTo(255);
  const cv::Mat mask = seamMask(q, p, crossings, ridge, w.rect,
                                union_mask(w.rect), new_mask(w.rect));
  ASSERT_EQ(mask.size(), cv::Size(9, 9));
  ASSERT_EQ(mask.type(), CV_8UC1);
  for (int r = 0; r < 9; r++)
    for (int c = 0; c < 9; c++)
      EXPECT_EQ(mask.at<uint8_t>(r, c),
                twoSquaresExpected(c + 4, r + 4) == 200 ? 255 : 0)
          << c + 4 << "," << r + 4;
}

TEST(BlendedMosaic, TwoSquaresInEveryDepthAndChannelCount) {
  const Affine w0 = translation(0, 0), w1 = translation(5, 5);
  for (int type : {CV_8UC1, CV_8UC3, CV_8UC4, CV_16UC1, CV_16UC4, CV_32FC1,
                   CV_32FC3, CV_64FC1, CV_64FC2}) {
    std::string out;
    const cv::Mat mosaic =
        build({filled(11, 11, type, 50), filled(11, 11, type, 200)}, {&w0, &w1},
              &out);
    EXPECT_EQ(out, "");
    ASSERT_EQ(mosaic.type(), type);
    ASSERT_EQ(mosaic.size(), cv::Size(16, 16));
    cv::Mat values;
    mosaic.convertTo(values, CV_64F);
    for (int r = 0; r < 16; r++)
      for (int c = 0; c < 16; c++)
        for (int k = 0; k < mosaic.channels(); k++)
          ASSERT_EQ(values.ptr<double>(r)[c * mosaic.channels() + k],
                    twoSquaresExpected(c, r))
              << "type " << type << " at " << c << "," << r << " ch " << k;
  }
}

TEST(BlendedMosaic, OneCameraEqualsThePlainBuilder) {
  cv::Mat image(37, 53, CV_8UC1);
  cv::randu(image, 0, 256);
  const double a[6] = {0.9, 0.3, 12.25, -0.25, 1.1, -7.5};
  const Affine warp(a);
  std::string out;
  const cv::Mat blended = build({image}, {&warp}, &out);
  const cv::Mat plain = MosaicBuilder().buildMosaic({image}, {&warp}, 1);
  EXPECT_EQ(out, "");
  ASSERT_EQ(blended.size(), plain.size());
  EXPECT_EQ(cv::norm(blended, plain, cv::NORM_INF), 0);
}

TEST(BlendedMosaic, MergeOrderIsBreadthFirstAndKeepsUnreachedCameras) {
  // 0 overlaps 2, 2 overlaps 1 and 4; 3 lies inside 0 (no crossing); 5 has no
  // pixels; 6 is far away and overlaps 7.
  const std::vector<Polygon> outlines = {
      box(0, 0, 10, 10),   box(25, 0, 10, 10), box(8, 2, 20, 5),
      box(2, 2, 3, 3),     box(12, 4, 4, 20),  Polygon(),
      box(100, 0, 10, 10), box(105, 5, 10, 10)};
  EXPECT_EQ(mergeOrder(outlines), (std::vector<uint32_t>{0, 2, 1, 4, 3, 6, 7}));
  // Camera 0 without pixels: the search starts at the next camera.
  std::vector<Polygon> no_first = outlines;
  no_first[0] = Polygon();
  EXPECT_EQ(mergeOrder(no_first), (std::vector<uint32_t>{1, 2, 4, 3, 6, 7}));
}

TEST(BlendedMosaic, MergeIntoUnionAppendsOrJoins) {
  std::vector<Polygon> unions = {box(0, 0, 10, 10)};
  testing::OutputCapture capture;
  mergeIntoUnion(unions, box(20, 0, 10, 10));  // apart: appended
  EXPECT_EQ(capture.take(), kNoUnion);
  ASSERT_EQ(unions.size(), 2u);

  mergeIntoUnion(unions, box(5, 2, 20, 6));  // bridges both
  EXPECT_EQ(capture.take(), "");
  EXPECT_EQ(unions.size(), 1u);

  // An outline crossing one union outline replaces it by their union.
  unions = {box(0, 0, 10, 10)};
  mergeIntoUnion(unions, box(8, 1, 10, 10));
  ASSERT_EQ(unions.size(), 1u);
  EXPECT_EQ(unions[0].vertices(), (std::vector<cv::Point2d>{{8, 10},
                                                            {8, 11},
                                                            {18, 11},
                                                            {18, 1},
                                                            {10, 1},
                                                            {10, 0},
                                                            {0, 0},
                                                            {0, 10}}));
}

TEST(BlendedMosaic, CameraInsideTheUnionOnlyFillsGaps) {
  // Cameras 0 and 1 side by side; camera 2 crosses both but lies inside
  // their union when its turn comes.
  const Affine w0 = translation(0, 0), w1 = translation(8, 1),
               w2 = translation(4, 2);
  std::string out;
  const cv::Mat mosaic =
      build({filled(11, 11, CV_8UC1, 50), filled(11, 11, CV_8UC1, 100),
             filled(7, 9, CV_8UC1, 250)},
            {&w0, &w1, &w2}, &out);
  EXPECT_EQ(out, std::string(kNoIntersection) + kNoUnion);
  ASSERT_EQ(mosaic.size(), cv::Size(19, 12));
  for (int r = 0; r < 12; r++)
    for (int c = 0; c < 19; c++) EXPECT_NE(mosaic.at<uint8_t>(r, c), 250);
}

TEST(BlendedMosaic, UnconnectedAndEmptyCamerasDoNotStopTheMerge) {
  const Affine w0 = translation(0, 0), w1 = translation(3, 3),
               w2 = translation(20, 0), w3 = translation(6, 0);
  const cv::Mat a = filled(11, 11, CV_8UC1, 50),
                b = filled(11, 11, CV_8UC1, 90);
  std::string out;
  // Camera 1 has no image; camera 2 overlaps nobody; camera 3 overlaps 0.
  const cv::Mat mosaic =
      build({a, cv::Mat(), b, a}, {&w0, &w1, &w2, &w3}, &out);
  EXPECT_EQ(out, std::string(kNoIntersection) + kNoUnion);
  ASSERT_EQ(mosaic.size(), cv::Size(31, 11));
  EXPECT_EQ(mosaic.at<uint8_t>(5, 25), 90);  // camera 2 placed
  EXPECT_EQ(mosaic.at<uint8_t>(5, 2), 50);
  EXPECT_EQ(mosaic.at<uint8_t>(5, 15), 50);  // camera 3
  EXPECT_EQ(mosaic.at<uint8_t>(5, 18), 0);   // nobody

  // Camera 0 without an image: the mosaic keeps its type, the others merge.
  const cv::Mat rest = build({cv::Mat(), a, b}, {&w0, &w3, &w1}, &out);
  EXPECT_EQ(out, "");
  ASSERT_EQ(rest.type(), CV_8UC1);
  // The empty camera's unit outline still counts for the canvas: origin
  // (-1, -1).
  ASSERT_EQ(rest.size(), cv::Size(18, 15));
  EXPECT_EQ(rest.at<uint8_t>(1, 1), 0);
  EXPECT_EQ(rest.at<uint8_t>(1, 8), 50);
  EXPECT_EQ(rest.at<uint8_t>(12, 5), 90);

  // No camera has pixels: a zero canvas.
  const cv::Mat none = build({cv::Mat(), cv::Mat()}, {&w0, &w2}, &out);
  ASSERT_FALSE(none.empty());
  EXPECT_EQ(cv::countNonZero(none), 0);
}

// A smooth scene seen by two cameras with different gains, overlapping in a
// 40-pixel band: the multi-level blend leaves no step at the seam.
struct GainScene {
  Affine w0 = translation(0, 0), w1 = translation(80, 6);
  cv::Mat i0, i1;
  GainScene() : i0(100, 120, CV_8UC1), i1(100, 120, CV_8UC1) {
    for (int r = 0; r < 100; r++)
      for (int c = 0; c < 120; c++) {
        i0.at<uint8_t>(r, c) =
            cv::saturate_cast<uint8_t>(60 + 0.3 * c + 0.2 * r);
        i1.at<uint8_t>(r, c) = cv::saturate_cast<uint8_t>(
            1.4 * (60 + 0.3 * (c + 80) + 0.2 * (r + 6)));
      }
  }
};

// Largest difference of horizontally adjacent pixels in rows 10..90, x in
// [60, 140) (the overlap and its surroundings).
int largestStep(const cv::Mat& m) {
  int largest = 0;
  for (int r = 10; r < 90; r++)
    for (int c = 60; c < 139; c++)
      largest = std::max(
          largest, std::abs(m.at<uint8_t>(r, c + 1) - m.at<uint8_t>(r, c)));
  return largest;
}

TEST(BlendedMosaic, BlendingRemovesTheStepAndIgnoresTheThreadCount) {
  GainScene scene;
  const std::vector<const Warp*> warps = {&scene.w0, &scene.w1};
  const cv::Mat plain =
      MosaicBuilder().buildMosaic({scene.i0, scene.i1}, warps, 2);
  EXPECT_GT(largestStep(plain), 25);

  const int saved = omp_get_max_threads();
  cv::Mat first;
  for (int threads : {1, 3}) {
    omp_set_num_threads(threads);
    std::string out;
    const cv::Mat blended = build({scene.i0, scene.i1}, warps, &out);
    EXPECT_EQ(out, "");
    EXPECT_LT(largestStep(blended), 10) << threads << " threads";
    if (first.empty())
      first = blended;
    else
      EXPECT_EQ(cv::norm(first, blended, cv::NORM_INF), 0);
  }
  omp_set_num_threads(saved);
}

// The merge written out step by step over the whole canvas, as the simplest
// reading of the method: canvas-size scratch images cleared for every
// camera, gap fills over the whole canvas, blends through canvas views.
// BlendedMosaic keeps the working images to the regions that change and must
// give the same pixels.
cv::Mat referenceMerge(const std::vector<cv::Mat>& images,
                       const std::vector<const Warp*>& warps) {
  const uint32_t count = static_cast<uint32_t>(images.size());
  const auto warper = warps[0]->impl().getImageWarper();
  MultiResSpline_Impl spline;
  std::vector<Polygon> outlines(count), merging(count);
  std::vector<cv::Rect> bounds(count);
  for (uint32_t i = 0; i < count; i++) {
    outlines[i] = warps[i]->outline(images[i].size());
    bounds[i] = MosaicBuilder::pixelBounds(*warps[i], images[i].size());
  }
  cv::Rect canvas = bounds[0];
  for (uint32_t i = 1; i < count; i++)
    canvas = MosaicBuilder::unionBounds(canvas, bounds[i]);
  const cv::Point offset(-canvas.x, -canvas.y);
  for (uint32_t i = 0; i < count; i++) {
    std::vector<cv::Point2d> v = outlines[i].vertices();
    for (cv::Point2d& p : v) p += cv::Point2d(offset);
    outlines[i].setVertices(v);
    if (!images[i].empty()) merging[i] = outlines[i];
  }
  const std::vector<uint32_t> order = mergeOrder(merging);
  cv::Mat mosaic(canvas.size(), images[0].type()),
      union_mask(canvas.size(), CV_8UC1);
  warper->warpImage(images[order[0]], warps[order[0]]->impl(), mosaic,
                    union_mask, true, offset, bounds[order[0]]);
  std::vector<Polygon> unions = {outlines[order[0]]};
  cv::Mat scratch(canvas.size(), images[0].type()),
      scratch_mask(canvas.size(), CV_8UC1);
  RidgeGraph ridge;
  for (size_t i = 1; i < order.size(); i++) {
    const uint32_t k = order[i];
    warper->warpImage(images[k], warps[k]->impl(), scratch, scratch_mask, true,
                      offset, bounds[k]);
    scratch.copyTo(mosaic, union_mask == 0);
    mosaic.copyTo(scratch, scratch_mask == 0);
    bool crossed = false;
    for (const Polygon& q : unions) {
      const std::vector<PolyCrossing> crossings = polyCrossings(q, outlines[k]);
      if (crossings.empty()) continue;
      crossed = true;
      const Polygon overlap = polyIntersection(q, outlines[k], crossings);
      double max_dist = 0;
      findRidgeFast(overlap, ridge, max_dist);
      const SeamWindow w = seamWindow(overlap, max_dist, mosaic.size(), spline);
      const cv::Mat mask = seamMask(q, outlines[k], crossings, ridge, w.rect,
                                    union_mask(w.rect), scratch_mask(w.rect));
      spline.splineImages(scratch(w.rect), mosaic(w.rect), mask, w.levels)
          .copyTo(mosaic(w.rect));
    }
    if (!crossed)
      report("tav::BlendedMosaic::blend",
             "Images do not intersect, nothing to blend!");
    union_mask |= scratch_mask;
    mergeIntoUnion(unions, outlines[k]);
  }
  return mosaic;
}

// Textured camera images of one type, with a gain per camera.
std::vector<cv::Mat> texturedImages(int type, const cv::Size& size, int count) {
  std::vector<cv::Mat> images;
  cv::RNG rng(7);
  for (int i = 0; i < count; i++) {
    cv::Mat noise(size, CV_MAKETYPE(CV_32F, CV_MAT_CN(type)));
    rng.fill(noise, cv::RNG::UNIFORM, 0, 40);
    cv::Mat image;
    const double scale = CV_MAT_DEPTH(type) == CV_16U ? 200 : 1;
    noise.convertTo(image, type, scale, scale * (60 + 30 * i));
    images.push_back(image);
  }
  return images;
}

// An affine array over a w x h image following the affine map a, its inner
// nodes moved by up to `wobble` pixels and its centre node by `pull` to the
// right.
AffArray meshWarp(const double a[6], const cv::Size& size, int n, double wobble,
                  double pull = 0) {
  const double grid[6] = {1.0 / (size.width - 1),  0, 0, 0,
                          1.0 / (size.height - 1), 0};
  std::vector<double> nodes;
  for (int r = 0; r <= n; r++)
    for (int c = 0; c <= n; c++) {
      const double x = c * (size.width - 1.0) / n,
                   y = r * (size.height - 1.0) / n;
      const bool inner = r > 0 && c > 0 && r < n && c < n;
      const double d = inner ? wobble * std::sin(3.0 * r + 5.0 * c) : 0;
      const double e = 2 * r == n && 2 * c == n ? pull : 0;
      nodes.push_back(a[0] * x + a[1] * y + a[2] + d + e);
      nodes.push_back(a[3] * x + a[4] * y + a[5] - d);
    }
  return AffArray(n, nodes, Affine(grid));
}

// Four slightly turned cameras in a 2 x 2 rig, the fifth over the middle (its
// outline crosses the union of the others), and a sixth on its own.
const double kRig[6][6] = {
    {1, 0.02, 0, -0.02, 1, 0},   {1, -0.03, 90, 0.03, 1, 4},
    {1, 0.01, -3, -0.01, 1, 75}, {0.99, 0.02, 88, -0.02, 0.99, 80},
    {0.7, 0, 40, 0, 0.7, 30},    {1, 0, 300, 0, 1, 10}};

TEST(BlendedMosaic, AgreesWithTheWholeCanvasMerge) {
  const cv::Size size(120, 96);
  for (int type : {CV_8UC1, CV_16UC3}) {
    const std::vector<cv::Mat> images = texturedImages(type, size, 6);
    std::vector<Affine> affines;
    std::vector<AffArray> meshes, folded;
    for (const auto& a : kRig) {
      affines.emplace_back(a);
      meshes.push_back(meshWarp(a, size, 4, 1.5));
      // Camera 1's triangles reach beyond its outline's bounds.
      folded.push_back(meshWarp(a, size, 4, 1.5, &a == &kRig[1] ? 90 : 0));
    }
    std::vector<const Warp*> affine_warps, mesh_warps, folded_warps;
    for (int i = 0; i < 6; i++) {
      affine_warps.push_back(&affines[i]);
      mesh_warps.push_back(&meshes[i]);
      folded_warps.push_back(&folded[i]);
    }
    const std::vector<const Warp*>* sets[] = {&affine_warps, &mesh_warps,
                                              &folded_warps};
    for (int set = 0; set < 3; set++) {
      const std::vector<const Warp*>* warps = sets[set];
      testing::OutputCapture capture;
      const cv::Mat expected = referenceMerge(images, *warps);
      const std::string expected_out = capture.take();
      std::string out;
      const cv::Mat mosaic = build(images, *warps, &out);
      EXPECT_EQ(out, expected_out);
      ASSERT_EQ(mosaic.size(), expected.size());
      ASSERT_EQ(mosaic.type(), type);
      EXPECT_EQ(cv::norm(mosaic, expected, cv::NORM_INF), 0)
          << "type " << type << " warp set " << set;

      // The releasing form: the same mosaic and messages, every camera's
      // image released (an image released before its warp would be empty
      // there).
      std::vector<cv::Mat> owned = images;
      testing::OutputCapture again;
      const cv::Mat released =
          BlendedMosaic().buildMosaicReleasing(owned, *warps, 6);
      EXPECT_EQ(again.take(), expected_out);
      ASSERT_EQ(released.size(), expected.size());
      EXPECT_EQ(cv::norm(released, expected, cv::NORM_INF), 0)
          << "type " << type << " warp set " << set;
      for (const cv::Mat& image : owned) EXPECT_TRUE(image.empty());
    }
  }
}

TEST(BlendedMosaic, SeamWindowLevels) {
  MultiResSpline_Impl spline;
  const Polygon square = box(100, 100, 60, 60);
  const cv::Size mosaic(400, 400);
  struct Case {
    double t;
    unsigned levels;
  } cases[] = {{0.5, 1}, {1.25, 1}, {2, 1},    {4.9, 1}, {5, 2},
               {9.9, 2}, {10, 3},   {19.9, 3}, {20, 4}};
  for (const Case& c : cases)
    EXPECT_EQ(seamWindow(square, c.t * c.t, mosaic, spline).levels, c.levels)
        << "t " << c.t;
  // No ridge: the overlap's own bounds and automatic levels.
  const SeamWindow flat = seamWindow(square, 0, mosaic, spline);
  EXPECT_EQ(flat.rect, cv::Rect(100, 100, 61, 61));
  EXPECT_EQ(flat.levels, MultiResSpline::kAutoLevels);
  // Grown by ceil(t) = 10 (5 up and left), padded from 71 to 72 (L = 3).
  EXPECT_EQ(seamWindow(square, 100, mosaic, spline).rect,
            cv::Rect(95, 95, 72, 72));
  // At the mosaic's corner the window is clipped, and the levels lowered
  // until the coarsest level keeps 4 pixels on a side.
  const SeamWindow corner =
      seamWindow(box(0, 0, 6, 60), 400, cv::Size(8, 90), spline);
  EXPECT_EQ(corner.rect, cv::Rect(0, 0, 8, 82));
  EXPECT_EQ(corner.levels, 2u);
}

TEST(BlendedMosaic, SeamWithoutRidgePathIsReportedAndSkipped) {
  const Polygon q = box(0, 0, 10, 10), p = box(5, 5, 10, 10);
  const std::vector<PolyCrossing> crossings = polyCrossings(q, p);
  RidgeGraph ridge;
  ridge.resize(8);  // nodes without edges
  cv::Mat union_mask = cv::Mat::zeros(16, 16, CV_8UC1);
  cv::Mat new_mask = cv::Mat::zeros(16, 16, CV_8UC1);
  union_mask(cv::Rect(0, 0, 11, 11)).setTo(255);
  new_mask(cv::Rect(5, 5, 11, 11)).setTo(255);
  testing::OutputCapture capture;
  const cv::Rect window(4, 4, 9, 9);
  const cv::Mat mask = seamMask(q, p, crossings, ridge, window,
                                union_mask(window), new_mask(window));
  EXPECT_EQ(capture.take(),
            "***tav::BlendedMosaic::blend(): Failed to find a path between "
            "intersection points.\n");
  // No seam and no fill: the union and the new image together.
  for (int r = 0; r < 9; r++)
    for (int c = 0; c < 9; c++)
      EXPECT_EQ(
          mask.at<uint8_t>(r, c),
          (c + 4 <= 10 && r + 4 <= 10) || (c + 4 >= 5 && r + 4 >= 5) ? 255 : 0);
}

TEST(BlendedMosaic, SeedOutsideTheWindowFillsNothing) {
  const Polygon q = box(0, 0, 10, 10), p = box(5, 5, 10, 10);
  const std::vector<PolyCrossing> crossings = polyCrossings(q, p);
  RidgeGraph ridge;
  double max_dist = 0;
  findRidgeFast(polyIntersection(q, p, crossings), ridge, max_dist);
  cv::Mat union_mask = cv::Mat::zeros(16, 16, CV_8UC1);
  cv::Mat new_mask = cv::Mat::zeros(16, 16, CV_8UC1);
  union_mask(cv::Rect(0, 0, 11, 11)).setTo(255);
  new_mask(cv::Rect(5, 5, 11, 11)).setTo(255);
  // The seed (8, 5) lies just right of the window; the seam misses it.
  const cv::Rect window(4, 4, 4, 4);
  const cv::Mat mask = seamMask(q, p, crossings, ridge, window,
                                union_mask(window), new_mask(window));
  EXPECT_EQ(cv::countNonZero(mask), 16);
}

TEST(BlendedMosaic, UnsupportedDepthThrows) {
  const Affine w0 = translation(0, 0), w1 = translation(5, 5);
  EXPECT_THROW(BlendedMosaic().buildMosaic(
                   {filled(11, 11, CV_8SC1, 5), filled(11, 11, CV_8SC1, 9)},
                   {&w0, &w1}, 2),
               std::runtime_error);
}

}  // namespace
}  // namespace tav
