#include "mosaic/seam_window.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace tav {

namespace {

// log(2), for the level count of a window radius.
constexpr double kLn2 = 0.6931471805599453;
// Window radius (canvas pixels) that one pyramid level blends across.
constexpr double kLevelRadius = 5.0;
// Smallest side the coarsest pyramid level may have: the 5-tap filters read
// two pixels on either side.
constexpr int kMinCoarsestSide = 4;
// More levels than this cannot be represented by splineSize's shift.
constexpr int kMaxLevels = 32;

bool fitsInt(double v) { return v >= INT_MIN && v <= INT_MAX; }

// Clips the width and height of r so that it ends inside the mosaic.
void clampToMosaic(cv::Rect& r, const cv::Size& mosaic) {
  if (static_cast<long long>(r.x) + r.width > mosaic.width)
    r.width = mosaic.width - r.x;
  if (static_cast<long long>(r.y) + r.height > mosaic.height)
    r.height = mosaic.height - r.y;
}

// Side of the coarsest of `levels` levels for a side padded by splineSize.
long long coarsestSide(int side, int levels) {
  const long long m = 1LL << (levels - 1);
  return (side + m - 1) / m;
}

}  // namespace

cv::Rect polygonPixelBounds(const Polygon& polygon) {
  if (polygon.empty()) return cv::Rect();
  double minx = polygon.vertices()[0].x, maxx = minx;
  double miny = polygon.vertices()[0].y, maxy = miny;
  for (const cv::Point2d& v : polygon.vertices()) {
    minx = std::min(minx, v.x);
    maxx = std::max(maxx, v.x);
    miny = std::min(miny, v.y);
    maxy = std::max(maxy, v.y);
  }
  const double x = std::floor(minx), y = std::floor(miny);
  const double right = std::ceil(minx + (maxx - minx));
  const double bottom = std::ceil(miny + (maxy - miny));
  if (!fitsInt(x) || !fitsInt(y) || !fitsInt(right) || !fitsInt(bottom) ||
      right - x + 1 > INT_MAX || bottom - y + 1 > INT_MAX)
    return cv::Rect();
  const int ix = static_cast<int>(x), iy = static_cast<int>(y);
  return cv::Rect(ix, iy, static_cast<int>(right) - ix + 1,
                  static_cast<int>(bottom) - iy + 1);
}

SeamWindow seamWindow(const Polygon& overlap, double max_dist,
                      const cv::Size& mosaic, const MultiResSpline& spline) {
  SeamWindow result{polygonPixelBounds(overlap), MultiResSpline::kAutoLevels};
  cv::Rect& r = result.rect;
  const double t = std::sqrt(max_dist);
  // A radius beyond the mosaic cannot grow the window further.
  if (max_dist > 0 && !r.empty() && t < INT_MAX / 4) {
    // Grow by the radius, half of it up and left.
    const int w = static_cast<int>(std::ceil(t));
    const int half = w / 2;
    if (r.x >= half) r.x -= half;
    if (r.y >= half) r.y -= half;
    r.width = static_cast<int>(std::min<long long>(0LL + r.width + w, INT_MAX));
    r.height =
        static_cast<int>(std::min<long long>(0LL + r.height + w, INT_MAX));
    clampToMosaic(r, mosaic);

    // One level per doubling of the radius beyond kLevelRadius; at least one.
    const double lf = 1 + std::trunc(std::log(t / kLevelRadius) / kLn2 + 1);
    int levels = static_cast<int>(std::clamp(lf, 1.0, double{kMaxLevels}));
    while (levels > 1 && (coarsestSide(r.width, levels) < kMinCoarsestSide ||
                          coarsestSide(r.height, levels) < kMinCoarsestSide))
      levels--;
    result.levels = static_cast<unsigned>(levels);

    // Round the size up for the pyramid, sharing the growth on both sides.
    const cv::Size padded =
        spline.splineSize(cv::Size(r.width, r.height), result.levels);
    const int dx = (padded.width - r.width) / 2;
    const int dy = (padded.height - r.height) / 2;
    r.width = padded.width;
    r.height = padded.height;
    if (r.x >= dx) r.x -= dx;
    if (r.y >= dy) r.y -= dy;
    clampToMosaic(r, mosaic);
  }
  // Never outside the mosaic, whatever the overlap's coordinates.
  r &= cv::Rect(0, 0, mosaic.width, mosaic.height);
  return result;
}

}  // namespace tav
