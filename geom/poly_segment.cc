#include "geom/poly_segment.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "sys/report.h"

namespace tav {

namespace {

// Signed distance of q from p0 along the unit direction u: 0 below the line
// tolerance, negative when q - p0 points against u.
double signedDistance(double qx, double qy, double x0, double y0, double ux,
                      double uy) {
  double dx = qx - x0;
  double dy = qy - y0;
  double t = std::sqrt(dx * dx + dy * dy);
  if (t < kPolyLineEps) return 0.0;
  if ((dx / t) * ux + (dy / t) * uy < 0.0) return -t;
  return t;
}

// Whether the point (x, y) of s's line lies on s: not behind its start and
// not beyond its end by the line tolerance. Sets *t to its distance from the
// start.
bool onSegment(const PolySegment::Impl& s, double x, double y, double* t) {
  double d = signedDistance(x, y, s.x0, s.y0, s.ux, s.uy);
  if (d < 0.0) return false;
  *t = d;
  return std::fabs(d - s.len) < kPolyLineEps || d <= s.len;
}

[[noreturn]] void offLineDiagnostic(const PolySegment::Impl& s0,
                                    const PolySegment::Impl& s1, double r0,
                                    double r1) {
  // One message of five lines, printed in one piece.
  std::ostringstream out;
  out << "Computed intersection does not lie on both of the intersecting "
         "lines!\n";
  out << "line0 " << s0.a << " " << s0.b << " " << s0.c << "\n";
  out << "line1 " << s1.a << " " << s1.b << " " << s1.c << "\n";
  out << "dot0 " << r0 << " dot1 " << r1 << "\n";
  out << "eps " << kPolyPointEps;
  fatal("tav::PolySegment::Impl::intersect", out.str());
}

}  // namespace

PolySegment::Impl::Impl(const cv::Point2d& p0, const cv::Point2d& p1)
    : x0(p0.x), y0(p0.y), x1(p1.x), y1(p1.y) {
  double dx = x1 - x0;
  double dy = y1 - y0;
  if (std::fabs(dy) > std::fabs(dx)) {
    a = 1.0;
    b = -dx / dy;
    c = -(x0 + b * y0);
  } else {
    a = -dy / dx;
    b = 1.0;
    c = -(a * x0 + y0);
  }
  len = std::sqrt(dx * dx + dy * dy);
  ux = dx / len;
  uy = dy / len;
}

std::vector<PolyCrossing> PolySegment::Impl::intersect(
    const Impl& other) const {
  std::vector<PolyCrossing> result;
  const Impl& s1 = other;
  double det = a * s1.b - b * s1.a;
  if (std::fabs(det) >= kPolyLineEps) {
    // Lines cross in one point; it must satisfy both line equations.
    double xx = (b * s1.c - s1.b * c) / det;
    double xy = (s1.a * c - a * s1.c) / det;
    double r0 = a * xx + b * xy + c;
    double r1 = s1.a * xx + s1.b * xy + s1.c;
    if (!(-kPolyLineEps < r0 && r0 < kPolyLineEps && -kPolyLineEps < r1 &&
          r1 < kPolyLineEps)) {
      offLineDiagnostic(*this, s1, r0, r1);
    }
    double t0 = 0.0;
    double t1 = 0.0;
    if (!onSegment(*this, xx, xy, &t0)) return result;
    if (!onSegment(s1, xx, xy, &t1)) return result;
    PolyCrossing crossing;
    crossing.pt = cv::Point2d(xx, xy);
    crossing.t = t0;
    result.push_back(crossing);
    return result;
  }
  // Parallel lines: a crossing only when they are the same line.
  double residual = a * s1.x0 + b * s1.y0 + c;
  if (!(-kPolyLineEps < residual && residual < kPolyLineEps)) return result;
  double ts = signedDistance(s1.x0, s1.y0, x0, y0, ux, uy);
  double te = signedDistance(s1.x1, s1.y1, x0, y0, ux, uy);
  double ta = std::max(ts, 0.0);
  double tb = std::min(te, len);
  if (ta <= len && tb >= 0.0) {
    PolyCrossing first;
    first.pt = cv::Point2d(x0 + ta * ux, y0 + ta * uy);
    first.t = ta;
    PolyCrossing second;
    second.pt = cv::Point2d(x0 + tb * ux, y0 + tb * uy);
    second.t = tb;
    result.push_back(first);
    result.push_back(second);
  }
  return result;
}

}  // namespace tav
