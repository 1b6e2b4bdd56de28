// IntensityEqualizer: the interface of the intensity equalizers, which make
// the camera images of one frame agree in brightness before they are warped
// into the mosaic.
//
// An equalizer works on the caller's images in place. It first drops the
// cameras flagged as missing or damaged (their images are never touched) and
// then hands the good images, their warps and the neighbour pairs among them
// to equalizeWarped, which each concrete equalizer implements.
//
// Arrays: images, warps and badFlags are indexed by camera; `count` is the
// number of cameras used (larger than an array's size is outside the
// contract; the operations below clamp it to the shortest array). A pair
// (a, b) names two camera indices; pairs naming a camera at or above `count`
// are ignored.
//
// Equalizers hold no data: an object is just its operations, may live on the
// stack and may be used from several threads at once on different images.
#ifndef TAV_EQUALIZE_INTENSITY_EQUALIZER_H_
#define TAV_EQUALIZE_INTENSITY_EQUALIZER_H_

#include <cstdint>
#include <opencv2/core.hpp>
#include <vector>

#include "pose/cam_layout.h"
#include "warp/warp.h"

namespace tav {

class IntensityEqualizer {
 public:
  using PairList = CamLayout::CameraPairList;

  IntensityEqualizer() = default;
  IntensityEqualizer(const IntensityEqualizer&) = default;
  IntensityEqualizer& operator=(const IntensityEqualizer&) = default;

  // Keeps the good cameras (flag 0) in their order: good image i is the i-th
  // camera with a zero flag, with its warp. The good images are header
  // copies sharing the pixel buffers with `images`, so scaling them scales
  // the caller's images. A pair survives only if both its cameras are good;
  // surviving pairs keep their order and are renumbered to the good images'
  // positions. The three outputs are replaced.
  virtual void removeBadImages(
      const std::vector<uint8_t>& badFlags, uint32_t count,
      const std::vector<cv::Mat>& images, const std::vector<const Warp*>& warps,
      const PairList& pairs, std::vector<cv::Mat>& goodImages,
      std::vector<const Warp*>& goodWarps, PairList& goodPairs) const;

  virtual ~IntensityEqualizer() = default;

  // equalizeImages with the pairs (0, 1), (1, 2), ..., (count-2, count-1).
  virtual void equalizeSequence(std::vector<cv::Mat>& images,
                                uint32_t count) const;

  // Equalizes images that are already aligned with one another (no warps):
  // the overlap of every pair is the whole image.
  virtual void equalizeImages(std::vector<cv::Mat>& images, uint32_t count,
                              const PairList& pairs) const = 0;

  // The entry point of the render driver. With fewer than two good cameras
  // nothing changes; otherwise the good cameras are equalized through
  // equalizeWarped (directly when no camera is bad). Bad cameras' images are
  // never changed, and pairs touching them are ignored. Throws
  // std::runtime_error for images of a depth the image warpers do not
  // support.
  virtual void equalize(std::vector<cv::Mat>& images,
                        const std::vector<const Warp*>& warps,
                        const std::vector<uint8_t>& badFlags, uint32_t count,
                        const PairList& pairs) const;

  // Equalizes registered images whose overlaps are found through their
  // warps (source pixels -> world); every camera must be usable (a null warp
  // or an empty image only makes its pairs unusable).
  virtual void equalizeWarped(std::vector<cv::Mat>& images,
                              const std::vector<const Warp*>& warps,
                              uint32_t count, const PairList& pairs) const = 0;
};

}  // namespace tav

#endif  // TAV_EQUALIZE_INTENSITY_EQUALIZER_H_
