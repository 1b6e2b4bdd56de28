// The world-plane overlap measurement: only pixels both warped images cover
// count, unusable pairs are skipped with the polygon code's message, the
// result is independent of the thread count, and a small rig with known
// per-camera gains comes back level for every warp kind.
#include "equalize/scale_equalizer_poly.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "geom/polygon.h"
#include "imgwarp/image_warper.h"
#include "warp/aff_array.h"
#include "warp/affine.h"
#include "warp/homography.h"

namespace tav {
namespace {

using PairList = IntensityEqualizer::PairList;

constexpr char kNoOverlap[] =
    "***tav::Polygon::Impl::polyIntersection(): Polygons do not intersect. "
    "Empty intersection.\n";

// Keeps the ratios and scales of the last solve.
class RecordingEqualizer : public ScaleEqualizer_Poly {
 public:
  void solveScales(const PairList& pairs, const std::vector<double>& ratios,
                   cv::Mat& scales) const override {
    ScaleEqualizer_Poly::solveScales(pairs, ratios, scales);
    ratios_ = ratios;
    scales_ = scales.clone();
  }
  mutable std::vector<double> ratios_;
  mutable cv::Mat scales_;
};

Affine affine(double a0, double a1, double a2, double a3, double a4,
              double a5) {
  const double a[6] = {a0, a1, a2, a3, a4, a5};
  return Affine(a);
}

TEST(ScaleEqualizerPolyTest, PixelBoundsCoverCornerCentres) {
  const Affine shift = affine(1, 0, 10.5, 0, 1, -3.25);
  EXPECT_EQ(ScaleEqualizer_Poly::pixelBounds(shift.outline(cv::Size(20, 10))),
            cv::Rect(10, -4, 21, 11));
  EXPECT_EQ(ScaleEqualizer_Poly::pixelBounds(Polygon()), cv::Rect());
}

// Image e (identity, 20 x 12) and image f (16 rows, sheared so that its left
// edge runs diagonally through e). The overlap polygon is a triangle; its
// bounding box also holds e pixels that f does not reach, which e marks with
// 200 while the pixels f reaches carry 50.
TEST(ScaleEqualizerPolyTest, StripMeasuredOnlyWhereBothImagesLand) {
  const Affine identity;
  const Affine shear = affine(1, 0.5, 13, 0, 1, -2.25);
  cv::Mat e(12, 20, CV_8UC1);
  int reached = 0, missed = 0;
  for (int y = 0; y < e.rows; ++y) {
    for (int x = 0; x < e.cols; ++x) {
      // World (x, y) -> f's source pixel; never exactly on f's border.
      const double sy = y + 2.25;
      const double sx = x - 0.5 * sy - 13;
      const bool inF = sx >= 0 && sx <= 19 && sy >= 0 && sy <= 15;
      e.at<uchar>(y, x) = inF ? 50 : 200;
      if (inF) ++reached;
      if (!inF && x >= 14) ++missed;  // inside the overlap's bounding box
    }
  }
  ASSERT_GT(reached, 10);
  ASSERT_GT(missed, 10);
  std::vector<cv::Mat> images = {e, cv::Mat(16, 20, CV_8UC1, cv::Scalar(100))};
  const std::vector<const Warp*> warps = {&identity, &shear};

  RecordingEqualizer equalizer;
  equalizer.equalize(images, warps, {0, 0}, 2, {{0, 1}});
  ASSERT_EQ(equalizer.ratios_.size(), 1u);
  EXPECT_DOUBLE_EQ(equalizer.ratios_[0], 2.0);
  EXPECT_DOUBLE_EQ(equalizer.scales_.at<double>(0), std::sqrt(2.0));
  EXPECT_DOUBLE_EQ(equalizer.scales_.at<double>(1), 1 / std::sqrt(2.0));
  EXPECT_EQ(images[0].at<uchar>(0, 19), 71);  // 50 * 1.41421 = 70.7
  EXPECT_EQ(images[0].at<uchar>(0, 0), 255);  // 200 * 1.41421 saturates
  EXPECT_EQ(images[1].at<uchar>(5, 5), 71);   // 100 / 1.41421 = 70.7
}

// Camera 0 (10 x 10) with a disjoint camera 1, a camera 2 wholly inside it
// and a camera 3 overlapping it properly. Only pair (0, 3) is usable.
TEST(ScaleEqualizerPolyTest, PairsWithoutOverlapAreSkipped) {
  const Affine w0, w1 = affine(1, 0, 100, 0, 1, 0),
                   w2 = affine(1, 0, 2, 0, 1, 2), w3 = affine(1, 0, 6, 0, 1, 1);
  std::vector<cv::Mat> images = {cv::Mat(10, 10, CV_8UC1, cv::Scalar(40)),
                                 cv::Mat(10, 10, CV_8UC1, cv::Scalar(7)),
                                 cv::Mat(4, 4, CV_8UC1, cv::Scalar(9)),
                                 cv::Mat(10, 10, CV_8UC1, cv::Scalar(160))};
  const std::vector<const Warp*> warps = {&w0, &w1, &w2, &w3};
  RecordingEqualizer equalizer;
  ::testing::internal::CaptureStdout();
  equalizer.equalize(images, warps, {0, 0, 0, 0}, 4, {{0, 1}, {0, 2}, {0, 3}});
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            std::string(kNoOverlap) + kNoOverlap);
  EXPECT_TRUE(std::isnan(equalizer.ratios_[0]));
  EXPECT_TRUE(std::isnan(equalizer.ratios_[1]));
  EXPECT_DOUBLE_EQ(equalizer.ratios_[2], 4.0);
  EXPECT_EQ(images[0].at<uchar>(0, 0), 80);
  EXPECT_EQ(images[1].at<uchar>(0, 0), 7);
  EXPECT_EQ(images[2].at<uchar>(0, 0), 9);
  EXPECT_EQ(images[3].at<uchar>(0, 0), 80);

