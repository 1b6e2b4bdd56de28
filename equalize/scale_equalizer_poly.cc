// Overlap measurement in the world plane.
//
// For pair (e, f) the intersection of the two world outlines only bounds the
// work: its integer bounding box becomes a small buffer (pixel (c, r) shows
// world point (c + box.x, r + box.y)), both images are resampled into their
// own buffer with a validity mask, each clipped to its own world rectangle,
// and the means are compared where both masks are set. The cost per pair is
// proportional to the overlap's bounding box, not to the image size.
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
    cv::Mat outF(box.height, box.width, images[f].type());
    cv::Mat validF(box.height, box.width, CV_8U);
    warps[f]->getImageWarper()->warpImage(images[f], *warps[f], outF, validF,
                                          true, offset, rects[f]);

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
