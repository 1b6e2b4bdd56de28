// Affine fitting from point correspondences.
//
// findAffine fits the affine transform carrying src[i] onto dst[i]. Both
// point sets are normalised first (centred, scaled to a mean distance of
// sqrt(2) from the centroid), so the solve does not depend on the scale or
// position of the coordinates. The affine array fits each of its triangles
// with three pairs. Pure functions: safe to call from any thread.
#ifndef TAV_WARP_FIND_AFFINE_H_
#define TAV_WARP_FIND_AFFINE_H_

#include <opencv2/core.hpp>
#include <vector>

namespace tav {

// The 3x3 matrix A = [[m00, m01, m02], [m10, m11, m12], [0, 0, 1]] with
// dst ~ A src in homogeneous coordinates (x' = m00 x + m01 y + m02, ...),
// least squares for more pairs than needed. Up to three pairs are solved by
// findAffine2x2_algebraic, more through a singular-value decomposition of the
// normalised pairs. Collinear points give the least-squares (degenerate)
// transform, coincident points give NaN values; neither is reported.
// Throws std::runtime_error when the sets differ in size or are empty, and
// passes on findAffine2x2_algebraic's error.
cv::Matx33d findAffine(const std::vector<cv::Point2d>& src,
                       const std::vector<cv::Point2d>& dst);

// The 2x2 linear part L with (x', y') ~ L (x, y) for normalised pairs, one
// row (x, y, x', y') per pair of the N x 4 CV_64F matrix `rows`, solved as
// 2N equations in least squares (cv::solve, SVD method). Throws
// std::runtime_error "***tav::findAffine2x2_algebraic(): Cannot solve a
// linear system!" when the solve fails.
cv::Matx22d findAffine2x2_algebraic(const cv::Mat& rows);

}  // namespace tav

#endif  // TAV_WARP_FIND_AFFINE_H_