  // No usable pair at all: nothing changes.
  images[0].setTo(40);
  ::testing::internal::CaptureStdout();
  equalizer.equalize(images, warps, {0, 0, 0, 0}, 4, {{0, 1}, {0, 2}});
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(images[0].at<uchar>(0, 0), 40);
  EXPECT_EQ(images[1].at<uchar>(0, 0), 7);
  EXPECT_EQ(images[2].at<uchar>(0, 0), 9);
}

// A smooth procedural scene in world coordinates, values 30 .. 190.
double scene(double x, double y) {
  return 110 + 50 * std::sin(x / 9.0) * std::cos(y / 13.0) +
         30 * std::sin((x + 2 * y) / 31.0);
}

// Six cameras of 96 x 72 pixels (or `scale` times that) in a 2 x 3 rig with
// about 12 pixels (times scale) of overlap, the whole rig turned by `turn`
// radians in the world plane, each camera seeing the scene through its
// warp, times its gain.
struct Rig {
  int width = 96;
  int height = 72;
  std::vector<std::unique_ptr<Warp>> warps;
  std::vector<const Warp*> warpPointers;
  std::vector<cv::Mat> images;
  PairList pairs = {{0, 1}, {1, 2}, {3, 4}, {4, 5}, {0, 3}, {1, 4}, {2, 5}};

