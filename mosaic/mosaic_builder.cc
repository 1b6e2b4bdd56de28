/*
 * Computes the canvas that holds every warped camera and composes the mosaic by warping each image
 * onto one zeroed canvas. canvasOf and compose both fold each camera's pixelBounds through
 * unionBounds, which raises when the canvas leaves integer coordinates or exceeds
 * kMaxCanvasPixels. Both buildMosaic forms go through compose; the releasing one frees each input
 * image right after it has been warped. Every path reads index 0 unchecked, so count must be at
 * least one and the vectors must hold count entries.
 */
#include "mosaic/mosaic_builder.h"

#include <algorithm>
#include <climits>
#include <string>

#include "imgwarp/image_warper.h"
#include "sys/huge_page_allocator.h"
#include "sys/report.h"

namespace tav {

namespace {

// The canvas of the given per-camera sizes.
template <typename SizeOf>
cv::Rect canvasOf(const std::vector<const Warp*>& warps, uint32_t count,
                  SizeOf sizeOf) {
  // Camera 0 seeds the fold; cameras 1 to count - 1 widen it one at a time.
  cv::Rect canvas = MosaicBuilder::pixelBounds(*warps[0], sizeOf(0));
  for (uint32_t i = 1; i < count; i++)
    canvas = MosaicBuilder::unionBounds(
        canvas, MosaicBuilder::pixelBounds(*warps[i], sizeOf(i)));
  return canvas;
}

}  // namespace

MosaicBuilder::~MosaicBuilder() = default;

cv::Rect MosaicBuilder::pixelBounds(const Warp& warp, const cv::Size& size) {
  return outlineBounds(warp.impl(), size);
}

cv::Rect MosaicBuilder::unionBounds(const cv::Rect& a, const cv::Rect& b) {
  // In 64 bits, so that far-off outlines cannot overflow.
  int64_t x = std::min<int64_t>(a.x, b.x);
  int64_t y = std::min<int64_t>(a.y, b.y);
  int64_t right =
      std::max<int64_t>(int64_t{a.x} + a.width, int64_t{b.x} + b.width);
  int64_t bottom =
      std::max<int64_t>(int64_t{a.y} + a.height, int64_t{b.y} + b.height);
  // Each extent is checked before the area: with both at most INT_MAX, their 64-bit product stays
  // below about 4.6e18 and cannot overflow.
  if (right - x > INT_MAX || bottom - y > INT_MAX)
    raise("The mosaic does not fit in integer pixel coordinates.");
  if ((right - x) * (bottom - y) > kMaxCanvasPixels)
    raise("The mosaic of " + std::to_string(right - x) + " x " +
          std::to_string(bottom - y) + " pixels exceeds the limit of " +
          std::to_string(kMaxCanvasPixels) + " pixels.");
  // The extents passed the INT_MAX check and x, y are minima of int values, so the narrowing casts
  // keep every value.
  return cv::Rect(static_cast<int>(x), static_cast<int>(y),
                  static_cast<int>(right - x), static_cast<int>(bottom - y));
}

cv::Rect MosaicBuilder::mosaicBounds(const cv::Size& size,
                                     const std::vector<const Warp*>& warps,
                                     uint32_t count) const {
  // One size stands for every camera.
  return canvasOf(warps, count, [&](uint32_t) { return size; });
}

cv::Rect MosaicBuilder::mosaicBounds(const std::vector<cv::Size>& sizes,
                                     const std::vector<const Warp*>& warps,
                                     uint32_t count) const {
  return canvasOf(warps, count, [&](uint32_t i) { return sizes[i]; });
}

cv::Rect MosaicBuilder::mosaicBounds(const std::vector<cv::Mat>& images,
                                     const std::vector<const Warp*>& warps,
                                     uint32_t count) const {
  return canvasOf(warps, count, [&](uint32_t i) {
    return cv::Size(images[i].cols, images[i].rows);
  });
}

cv::Mat MosaicBuilder::buildMosaic(const std::vector<cv::Mat>& images,
                                   const std::vector<const Warp*>& warps,
                                   uint32_t count) const {
  return compose(images, nullptr, warps, count);
}

cv::Mat MosaicBuilder::buildMosaicReleasing(
    std::vector<cv::Mat>& images, const std::vector<const Warp*>& warps,
    uint32_t count) const {
  return compose(images, &images, warps, count);
}

cv::Mat MosaicBuilder::compose(const std::vector<cv::Mat>& images,
                               std::vector<cv::Mat>* release,
                               const std::vector<const Warp*>& warps,
                               uint32_t count) {
  // Camera 0's warp decides which warper resamples every camera.
  std::shared_ptr<ImageWarperImpl<double>> warper =
      warps[0]->impl().getImageWarper();

  // Bounds are kept per camera because warpImage receives each as that camera's destination
  // rectangle.
  std::vector<cv::Rect> bounds(count);
  for (uint32_t i = 0; i < count; i++)
    bounds[i] =
        pixelBounds(*warps[i], cv::Size(images[i].cols, images[i].rows));
  cv::Rect canvas = bounds[0];
  for (uint32_t i = 1; i < count; i++) canvas = unionBounds(canvas, bounds[i]);

  // A fresh mapping reads as zero already: its pages are cleared as the
  // warps first touch them (on every thread), not by a serial memset first.
  cv::Mat mosaic =
      HugePageAllocator::zeros(canvas.height, canvas.width, images[0].type());
  // For example, canvas.x = -120 shifts world column -120 to canvas column 0.
  const cv::Point offset(-canvas.x, -canvas.y);  // world -> canvas pixel
  for (uint32_t i = 0; i < count; i++) {
    warper->warpImage(images[i], warps[i]->impl(), mosaic, false, offset,
                      bounds[i]);
    // Release follows the warp of the same camera. In the releasing form, release aliases images,
    // so only images that are already warped are freed.
    if (release != nullptr) {
      cv::Mat& image = (*release)[i];
      HugePageAllocator::releasePages(image, 0,
                                      image.total() * image.elemSize());
      image.release();
    }
  }
  return mosaic;
}

}  // namespace tav
