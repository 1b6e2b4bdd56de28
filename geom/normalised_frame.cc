/*
 * Builds the normalising frame of one or two point sets: their joint mean point is the centre, and
 * the mean distance of the points from it sets the scale.
 */
#include "geom/normalised_frame.h"

#include <cmath>

namespace tav {

NormalisedFrame NormalisedFrame::of(const std::vector<cv::Point2d>& points) {
  return of(points, {});
}

NormalisedFrame NormalisedFrame::of(const std::vector<cv::Point2d>& a,
                                    const std::vector<cv::Point2d>& b) {
  NormalisedFrame frame;
  double count = static_cast<double>(a.size() + b.size());
  cv::Point2d sum(0.0, 0.0);
  for (const cv::Point2d& v : a) sum += v;
  for (const cv::Point2d& v : b) sum += v;
  frame.centre = cv::Point2d(sum.x / count, sum.y / count);
  double distance_sum = 0.0;
  for (const cv::Point2d& v : a)
    distance_sum += std::sqrt(squaredDistance(v, frame.centre));
  for (const cv::Point2d& v : b)
    distance_sum += std::sqrt(squaredDistance(v, frame.centre));
  // Example: (0,0) and (2,0) give centre (1,0) and mean distance 1, so scale is sqrt(2).
  frame.scale = kNormalisedMeanDistance / (distance_sum / count);
  return frame;
}

}  // namespace tav
