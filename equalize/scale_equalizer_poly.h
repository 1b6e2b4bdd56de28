// ScaleEqualizer_Poly: the equalizer the render driver runs for -fixlight.
// It keeps the scale model of ScaleEqualizer_Generic (bad-image removal, one
// scale per image, the solve, the in-place scaling, the handling of unusable
// pairs and split neighbour graphs) and measures each neighbour pair's
// overlap in the world plane: both images are warped into the bounding box
// of the intersection of their world outlines, and the means are compared on
// the pixels where both land.
//
// Only the listed pairs are compared, however far apart their cameras are.
// A pair whose outlines do not cross (disjoint, or one wholly inside the
// other) has no overlap polygon: the polygon code prints "Polygons do not
// intersect. Empty intersection." and the pair is left out of the solve, as
// is a pair whose warped images share no pixel.
//
// Thread safety: no data; as ScaleEqualizer_Generic (one OpenMP region over
// the pairs, results independent of the thread count).
#ifndef TAV_EQUALIZE_SCALE_EQUALIZER_POLY_H_
#define TAV_EQUALIZE_SCALE_EQUALIZER_POLY_H_

#include <cstdint>
#include <opencv2/core.hpp>
#include <vector>

#include "equalize/scale_equalizer_generic.h"

namespace tav {

class ScaleEqualizer_Poly : public ScaleEqualizer_Generic {
 public:
  // Scales images[0 .. count-1] in place so that every usable neighbour pair
  // has equal means on the world pixels both images cover, inside the
  // bounding box of their outlines' intersection. Each image is resampled
  // with the image warper its warp handle hands out (the process-wide
  // generic ImageWarper). Throws std::runtime_error when an image's depth is
  // not 8U, 16U, 32F or 64F (before any image changes).
  void equalizeWarped(std::vector<cv::Mat>& images,
                      const std::vector<const Warp*>& warps, uint32_t count,
                      const PairList& pairs) const override;

  // The integer world rectangle of a polygon's bounding box: x = floor(min
  // x), y = floor(min y), width = ceil(min x + box width) - x + 1, height
  // likewise. An empty polygon gives an empty rectangle (0, 0, 0, 0).
  static cv::Rect pixelBounds(const Polygon& polygon);
};

}  // namespace tav

#endif  // TAV_EQUALIZE_SCALE_EQUALIZER_POLY_H_
