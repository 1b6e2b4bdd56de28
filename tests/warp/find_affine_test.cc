// The affine fitter: exact fits in both branches, invariance under a common
// similarity, bad input.
#include "warp/find_affine.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace tav {
namespace {

// Compares all nine entries one by one, each within the same absolute tolerance, and tags any
// failure with its row and column.
void expectMatrix(const cv::Matx33d& a, const cv::Matx33d& expected,
                  double tolerance) {
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      EXPECT_NEAR(a(r, c), expected(r, c), tolerance) << r << "," << c;
    }
  }
}

// Applies only the top two rows of `a`, with no division by the bottom row, so it is exact only
// for affine maps such as those these tests pass.
std::vector<cv::Point2d> mapped(const std::vector<cv::Point2d>& points,
                                const cv::Matx33d& a) {
  std::vector<cv::Point2d> out;
  for (const cv::Point2d& p : points) {
    out.emplace_back(a(0, 0) * p.x + a(0, 1) * p.y + a(0, 2),
                     a(1, 0) * p.x + a(1, 1) * p.y + a(1, 2));
  }
  return out;
}

// With src (0,0) going to (10,20), the translation is (10,20); (0.5,0) going to (30,20) gives an x
// scale of 20 / 0.5 = 40, and (0,0.5) going to (10,60) gives a y scale of 40 / 0.5 = 80.
TEST(FindAffineTest, ThreePairsGiveTheExactMap) {
  const std::vector<cv::Point2d> src = {{0, 0}, {0.5, 0}, {0, 0.5}};
  const std::vector<cv::Point2d> dst = {{10, 20}, {30, 20}, {10, 60}};
  expectMatrix(findAffine(src, dst), cv::Matx33d(40, 0, 10, 0, 80, 20, 0, 0, 1),
               1e-12);
}

TEST(FindAffineTest, ManyPairsTakeTheDecompositionAndFitExactly) {
  const cv::Matx33d truth(1.5, -0.3, 100, 0.4, 2.2, -50, 0, 0, 1);
  const std::vector<cv::Point2d> src = {{0, 0},  {10, 1}, {3, 7},
                                        {-4, 5}, {8, -6}, {2, 2}};
  // The six targets are the exact images of the sources under `truth`, so a least-squares fit over
  // more than three pairs has zero residual and must return `truth`.
  const cv::Matx33d fit = findAffine(src, mapped(src, truth));
  expectMatrix(fit, truth, 1e-9);
  // The bottom row is checked for exact equality, not within a tolerance.
  EXPECT_EQ(fit(2, 0), 0);
  EXPECT_EQ(fit(2, 1), 0);
  EXPECT_EQ(fit(2, 2), 1);
}

TEST(FindAffineTest, CommonSimilarityOnlyConjugatesTheFit) {
  const std::vector<cv::Point2d> src = {{0, 0}, {1, 0.2}, {0.3, 1}};
  const std::vector<cv::Point2d> dst = {{5, 5}, {7, 4}, {6, 9}};
  const cv::Matx33d a = findAffine(src, dst);
  // Scale and shift both sets: the fit becomes S A S^-1.
  const cv::Matx33d s(1000, 0, -37, 0, 1000, 12, 0, 0, 1);
  const cv::Matx33d b = findAffine(mapped(src, s), mapped(dst, s));
  // If dst = A src, then S dst = (S A S^-1)(S src). The translation entries of the conjugate are
  // scaled by 1000, so the absolute tolerance of 1e-9 is tight there.
  expectMatrix(b, s * a * s.inv(), 1e-9);
}

TEST(FindAffineTest, CollinearAndCoincidentPointsDoNotThrow) {
  const std::vector<cv::Point2d> src = {{0, 0}, {1, 0}, {0, 1}};
  // Collinear targets only need to give finite entries, while three coincident targets are
  // expected to give NaN.
  const cv::Matx33d collinear = findAffine(src, {{0, 0}, {1, 1}, {2, 2}});
  EXPECT_TRUE(std::isfinite(collinear(0, 0)));
  const cv::Matx33d coincident = findAffine(src, {{3, 3}, {3, 3}, {3, 3}});
  EXPECT_TRUE(std::isnan(coincident(0, 0)));
}

TEST(FindAffineTest, RefusesMismatchedOrEmptySets) {
  const std::string message =
      "***tav::findAffine(): The point sets must be non-empty and of equal "
      "size.";
  try {
    // One source point against no destination points fails the size check, and the exact message
    // text is compared.
    findAffine({{0, 0}}, {});
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(e.what(), message);
  }
  EXPECT_THROW(findAffine({}, {}), std::runtime_error);
}

TEST(FindAffineTest, AlgebraicSolveTakesNormalisedRows) {
  // Rows (x, y, x', y') of pairs related by L = [[2, 1], [0, 3]].
  cv::Mat rows = (cv::Mat_<double>(3, 4) << 1, 0, 2, 0,  //
                  0, 1, 1, 3,                            //
                  -1, -1, -3, -3);
  const cv::Matx22d l = findAffine2x2_algebraic(rows);
  EXPECT_NEAR(l(0, 0), 2, 1e-12);
  EXPECT_NEAR(l(0, 1), 1, 1e-12);
  EXPECT_NEAR(l(1, 0), 0, 1e-12);
  EXPECT_NEAR(l(1, 1), 3, 1e-12);
}

}  // namespace
}  // namespace tav
