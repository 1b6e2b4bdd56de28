// Affine fitting by normalised least squares.
//
// Each point set is moved to its centroid and scaled so that the mean
// distance of its points from the centroid is sqrt(2): T = [[s, 0, -s mx],
// [0, s, -s my], [0, 0, 1]] with s = sqrt(2) / md. In the normalised frames
// both sets are centred on the origin, so the transform between them has no
// translation and only its 2x2 linear part L is solved for:
//   - up to three pairs: the 2N linear equations x' = m0 x + m1 y,
//     y' = m2 x + m3 y, solved in least squares through an SVD;
//   - more pairs: the N x 4 matrix of normalised rows (x, y, x', y') is
//     decomposed; its two leading right singular vectors span the data, and
//     L expresses their lower half (x', y') through their upper half (x, y).
// The result in the original frames is A = T_dst^-1 [[L, 0], [0, 1]] T_src.
#include "warp/find_affine.h"

#include <cstddef>

#include "geom/normalised_frame.h"
#include "sys/report.h"

namespace tav {

namespace {

// T of the file comment: plane -> normalised frame as a matrix.
cv::Matx33d frameMatrix(const NormalisedFrame& n) {
  const double s = n.scale, mx = n.centre.x, my = n.centre.y;
  return cv::Matx33d(s, 0, -s * mx, 0, s, -s * my, 0, 0, 1);
}

}  // namespace

cv::Matx22d findAffine2x2_algebraic(const cv::Mat& rows) {
  const int n = rows.rows;
  // A triangle's system (three pairs) lives on the stack: an affine array
  // fits thousands of them. The solver sees the same values either way.
  double aStack[6 * 4], bStack[6], mStack[4];
  const bool small = n >= 1 && n <= 3;
  cv::Mat a =
      small ? cv::Mat(2 * n, 4, CV_64F, aStack) : cv::Mat(2 * n, 4, CV_64F);
  a.setTo(0);
  cv::Mat b =
      small ? cv::Mat(2 * n, 1, CV_64F, bStack) : cv::Mat(2 * n, 1, CV_64F);
  for (int i = 0; i < n; ++i) {
    const double* row = rows.ptr<double>(i);
    a.at<double>(2 * i, 0) = row[0];
    a.at<double>(2 * i, 1) = row[1];
    b.at<double>(2 * i) = row[2];
    a.at<double>(2 * i + 1, 2) = row[0];
    a.at<double>(2 * i + 1, 3) = row[1];
    b.at<double>(2 * i + 1) = row[3];
  }
  cv::Mat m(4, 1, CV_64F, mStack);
  if (!cv::solve(a, b, m, cv::DECOMP_SVD)) {
    raise("tav::findAffine2x2_algebraic", "Cannot solve a linear system!");
  }
  return cv::Matx22d(m.at<double>(0), m.at<double>(1), m.at<double>(2),
                     m.at<double>(3));
}

cv::Matx33d findAffine(const std::vector<cv::Point2d>& src,
                       const std::vector<cv::Point2d>& dst) {
  if (src.empty() || src.size() != dst.size()) {
    raise("tav::findAffine",
          "The point sets must be non-empty and of equal size.");
  }
  const int n = static_cast<int>(src.size());

  // Step 1: normalise each set on its own.
  const NormalisedFrame ns = NormalisedFrame::of(src);
  const NormalisedFrame nd = NormalisedFrame::of(dst);

  // Step 2: one row (x, y, x', y') per normalised pair (a triangle's on the
  // stack).
  double rowsStack[3 * 4];
  cv::Mat rows = n >= 1 && n <= 3 ? cv::Mat(n, 4, CV_64F, rowsStack)
                                  : cv::Mat(n, 4, CV_64F);
  for (int i = 0; i < n; ++i) {
    double* row = rows.ptr<double>(i);
    row[0] = ns.scale * src[i].x - ns.scale * ns.centre.x;
    row[1] = ns.scale * src[i].y - ns.scale * ns.centre.y;
    row[2] = nd.scale * dst[i].x - nd.scale * nd.centre.x;
    row[3] = nd.scale * dst[i].y - nd.scale * nd.centre.y;
  }

  // Step 3: the linear part.
  cv::Matx22d l;
  if (n <= 3) {
    l = findAffine2x2_algebraic(rows);
  } else {
    cv::SVD svd(rows);
    const cv::Mat v = svd.vt.t();
    const cv::Matx22d upper(v.at<double>(0, 0), v.at<double>(0, 1),
                            v.at<double>(1, 0), v.at<double>(1, 1));
    const cv::Matx22d lower(v.at<double>(2, 0), v.at<double>(2, 1),
                            v.at<double>(3, 0), v.at<double>(3, 1));
    l = lower * upper.inv(cv::DECOMP_LU);
  }

  // Steps 4 and 5: back to the original frames.
  const cv::Matx33d normalised(l(0, 0), l(0, 1), 0, l(1, 0), l(1, 1), 0, 0, 0,
                               1);
  return frameMatrix(nd).inv(cv::DECOMP_LU) * normalised * frameMatrix(ns);
}

}  // namespace tav
