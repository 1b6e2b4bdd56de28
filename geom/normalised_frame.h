// NormalisedFrame: the translate-and-scale frame in which the polygon
// operations, the ridge search and the affine fitter work, so that their
// absolute tolerances (geom/tolerances.h) do not depend on where the points
// lie or on their scale.
//
// The frame of a point set is centred on the mean point and scaled so that
// the mean distance of the points from it is kNormalisedMeanDistance
// (sqrt(2)). A value type; its operations may run concurrently.
#ifndef TAV_GEOM_NORMALISED_FRAME_H_
#define TAV_GEOM_NORMALISED_FRAME_H_

#include <opencv2/core.hpp>
#include <vector>

namespace tav {

// Mean distance of the normalised points from their centre: sqrt(2).
constexpr double kNormalisedMeanDistance = 1.4142135623730951;

inline double squaredDistance(const cv::Point2d& p, const cv::Point2d& q) {
  double dx = p.x - q.x;
  double dy = p.y - q.y;
  return dx * dx + dy * dy;
}

struct NormalisedFrame {
  // The frame of `points`: centre = sum / count, the sums taken in order;
  // scale = kNormalisedMeanDistance / (sum of the distances from the centre
  // / count). An empty set, or one whose points all coincide, gives a scale
  // that is not finite (callers test for it where it can happen).
  static NormalisedFrame of(const std::vector<cv::Point2d>& points);
  // The joint frame of two sets, as of their concatenation a, b.
  static NormalisedFrame of(const std::vector<cv::Point2d>& a,
                            const std::vector<cv::Point2d>& b);

  // plane -> frame
  cv::Point2d toFrame(const cv::Point2d& p) const {
    return cv::Point2d((p.x - centre.x) * scale, (p.y - centre.y) * scale);
  }
  // frame -> plane
  cv::Point2d fromFrame(const cv::Point2d& p) const {
    return cv::Point2d(p.x / scale + centre.x, p.y / scale + centre.y);
  }

  cv::Point2d centre;
  double scale = 1.0;
};

}  // namespace tav

#endif  // TAV_GEOM_NORMALISED_FRAME_H_
