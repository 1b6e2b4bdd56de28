// A procedural aerial-like ground scene for generated datasets.
#ifndef TAV_TOOLS_SYNTHETIC_SCENE_H_
#define TAV_TOOLS_SYNTHETIC_SCENE_H_

#include <cstdint>
#include <opencv2/core.hpp>

namespace tav {

// Draws an 8-bit grey scene of the given size: textured fields in slanted
// strips, a network of roads with lane marks, blocks of buildings with
// shadows, and fine sensor-like noise. The same size and seed always give the
// same pixels. Structure appears at every scale from a few pixels to the
// whole scene, so a misplaced or mirrored camera shows in the mosaic.
cv::Mat makeSyntheticScene(cv::Size size, uint32_t seed);

}  // namespace tav

#endif  // TAV_TOOLS_SYNTHETIC_SCENE_H_
