// Flood filling of 8-bit masks.
#ifndef TAV_MOSAIC_FLOOD_FILL_H_
#define TAV_MOSAIC_FLOOD_FILL_H_

#include <cstdint>
#include <opencv2/core.hpp>

namespace tav {

// Sets to `value` the 4-connected region of pixels that hold the seed's
// value, the seed included: the pixels the image library's flood fill
// changes with zero differences and 4-connectivity. Works in place on the
// pixels of the region and the rows next to it; no buffer of the image's
// size is allocated or cleared. A seed outside the image changes nothing.
// `image` is CV_8UC1 (a caller's fault, preconditionFailed, otherwise).
void floodFill4(cv::Mat& image, cv::Point seed, uint8_t value);

}  // namespace tav

#endif  // TAV_MOSAIC_FLOOD_FILL_H_