  Rig(const std::string& kind, const std::vector<double>& gains,
      double turn = 0.0, int scale = 1) {
    width *= scale;
    height *= scale;
    const double overlap = 12.0 * scale;
    const double tc = std::cos(turn), ts = std::sin(turn);
    for (int i = 0; i < 6; ++i) {
      const double angle = (i - 2.5) * 0.004 + turn;
      const double c = std::cos(angle), s = std::sin(angle);
      const double ux = (i % 3) * (width - overlap) + 0.37 * i;
      const double uy = (i / 3) * (height - overlap) - 0.21 * i;
      const double tx = tc * ux - ts * uy, ty = ts * ux + tc * uy;
      if (kind == "affine") {
        warps.push_back(std::make_unique<Affine>(affine(c, -s, tx, s, c, ty)));
      } else if (kind == "homography") {
        const double p = 2e-5 * (i - 2) / scale, q = -1.5e-5 * (i - 3) / scale;
        const double h[9] = {c, -s, tx, s, c, ty, p, q, 1.0};
        warps.push_back(std::make_unique<Homography>(h));
      } else {  // affine array of 4 x 4 cells with a slight bulge
        const int n = 4;
        std::vector<double> nodes;
        for (int r = 0; r <= n; ++r) {
          for (int col = 0; col <= n; ++col) {
            const double x = col * static_cast<double>(width) / n;
            const double y = r * static_cast<double>(height) / n;
            const double bulge =
                0.02 * std::sin(M_PI * col / n) * std::sin(M_PI * r / n);
            const double bx = bulge * width, by = bulge * height;
            nodes.push_back(c * x - s * y + tx + tc * bx - ts * by);
            nodes.push_back(s * x + c * y + ty + ts * bx + tc * by);
          }
        }
        warps.push_back(std::make_unique<AffArray>(
            n, nodes, affine(1.0 / width, 0, 0, 0, 1.0 / height, 0)));
      }
      warpPointers.push_back(warps.back().get());
      cv::Mat image(height, width, CV_8UC1);
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          double wx, wy;
          warps.back()->warpPoint(wx, wy, x, y);
          image.at<uchar>(y, x) =
              cv::saturate_cast<uchar>(gains[i] * scene(wx, wy));
        }
      }
      images.push_back(image);
    }
  }
};

TEST(ScaleEqualizerPolyTest, KnownGainsAreUndoneForEveryWarpKind) {
  const std::vector<double> gains = {1.0, 0.8, 1.2, 0.9, 1.1, 1.0};
  for (const std::string kind : {"affine", "homography", "affarray"}) {
    SCOPED_TRACE(kind);
    Rig rig(kind, gains);
    RecordingEqualizer equalizer;
    equalizer.equalize(rig.images, rig.warpPointers, std::vector<uint8_t>(6, 0),
                       6, rig.pairs);
    ASSERT_EQ(equalizer.scales_.rows, 6);
    // The scales are the inverse gains up to one common factor.
    double common = 0.0;
    for (int i = 0; i < 6; ++i)
      common += equalizer.scales_.at<double>(i) * gains[i] / 6;
    for (int i = 0; i < 6; ++i) {
      EXPECT_NEAR(equalizer.scales_.at<double>(i) * gains[i] / common, 1.0,
                  0.005)
          << "camera " << i;
    }
    // Measured again on the equalized images, every pair agrees within 1%.
    RecordingEqualizer check;
    std::vector<cv::Mat> copies;
    for (const cv::Mat& m : rig.images) copies.push_back(m.clone());
    check.equalize(copies, rig.warpPointers, std::vector<uint8_t>(6, 0), 6,
                   rig.pairs);
    for (size_t k = 0; k < rig.pairs.size(); ++k)
      EXPECT_NEAR(check.ratios_[k], 1.0, 0.01) << "pair " << k;
  }
}

