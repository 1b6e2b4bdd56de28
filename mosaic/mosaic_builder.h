// MosaicBuilder: composes the camera images of one frame into one mosaic by
// resampling each image through its warp onto a common canvas, without
// blending; where cameras overlap, the camera drawn last wins.
//
// The builder holds no data; it neither owns nor modifies the images and
// warps it is given. BlendedMosaic derives from it and replaces buildMosaic.
// One builder may serve several threads at once (each call is independent).
//
// Canvas geometry: the canvas is a cv::Rect in world (mosaic-plane)
// coordinates, the union of the cameras' pixel bounds; output pixel (c, r)
// shows world point (c + canvas.x, r + canvas.y).
#ifndef TAV_MOSAIC_MOSAIC_BUILDER_H_
#define TAV_MOSAIC_MOSAIC_BUILDER_H_

#include <cstdint>
#include <opencv2/core.hpp>
#include <vector>

#include "warp/warp.h"

namespace tav {

class MosaicBuilder {
 public:
  MosaicBuilder() = default;
  virtual ~MosaicBuilder();

  // Canvas covering cameras 0 .. count-1 (count >= 1), each camera's size
  // taken from one common size, from a size per camera, or from the camera
  // images (columns, rows). World coordinates. Throws std::runtime_error when
  // the canvas does not fit in integer pixel coordinates.
  virtual cv::Rect mosaicBounds(const cv::Size& size,
                                const std::vector<const Warp*>& warps,
                                uint32_t count) const;
  virtual cv::Rect mosaicBounds(const std::vector<cv::Size>& sizes,
                                const std::vector<const Warp*>& warps,
                                uint32_t count) const;
  virtual cv::Rect mosaicBounds(const std::vector<cv::Mat>& images,
                                const std::vector<const Warp*>& warps,
                                uint32_t count) const;

  // Builds the mosaic of cameras 0 .. count-1 (count >= 1; images and warps
  // hold at least count entries, no warp is null): a zero-filled canvas of
  // the type of camera 0's image, onto which every camera is resampled in
  // camera order with the image warper that camera 0's warp hands out.
  // Empty images contribute nothing. Throws what the image warper throws
  // (unsupported depth) and std::runtime_error for a canvas too large.
  virtual cv::Mat buildMosaic(const std::vector<cv::Mat>& images,
                              const std::vector<const Warp*>& warps,
                              uint32_t count) const;

  // buildMosaic for a caller that needs the images no more: each image is
  // released once warped, its huge pages returned to the system first
  // (HugePageAllocator::releasePages), so that the canvas's first touches
  // by the next cameras take pages this process has just used. An image
  // that shares its pixels with another header is only released. The result
  // is that of buildMosaic; images beyond `count` are left alone.
  virtual cv::Mat buildMosaicReleasing(std::vector<cv::Mat>& images,
                                       const std::vector<const Warp*>& warps,
                                       uint32_t count) const;

  // Integer bounds of one camera in world coordinates: x = floor(minx),
  // y = floor(miny), width = ceil(minx + (maxx - minx)) - x + 1, height
  // likewise, over the vertices of the warp's outline of an image of `size`.
  static cv::Rect pixelBounds(const Warp& warp, const cv::Size& size);

  // Largest canvas accepted, in pixels: about twelve times a full frame of
  // six 4872 x 3248 cameras at their own resolution. A pose file whose warps
  // ask for more is refused before anything is allocated.
  static constexpr int64_t kMaxCanvasPixels = int64_t{1} << 30;

  // The union of two rectangles (x = min, y = min, right and bottom = max).
  // Throws std::runtime_error when the union leaves integer coordinates or
  // holds more than kMaxCanvasPixels pixels.
  static cv::Rect unionBounds(const cv::Rect& a, const cv::Rect& b);

 private:
  // buildMosaic's work; with `release` (the vector that holds `images`),
  // each image is released once warped, as buildMosaicReleasing says.
  static cv::Mat compose(const std::vector<cv::Mat>& images,
                         std::vector<cv::Mat>* release,
                         const std::vector<const Warp*>& warps, uint32_t count);
};

}  // namespace tav

#endif  // TAV_MOSAIC_MOSAIC_BUILDER_H_
