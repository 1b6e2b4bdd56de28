// Overlap measurement in the world plane.
//
// For pair (e, f) the intersection of the two world outlines only bounds the
// work: its integer bounding box becomes a small buffer (pixel (c, r) shows
// world point (c + box.x, r + box.y)), both images are resampled into their
// own buffer with a validity mask, each clipped to its own world rectangle,
// and the means are compared where both masks are set. The cost per pair is
// proportional to the overlap's bounding box, not to the image size.
//
// Only pixels both images reach count, so the second image is resampled
// only over the pixels the first one reached, in bands of rows, each over
// the columns from the band's first to its last such pixel; every pixel is
// the warper's own sample of it, so the means do not change. This halves
// the second image's share when the box holds much that one image does not
// reach (a rig turned in the world plane: the box of a diagonal overlap).
#include "equalize/scale_equalizer_poly.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <memory>

#include "equalize/pair_loop.h"
#include "geom/polygon.h"
#include "imgwarp/image_warper.h"

namespace tav {

namespace {

constexpr int kBandRows = 32;

// Bands of kBandRows rows of `area`, each cut to the columns from the first
// to the last pixel set in `valid` in its rows; bands without one are left
// out.
std::vector<cv::Rect> validBands(const cv::Mat& valid, const cv::Rect& area) {
  std::vector<cv::Rect> bands;
  for (int top = area.y; top < area.y + area.height; top += kBandRows) {
    const int bottom = std::min(area.y + area.height, top + kBandRows);
    int first = area.x + area.width, last = area.x - 1;
    for (int r = top; r < bottom; r++) {
      const uint8_t* row = valid.ptr<uint8_t>(r);
      int c = area.x;
      while (c < first && row[c] == 0) c++;
      first = std::min(first, c);
      int d = area.x + area.width - 1;
      while (d > last && row[d] == 0) d--;
      last = std::max(last, d);
    }
    if (first <= last)
      bands.push_back(cv::Rect(first, top, last - first + 1, bottom - top));
  }
  return bands;
}

}  // namespace

cv::Rect ScaleEqualizer_Poly::pixelBounds(const Polygon& polygon) {
  if (polygon.empty()) return cv::Rect();
  const cv::Rect2d box = polygon.boundingBox();
  const double x = std::floor(box.x);
  const double y = std::floor(box.y);
  const double width = std::ceil(box.x + box.width) - x + 1.0;
  const double height = std::ceil(box.y + box.height) - y + 1.0;
  // Outlines of degenerate warps can leave the integer range; such a
  // rectangle cannot be a pixel window.
  const double kLimit = static_cast<double>(INT_MAX);
  if (!(std::fabs(x) <= kLimit && std::fabs(y) <= kLimit && width <= kLimit &&
        height <= kLimit))
    return cv::Rect();
  return cv::Rect(static_cast<int>(x), static_cast<int>(y),
                  static_cast<int>(width), static_cast<int>(height));
}

void ScaleEqualizer_Poly::equalizeWarped(std::vector<cv::Mat>& images,
                                         const std::vector<const Warp*>& warps,
                                         uint32_t count,
                                         const PairList& pairs) const {
  const uint32_t n = static_cast<uint32_t>(
      std::min<size_t>({count, images.size(), warps.size()}));

  // World outline and integer world rectangle of every usable image; an
  // image without them (no warp, no pixels, an outline beyond the integer
  // range) takes part in no pair.
  std::vector<Polygon> outlines(n);
  std::vector<cv::Rect> rects(n);
  for (uint32_t i = 0; i < n; ++i) {
    if (warps[i] == nullptr || images[i].empty()) continue;
    outlines[i] = warps[i]->outline(images[i]);
    rects[i] = pixelBounds(outlines[i]);
  }

  std::vector<double> ratios(pairs.size(),
                             std::numeric_limits<double>::quiet_NaN());
  forEachPair(pairs.size(), [&](size_t k) {
    const uint32_t e = pairs[k].first;
    const uint32_t f = pairs[k].second;
    if (e >= n || f >= n || e == f) return;
    if (rects[e].width <= 0 || rects[f].width <= 0) return;

    const Polygon overlap = polyIntersection(outlines[e], outlines[f]);
    const cv::Rect box = pixelBounds(overlap);
    if (box.width <= 0 || box.height <= 0) return;
    const cv::Point offset(-box.x, -box.y);  // world -> buffer pixel

    cv::Mat outE(box.height, box.width, images[e].type());
    cv::Mat validE(box.height, box.width, CV_8U);
    warps[e]->getImageWarper()->warpImage(images[e], *warps[e], outE, validE,
                                          true, offset, rects[e]);
    // Image f where image e landed (see above); in one piece, as the whole
    // window, when the bands would save little or nothing is to be measured.
    const cv::Rect area = visitedPixels(box.size(), offset, rects[f]);
    std::vector<cv::Rect> bands = validBands(validE, area);
    size_t banded = 0;
    for (const cv::Rect& band : bands) banded += band.area();
    const bool whole =
        bands.empty() || banded * 4 > static_cast<size_t>(area.area()) * 3;
    cv::Mat outF = cv::Mat::zeros(box.height, box.width, images[f].type());
    cv::Mat validF = cv::Mat::zeros(box.height, box.width, CV_8U);
    const std::shared_ptr<ImageWarper> warperF = warps[f]->getImageWarper();
    if (whole) {
      warperF->warpImage(images[f], *warps[f], outF, validF, false, offset,
                         rects[f]);
    } else {
      for (const cv::Rect& band : bands) {
        // The window (world) that visits exactly the band's pixels.
        const cv::Rect window(band.x - offset.x, band.y - offset.y,
                              band.width - 1, band.height - 1);
        warperF->warpImage(images[f], *warps[f], outF, validF, false, offset,
                           window);
      }
    }

    cv::Mat mask;
    cv::bitwise_and(validE, validF, mask);
    // An empty mask gives 0 / 0, which the solve leaves out.
    ratios[k] = channelMean(outF, mask) / channelMean(outE, mask);
  });

  cv::Mat scales(static_cast<int>(n), 1, CV_64F);
  solveScales(pairs, ratios, scales);
  applyScales(images, n, scales);
}

}  // namespace tav
