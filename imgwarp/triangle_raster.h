// TriangleRaster: scan conversion of one WarpTriangle into an image, the
// drawing step of the affine-array and combined-warp image warpers.
//
// Method (eps = machine epsilon, M = largest finite double):
//  1. The vertices are sorted by ascending y, ties kept in their given
//     order: A, B, C. Per-unit-y slopes of x and of the attributes along
//     AB, AC and BC are (end - start) / dy of that edge.
//  2. Side test: f = -dyAB / dxAB (-M when |dxAB| < eps and dyAB > 0, +M
//     when |dxAB| < eps otherwise), g likewise for AC. AB is the left edge
//     of the upper part when |f| < eps and dxAB < 0, or f > 0 and g < 0, or
//     f*g > 0 and f < g.
//  3. Upper part: rows max(0, floor(A.y)) .. min(floor(B.y), rows - 1)
//     between edges AB and AC, none when |dyAB| < eps. Lower part: from one
//     past the last upper row (or the upper part's first row when it drew
//     none) to min(ceil(C.y), rows - 1), between BC and AC, none when
//     |dyBC| < eps. Edge ends at row r are start + (r - start.y) * slope.
//  4. Span: columns max(0, floor(xLeft)) .. min(ceil(xRight), cols - 1);
//     the attributes at column j are left + (j - xLeft) * step with step =
//     (right - left) / (xRight - xLeft), or the left values when the span is
//     shorter than eps. Coverage is therefore generous (up to a pixel around
//     the exact triangle) with attributes extrapolated linearly.
// Attributes: (u, v) in the affine case; (U, V, W) = (u w, v w, w) in the
// perspective case, the interpolator being asked for (U / W, V / W).
//
// Interpolators with span loops (ImageSampler) draw the span's columns
// themselves as far as they can, with the same values; the scalar loop
// finishes the span.
//
// Every quantity of a row depends only on that row, so a caller may draw a
// triangle one band of rows at a time (drawRows) and split the bands across
// threads: the pixels come out the same. A triangle with a vertex coordinate
// that is not finite draws nothing (the row bounds are integers).
#ifndef TAV_IMGWARP_TRIANGLE_RASTER_H_
#define TAV_IMGWARP_TRIANGLE_RASTER_H_

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <opencv2/core.hpp>
#include <type_traits>
#include <utility>
#include <vector>

#include "geom/tolerances.h"
#include "warp/warp_triangle.h"

namespace tav {

// Whether Interp has the span loops of ImageSampler (linearSpan and
// perspectiveSpan).
template <typename Interp, typename = void>
struct HasSpanLoops : std::false_type {};
template <typename Interp>
struct HasSpanLoops<Interp, std::void_t<decltype(&Interp::linearSpan),
                                        decltype(&Interp::perspectiveSpan)>>
    : std::true_type {};

template <bool kPerspective>
class TriangleRaster {
 public:
  // Tolerance of the degenerate-edge, side and short-span tests.
  static constexpr double kEps = kRasterEps;
  // Largest finite double: the slope of a vertical edge in the side test.
  static constexpr double kMax = 1.7976931348623157e308;

