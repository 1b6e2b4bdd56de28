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

#include <cmath>
#include <cstddef>

#include "sys/report.h"

namespace tav {

namespace {

// Mean distance of a normalised point set from its centroid.
constexpr double kNormalisedMeanDistance = 1.4142135623730951;

struct Normalisation {
  double mx = 0, my = 0, s = 1;
  cv::Matx33d matrix() const {
    return cv::Matx33d(s, 0, -s * mx, 0, s, -s * my, 0, 0, 1);
  }
};

Normalisation normalisation(const std::vector<cv::Point2d>& points) {
  Normalisation n;
  const double count = static_cast<double>(points.size());
  double sx = 0, sy = 0;
  for (const cv::Point2d& p : points) {
    sx += p.x;
    sy += p.y;
  }
  n.mx = sx / count;
  n.my = sy / count;
  double sd = 0;
  for (const cv::Point2d& p : points) {
    const double dx = p.x - n.mx;
    const double dy = p.y - n.my;
    sd += std::sqrt(dx * dx + dy * dy);
  }
  n.s = kNormalisedMeanDistance / (sd / count);
  return n;
}

}  // namespace

cv::Matx22d findAffine2x2_algebraic(const cv::Mat& rows) {
  const int n = rows.rows;
  cv::Mat a = cv::Mat::zeros(2 * n, 4, CV_64F);
  cv::Mat b(2 * n, 1, CV_64F);
  for (int i = 0; i < n; ++i) {
    const double* row = rows.ptr<double>(i);
    a.at<double>(2 * i, 0) = row[0];
    a.at<double>(2 * i, 1) = row[1];
    b.at<double>(2 * i) = row[2];
    a.at<double>(2 * i + 1, 2) = row[0];
    a.at<double>(2 * i + 1, 3) = row[1];
    b.at<double>(2 * i + 1) = row[3];
  }
  cv::Mat m;
  if (!cv::solve(a, b, m, cv::DECOMP_SVD)) {
    raise("***tav::findAffine2x2_algebraic(): Cannot solve a linear system!");
  }
  return cv::Matx22d(m.at<double>(0), m.at<double>(1), m.at<double>(2),
                     m.at<double>(3));
}

cv::Matx33d findAffine(const std::vector<cv::Point2d>& src,
                       const std::vector<cv::Point2d>& dst) {
  if (src.empty() || src.size() != dst.size()) {
    raise(
        "***tav::findAffine(): The point sets must be non-empty and of "
        "equal size.");
  }
  const int n = static_cast<int>(src.size());

  // Step 1: normalise each set on its own.
  const Normalisation ns = normalisation(src);
  const Normalisation nd = normalisation(dst);

  // Step 2: one row (x, y, x', y') per normalised pair.
  cv::Mat rows(n, 4, CV_64F);
  for (int i = 0; i < n; ++i) {
    double* row = rows.ptr<double>(i);
    row[0] = ns.s * src[i].x - ns.s * ns.mx;
    row[1] = ns.s * src[i].y - ns.s * ns.my;
    row[2] = nd.s * dst[i].x - nd.s * nd.mx;
    row[3] = nd.s * dst[i].y - nd.s * nd.my;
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
  return nd.matrix().inv(cv::DECOMP_LU) * normalised * ns.matrix();
}

}  // namespace tav
