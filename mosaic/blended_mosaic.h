// BlendedMosaic: the mosaic builder that hides the seams between cameras.
//
// Instead of pasting the warped camera images over one another, it merges
// them one at a time, in breadth-first order over overlapping outlines
// (mergeOrder). For every new camera it finds the overlap of the camera's
// outline with the outline of what is already merged, runs a seam through the
// middle of that overlap (findRidgeFast, seamMask) and blends the two sides of
// the seam with a multi-resolution spline inside a window around the overlap
// (seamWindow), so that no hard edges remain. Pixels that only one of the two
// covers are taken from it unchanged.
//
// The builder holds no data; one buildMosaic call owns its working images
// and releases them when it returns. Like MosaicBuilder, one object may serve
// several threads at once. Canvas geometry is that of MosaicBuilder: output
// pixel (c, r) shows world point (c + canvas.x, r + canvas.y).
#ifndef TAV_MOSAIC_BLENDED_MOSAIC_H_
#define TAV_MOSAIC_BLENDED_MOSAIC_H_

#include <cstdint>
#include <opencv2/core.hpp>
#include <vector>

#include "mosaic/mosaic_builder.h"
#include "warp/warp.h"

namespace tav {

class BlendedMosaic : public MosaicBuilder {
 public:
  BlendedMosaic() = default;
  ~BlendedMosaic() override;

  // Builds the blended mosaic of cameras 0 .. count-1 (count >= 1; images and
  // warps hold at least count entries, no warp is null): a new image of
  // camera 0's type over the canvas of MosaicBuilder, every camera resampled
  // with the image warper that camera 0's warp hands out. Cameras with an
  // empty image (missing files) have no pixels and take no part in the merge;
  // cameras that no chain of overlapping outlines joins to the others are
  // still placed, after them. Pixels no camera covers are 0, except where the
  // spline's smoothing spills a little over the mosaic's border.
  //
  // Messages (standard output), each leaving the build to go on: a camera
  // that crosses no merged outline prints "***tav::BlendedMosaic::blend():
  // Images do not intersect, nothing to blend!\n" and is placed only where
  // the mosaic was empty; a seam without a ridge path prints "***tav::
  // BlendedMosaic::blend(): Failed to find a path between intersection
  // points.\n"; a camera whose outline crosses a merged outline more than 64
  // times, or whose overlap with it has more than 16384 vertices (folded
  // affine-array meshes), prints "***tav::BlendedMosaic::blend(): The outline
  // of camera <k> crosses the mosaic's outline <c> times, more than the limit
  // of 64; the camera is placed without blending.\n" (respectively "The
  // overlap of camera <k> has <n> vertices, more than the limit of 16384;
  // ...") and is placed only where the mosaic was empty, its outline left out
  // of the merged outlines; the polygon, seam search and spline messages pass
  // through.
  // Throws what the image warper throws (unsupported depth), and
  // std::runtime_error("tav::BlendedMosaic::imgUnion(): Unsupported image
  // depth!") for a mosaic depth other than 8U, 16U, 32F, 64F.
  //
  // The spline's parallel passes are the only parallel part besides the
  // warper's; the result does not depend on the thread count.
  cv::Mat buildMosaic(const std::vector<cv::Mat>& images,
                      const std::vector<const Warp*>& warps,
                      uint32_t count) const override;

  // As buildMosaic, releasing each camera's image (images[k] is left empty)
  // as soon as the camera is warped into the merge, so that the blends do
  // not hold the images of the cameras already merged. The result is that
  // of buildMosaic; images beyond `count` are left alone.
  cv::Mat buildMosaicReleasing(std::vector<cv::Mat>& images,
                               const std::vector<const Warp*>& warps,
                               uint32_t count) const override;
};

}  // namespace tav

#endif  // TAV_MOSAIC_BLENDED_MOSAIC_H_