  // Prepares the triangle for an image of `rows` rows.
  TriangleRaster(const WarpTriangle& triangle, int rows) {
    const WarpVertex* in = triangle.vertex;
    for (int i = 0; i < 3; ++i) {
      if (!std::isfinite(in[i].x) || !std::isfinite(in[i].y)) return;
    }
    // Stable sort of three by y: swap only on strictly smaller y.
    int order[3] = {0, 1, 2};
    if (in[order[1]].y < in[order[0]].y) std::swap(order[0], order[1]);
    if (in[order[2]].y < in[order[1]].y) std::swap(order[1], order[2]);
    if (in[order[1]].y < in[order[0]].y) std::swap(order[0], order[1]);
    a_ = in[order[0]];
    b_ = in[order[1]];
    c_ = in[order[2]];

    const double dyAB = b_.y - a_.y;
    const double dyBC = c_.y - b_.y;
    const double dyAC = c_.y - a_.y;
    const double dxAB = b_.x - a_.x;
    const double dxAC = c_.x - a_.x;
    ab_ = slopes(a_, b_, dyAB);
    ac_ = slopes(a_, c_, dyAC);
    bc_ = slopes(b_, c_, dyBC);

    // Which edge bounds the upper part on the left.
    const double f = sideSlope(dyAB, dxAB);
    const double g = sideSlope(dyAC, dxAC);
    if (std::fabs(f) < kEps) {
      abLeft_ = dxAB < 0;
    } else if (f > 0 && g < 0) {
      abLeft_ = true;
    } else {
      abLeft_ = f * g > 0 && f < g;
    }

    // Row ranges, clamped in double before becoming integers.
    const double lastRow = static_cast<double>(rows) - 1.0;
    const double upperFirst = std::max(0.0, std::floor(a_.y));
    const double upperLast = std::min(std::floor(b_.y), lastRow);
    const bool upperDraws =
        !(std::fabs(dyAB) < kEps) && upperFirst <= upperLast;
    upperFirst_ = toRow(upperFirst, rows);
    upperLast_ = upperDraws ? toRow(upperLast, rows) : upperFirst_ - 1;
    lowerFirst_ = upperDraws ? upperLast_ + 1 : upperFirst_;
    const double lowerLast = std::min(std::ceil(c_.y), lastRow);
    lowerLast_ =
        std::fabs(dyBC) < kEps ? lowerFirst_ - 1 : toRow(lowerLast, rows);
  }

  // First and last row drawn (first > last when nothing is drawn).
  int firstRow() const {
    return upperFirst_ <= upperLast_ ? upperFirst_ : lowerFirst_;
  }
  int lastRow() const {
    return lowerFirst_ <= lowerLast_ ? lowerLast_ : upperLast_;
  }

  // Draws the rows of the triangle within [rowBegin, rowEnd) into image
  // (element type P, kChannels channels or image.channels() when 0), taking
  // pixel values from interp (anything with
  // bool interpolate(cv::Vec<P, 4>&, double, double) const).
  template <typename P, int kChannels, typename Interp>
  void drawRows(const Interp& interp, cv::Mat& image, int rowBegin,
                int rowEnd) const {
    drawRows<P, kChannels>(interp, image, cv::Point(0, 0), rowBegin, rowEnd);
  }

  // As above into an image holding part of the destination: image pixel
  // (c, r) is destination pixel (c + origin.x, r + origin.y), and rows
  // (destination rows) and columns outside the image are not drawn. Every
  // pixel inside it gets the value the whole destination would get.
  template <typename P, int kChannels, typename Interp>
  void drawRows(const Interp& interp, cv::Mat& image, const cv::Point& origin,
                int rowBegin, int rowEnd) const {
    drawRowsInto<P, kChannels, false>(interp, image, nullptr, origin, rowBegin,
                                      rowEnd);
  }

  // As above, and 255 into `validity` (CV_8UC1, the image's size and place)
  // at every pixel written. Interp's span loops take the validity row as a
  // last argument (ImageSampler's do).
  template <typename P, int kChannels, typename Interp>
  void drawRowsWithValidity(const Interp& interp, cv::Mat& image,
                            cv::Mat& validity, const cv::Point& origin,
                            int rowBegin, int rowEnd) const {
    drawRowsInto<P, kChannels, true>(interp, image, &validity, origin, rowBegin,
                                     rowEnd);
  }