TEST(ScaleEqualizerPolyTest, BadCameraSplitsTheRigIntoGroups) {
  // Without camera 1 and 4 the rig falls apart into {0, 3} and {2, 5}: each
  // group is levelled on its own and no scale goes wrong.
  const std::vector<double> gains = {1.0, 0.8, 1.2, 0.9, 1.1, 1.0};
  Rig rig("affine", gains);
  const std::vector<cv::Mat> before = {rig.images[1].clone(),
                                       rig.images[4].clone()};
  RecordingEqualizer equalizer;
  equalizer.equalize(rig.images, rig.warpPointers, {0, 1, 0, 0, 1, 0}, 6,
                     rig.pairs);
  // Good cameras 0, 2, 3, 5 -> pairs (0, 3) -> (0, 2) and (2, 5) -> (1, 3).
  ASSERT_EQ(equalizer.scales_.rows, 4);
  const double* s = equalizer.scales_.ptr<double>();
  EXPECT_NEAR(s[0] * gains[0] / (s[2] * gains[3]), 1.0, 0.005);
  EXPECT_NEAR(s[1] * gains[2] / (s[3] * gains[5]), 1.0, 0.005);
  EXPECT_NEAR(s[0] * s[2], 1.0, 1e-12) << "one pair: sqrt(r) and 1/sqrt(r)";
  EXPECT_NEAR(s[1] * s[3], 1.0, 1e-12);
  EXPECT_EQ(cv::norm(rig.images[1], before[0], cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(rig.images[4], before[1], cv::NORM_INF), 0.0);
}

TEST(ScaleEqualizerPolyTest, ResultDoesNotDependOnThreadCount) {
  const std::vector<double> gains = {1.0, 0.7, 1.3, 0.9, 1.1, 1.05};
  const int saved = omp_get_max_threads();
  std::vector<std::vector<cv::Mat>> results;
  for (int threads : {1, 2, 4}) {
    omp_set_num_threads(threads);
    Rig rig("homography", gains);
    rig.pairs.emplace_back(0, 4);  // a diagonal neighbour
    ScaleEqualizer_Poly().equalize(rig.images, rig.warpPointers,
                                   std::vector<uint8_t>(6, 0), 6, rig.pairs);
    results.push_back(rig.images);
  }
  omp_set_num_threads(saved);
  for (size_t t = 1; t < results.size(); ++t)
    for (int i = 0; i < 6; ++i)
      EXPECT_EQ(cv::norm(results[0][i], results[t][i], cv::NORM_INF), 0.0)
          << "camera " << i << ", run " << t;
}

// The ratio of every pair as the method states it, both images resampled
// over the whole box of their overlap.
std::vector<double> wholeBoxRatios(const Rig& rig) {
  std::vector<double> ratios;
  for (const auto& [e, f] : rig.pairs) {
    const Warp& we = *rig.warpPointers[e];
    const Warp& wf = *rig.warpPointers[f];
    const Polygon oe = we.outline(rig.images[e]);
    const Polygon of = wf.outline(rig.images[f]);
    const cv::Rect box =
        ScaleEqualizer_Poly::pixelBounds(polyIntersection(oe, of));
    const cv::Point offset(-box.x, -box.y);
    cv::Mat outE(box.size(), CV_8UC1), validE(box.size(), CV_8UC1);
    cv::Mat outF(box.size(), CV_8UC1), validF(box.size(), CV_8UC1);
    we.getImageWarper()->warpImage(rig.images[e], we, outE, validE, true,
                                   offset,
                                   ScaleEqualizer_Poly::pixelBounds(oe));
    wf.getImageWarper()->warpImage(rig.images[f], wf, outF, validF, true,
                                   offset,
                                   ScaleEqualizer_Poly::pixelBounds(of));
    cv::Mat mask;
    cv::bitwise_and(validE, validF, mask);
    ratios.push_back(cv::mean(outF, mask)[0] / cv::mean(outE, mask)[0]);
  }
  return ratios;
}

// A turned rig puts each overlap on a diagonal: its box holds large parts
// that one camera does not reach, which the measurement skips. The ratios
// are those of the whole-box measurement, to the last bit.
TEST(ScaleEqualizerPolyTest, TurnedRigMeasuresAsTheWholeBox) {
  const std::vector<double> gains = {1.0, 0.8, 1.2, 0.9, 1.1, 1.0};
  for (const std::string kind : {"affine", "homography", "affarray"}) {
    for (double turn : {0.0, M_PI / 4, M_PI / 2 + 0.1}) {
      SCOPED_TRACE(kind + " turned " + std::to_string(turn));
      Rig rig(kind, gains, turn, 3);
      const std::vector<double> expected = wholeBoxRatios(rig);
      RecordingEqualizer equalizer;
      equalizer.equalize(rig.images, rig.warpPointers,
                         std::vector<uint8_t>(6, 0), 6, rig.pairs);
      ASSERT_EQ(equalizer.ratios_.size(), expected.size());
      for (size_t k = 0; k < expected.size(); ++k) {
        EXPECT_TRUE(std::isfinite(expected[k])) << "pair " << k;
        EXPECT_EQ(equalizer.ratios_[k], expected[k]) << "pair " << k;
      }
    }
  }
}

}  // namespace
}  // namespace tav
