// PolySegment: a directed line segment with its line equation, the building
// block of polygon boundaries.
#ifndef TAV_GEOM_POLY_SEGMENT_H_
#define TAV_GEOM_POLY_SEGMENT_H_

#include <opencv2/core.hpp>
#include <vector>

#include "geom/poly_crossing.h"
#include "geom/tolerances.h"

namespace tav {

// A segment from p0 to p1 in any plane. A value type (the record is held by
// value and copied); immutable operations may run concurrently.
class PolySegment {
 public:
  // The segment's data, ten doubles in this order. The line through p0 and
  // p1 is a*x + b*y + c = 0 with the coefficient of the dominant axis exactly
  // 1 (a = 1 when |dy| > |dx|, else b = 1); it is not normalised otherwise.
  // A segment of zero length has no valid coefficients (NaN).
  struct Impl {
    Impl() = default;
    Impl(const cv::Point2d& p0, const cv::Point2d& p1);

    // Crossings of this segment (S0) with `other` (S1): none, one (lines not
    // parallel: the crossing point and its distance t from p0 along S0) or
    // two (collinear overlap: both ends of the overlap along S0, t ascending
    // from S1's start to its end as projected on S0). seg0 = seg1 = -1.
    // Fails when the computed crossing of two non-parallel lines misses
    // either line by kPolyLineEps or more: prints the diagnostic with the
    // line coefficients and residuals and ends the process with status 1.
    std::vector<PolyCrossing> intersect(const Impl& other) const;

    cv::Point2d p0() const { return cv::Point2d(x0, y0); }
    cv::Point2d p1() const { return cv::Point2d(x1, y1); }

    double x0 = 0.0, y0 = 0.0;         // start point
    double x1 = 0.0, y1 = 0.0;         // end point
    double a = 0.0, b = 0.0, c = 0.0;  // line a*x + b*y + c = 0
    double ux = 0.0, uy = 0.0;         // unit direction (p1 - p0) / len
    double len = 0.0;                  // |p1 - p0|
  };

  PolySegment() = default;
  PolySegment(const cv::Point2d& p0, const cv::Point2d& p1) : impl_(p0, p1) {}

  const Impl& impl() const { return impl_; }

  // See Impl::intersect.
  std::vector<PolyCrossing> intersect(const PolySegment& other) const {
    return impl_.intersect(other.impl_);
  }

 private:
  Impl impl_;
};

}  // namespace tav

#endif  // TAV_GEOM_POLY_SEGMENT_H_