  // The bounding rectangle of the pixels drawRows draws in a destination of
  // `cols` columns (and the rows given to the constructor); empty when it
  // draws none. The spans come from the same arithmetic as the drawing.
  cv::Rect reach(int cols) const {
    int x0 = 0, x1 = -1, y0 = 0, y1 = -1;
    forEachSpan(0, std::numeric_limits<int>::max(),
                [&](int r, const Ends& left, const Ends& right) {
                  int c0, c1;
                  if (!spanColumns(left, right, 0, cols, &c0, &c1)) return;
                  if (x1 < x0) {
                    x0 = c0, x1 = c1, y0 = r, y1 = r;
                    return;
                  }
                  x0 = std::min(x0, c0), x1 = std::max(x1, c1);
                  y0 = std::min(y0, r), y1 = std::max(y1, r);
                });
    if (x1 < x0) return cv::Rect();
    return cv::Rect(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
  }

 private:
  // Per-unit-y slopes of x and the attributes along one edge.
  struct Slopes {
    double x = 0, u = 0, v = 0, w = 0;
  };
  // An edge's position and attributes at one row.
  struct Ends {
    double x, u, v, w;
  };

  static Slopes slopes(const WarpVertex& from, const WarpVertex& to,
                       double dy) {
    Slopes s;
    if (dy == 0.0) return s;  // never used: the edge draws no row
    s.x = (to.x - from.x) / dy;
    s.u = (to.u - from.u) / dy;
    s.v = (to.v - from.v) / dy;
    if (kPerspective) s.w = (to.w - from.w) / dy;
    return s;
  }

  static double sideSlope(double dy, double dx) {
    if (std::fabs(dx) < kEps) return dy > 0 ? -kMax : kMax;
    return -dy / dx;
  }

  static int toRow(double r, int rows) {
    if (r < -1.0) return -1;
    if (r > static_cast<double>(rows)) return rows;
    return static_cast<int>(r);
  }

  static Ends edgeEnds(const WarpVertex& from, const Slopes& s, int r) {
    const double t = static_cast<double>(r) - from.y;
    Ends e;
    e.x = from.x + t * s.x;
    e.u = from.u + t * s.u;
    e.v = from.v + t * s.v;
    e.w = kPerspective ? from.w + t * s.w : 1.0;
    return e;
  }

  // Calls fn(r, left, right) for every row r of [rowBegin, rowEnd) the
  // triangle covers, with the span's left and right ends on that row.
  template <typename Fn>
  void forEachSpan(int rowBegin, int rowEnd, Fn&& fn) const {
    const int first = std::max(upperFirst_, rowBegin);
    const int last = std::min(upperLast_, rowEnd - 1);
    for (int r = first; r <= last; ++r) {
      const Ends e = edgeEnds(a_, ab_, r);
      const Ends f = edgeEnds(a_, ac_, r);
      fn(r, abLeft_ ? e : f, abLeft_ ? f : e);
    }
    const int lfirst = std::max(lowerFirst_, rowBegin);
    const int llast = std::min(lowerLast_, rowEnd - 1);
    for (int r = lfirst; r <= llast; ++r) {
      const Ends e = edgeEnds(b_, bc_, r);
      const Ends f = edgeEnds(a_, ac_, r);
      fn(r, abLeft_ ? e : f, abLeft_ ? f : e);
    }
  }

  // The columns c0 .. c1 of the span between `left` and `right` among
  // columns [colBegin, colEnd); false when there are none.
  static bool spanColumns(const Ends& left, const Ends& right, int colBegin,
                          int colEnd, int* c0, int* c1) {
    if (std::isnan(left.x) || std::isnan(right.x)) return false;
    const double firstCol =
        std::max(static_cast<double>(colBegin), std::floor(left.x));
    const double lastCol =
        std::min(std::ceil(right.x), static_cast<double>(colEnd) - 1.0);
    if (!(firstCol <= lastCol)) return false;
    *c0 = static_cast<int>(firstCol);
    *c1 = static_cast<int>(lastCol);
    return true;
  }

  // drawRows, with kValidity drawRowsWithValidity.
  template <typename P, int kChannels, bool kValidity, typename Interp>
  void drawRowsInto(const Interp& interp, cv::Mat& image, cv::Mat* validity,
                    const cv::Point& origin, int rowBegin, int rowEnd) const {
    const int cn = kChannels > 0 ? kChannels : image.channels();
    const int colEnd = origin.x + image.cols;
    forEachSpan(std::max(rowBegin, origin.y),
                std::min(rowEnd, origin.y + image.rows),
                [&](int r, const Ends& left, const Ends& right) {
                  int c0, c1;
                  if (!spanColumns(left, right, origin.x, colEnd, &c0, &c1))
                    return;
                  P* row = image.ptr<P>(r - origin.y);
                  unsigned char* valid = nullptr;
                  if constexpr (kValidity)
                    valid = validity->ptr<unsigned char>(r - origin.y);
                  drawSpan<P, kChannels, kValidity>(
                      interp, row, valid, origin.x, cn, left, right, c0, c1);
                });
  }

  // Draws columns c0 .. c1 of a span; `row` (and with kValidity `valid`,
  // which gets 255 at every pixel written) holds the row's pixels from
  // column `first` on.
  template <typename P, int kChannels, bool kValidity, typename Interp>
  static void drawSpan(const Interp& interp, P* row, unsigned char* valid,
                       int first, int cn, const Ends& left, const Ends& right,
                       int c0, int c1) {
    const double d = right.x - left.x;
    cv::Vec<P, 4> px;
    if (std::fabs(d) < kEps) {
      const double u = kPerspective ? left.u / left.w : left.u;
      const double v = kPerspective ? left.v / left.w : left.v;
      for (int j = c0; j <= c1; ++j) {
        if (interp.interpolate(px, u, v)) {
          store<P, kChannels>(row, j - first, cn, px);
          if constexpr (kValidity) valid[j - first] = 255;
        }
      }
      return;
    }
    const double su = (right.u - left.u) / d;
    const double sv = (right.v - left.v) / d;
    const double sw = kPerspective ? (right.w - left.w) / d : 0.0;
    int jStart = c0;
    if constexpr (HasSpanLoops<Interp>::value) {
      P* out = row + static_cast<ptrdiff_t>(c0 - first) * cn;
      if constexpr (kValidity) {
        unsigned char* v = valid + (c0 - first);
        jStart = kPerspective
                     ? interp.perspectiveSpan(left.x, left.u, left.v, left.w,
                                              su, sv, sw, c0, c1, out, v)
                     : interp.linearSpan(left.x, left.u, left.v, su, sv, c0, c1,
                                         out, v);
      } else {
        jStart = kPerspective
                     ? interp.perspectiveSpan(left.x, left.u, left.v, left.w,
                                              su, sv, sw, c0, c1, out)
                     : interp.linearSpan(left.x, left.u, left.v, su, sv, c0, c1,
                                         out);
      }
    }
    for (int j = jStart; j <= c1; ++j) {
      const double t = static_cast<double>(j) - left.x;
      const double u = left.u + t * su;
      const double v = left.v + t * sv;
      bool write;
      if (kPerspective) {
        const double w = left.w + t * sw;
        write = interp.interpolate(px, u / w, v / w);
      } else {
        write = interp.interpolate(px, u, v);
      }
      if (write) {
        store<P, kChannels>(row, j - first, cn, px);
        if constexpr (kValidity) valid[j - first] = 255;
      }
    }
  }

  template <typename P, int kChannels>
  static void store(P* row, int j, int cn, const cv::Vec<P, 4>& px) {
    P* p = row + static_cast<ptrdiff_t>(j) * cn;
    for (int k = 0; k < cn; ++k) p[k] = px[k];
  }

  WarpVertex a_, b_, c_;
  Slopes ab_, ac_, bc_;
  bool abLeft_ = false;
  int upperFirst_ = 0, upperLast_ = -1;
  int lowerFirst_ = 0, lowerLast_ = -1;
};

// Draws the prepared triangles in list order into image, rows split into
// bands across OpenMP threads (each band draws every triangle it meets, in
// order, so the later triangle still wins on every pixel). interpFor(i)
// gives the interpolator of triangle i. Image pixel (c, r) is destination
// pixel (c + origin.x, r + origin.y) (see TriangleRaster::drawRows).
// drawTrianglesWithValidity also writes 255 into `validity` (CV_8UC1, the
// image's size) at every pixel written (TriangleRaster::drawRowsWithValidity).
template <typename P, int kChannels, bool kValidity, bool kPerspective,
          typename InterpFor>
void drawTrianglesInto(
    const std::vector<TriangleRaster<kPerspective>>& triangles,
    const InterpFor& interpFor, cv::Mat& image, cv::Mat* validity,
    const cv::Point& origin) {
  if (image.empty() || triangles.empty()) return;
  // The rows the triangles reach, within the image: a camera covers only
  // part of a mosaic, and bands of rows it does not reach are idle work.
  int reachBegin = origin.y + image.rows;
  int reachEnd = origin.y;
  for (const TriangleRaster<kPerspective>& t : triangles) {
    if (t.firstRow() > t.lastRow()) continue;
    reachBegin = std::min(reachBegin, t.firstRow());
    reachEnd = std::max(reachEnd, t.lastRow() + 1);
  }
  reachBegin = std::max(reachBegin, origin.y);
  reachEnd = std::min(reachEnd, origin.y + image.rows);
  if (reachBegin >= reachEnd) return;
  const int rows = reachEnd - reachBegin;
  // Many more bands than threads, taken as threads come free: the rows'
  // costs differ (triangles, source pages), and a static split leaves one
  // thread waiting for the other at the end of every call.
  int bands = 1;
  if (!omp_in_parallel() && static_cast<double>(rows) * image.cols >= 65536.0) {
    bands = std::min(rows, 16 * omp_get_max_threads());
  }
  const int count = static_cast<int>(triangles.size());
#pragma omp parallel for schedule(dynamic, 1) if (bands > 1)
  for (int b = 0; b < bands; ++b) {
    const int rowBegin =
        reachBegin + static_cast<int>(static_cast<long long>(rows) * b / bands);
    const int rowEnd =
        reachBegin +
        static_cast<int>(static_cast<long long>(rows) * (b + 1) / bands);
    for (int i = 0; i < count; ++i) {
      const TriangleRaster<kPerspective>& t = triangles[i];
      if (t.lastRow() < rowBegin || t.firstRow() >= rowEnd) continue;
      if constexpr (kValidity) {
        t.template drawRowsWithValidity<P, kChannels>(
            interpFor(i), image, *validity, origin, rowBegin, rowEnd);
      } else {
        t.template drawRows<P, kChannels>(interpFor(i), image, origin, rowBegin,
                                          rowEnd);
      }
    }
  }
}

template <typename P, int kChannels, bool kPerspective, typename InterpFor>
void drawTriangles(const std::vector<TriangleRaster<kPerspective>>& triangles,
                   const InterpFor& interpFor, cv::Mat& image,
                   const cv::Point& origin = cv::Point(0, 0)) {
  drawTrianglesInto<P, kChannels, false>(triangles, interpFor, image, nullptr,
                                         origin);
}

template <typename P, int kChannels, bool kPerspective, typename InterpFor>
void drawTrianglesWithValidity(
    const std::vector<TriangleRaster<kPerspective>>& triangles,
    const InterpFor& interpFor, cv::Mat& image, cv::Mat& validity,
    const cv::Point& origin = cv::Point(0, 0)) {
  drawTrianglesInto<P, kChannels, true>(triangles, interpFor, image, &validity,
                                        origin);
}

}  // namespace tav

#endif  // TAV_IMGWARP_TRIANGLE_RASTER_H_
