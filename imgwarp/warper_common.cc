/*
 * Checks warper arguments, throwing through raiseWarpError with the caller's name in front, and
 * works out the clipped destination range that a window visits. The range is computed in 64-bit
 * arithmetic and then saturated back to int.
 */
#include "imgwarp/warper_common.h"

#include <string>

#include "sys/report.h"

namespace tav {
namespace {

bool supportedDepth(int depth) {
  return depth == CV_8U || depth == CV_16U || depth == CV_32F ||
         depth == CV_64F;
}

// Saturates instead of wrapping, so extreme window coordinates give a clamped bound.
int clampToInt(long long v) {
  if (v < INT32_MIN) return INT32_MIN;
  if (v > INT32_MAX) return INT32_MAX;
  return static_cast<int>(v);
}

}  // namespace

void raiseWarpError(const char* where, const char* text) {
  raise(std::string(where) + "(): " + text);
}

void checkWarpArguments(const char* where, const cv::Mat& src,
                        const cv::Mat* mask, const cv::Mat& dst,
                        const cv::Mat* validity) {
  if (!supportedDepth(src.depth()))
    raiseWarpError(where, "Unsupported image depth!");
  // The sample buffers hold four channels; the loops address rows of two
  // dimensions. Anything else would read or write outside the images.
  if (src.dims > 2 || src.channels() > 4) {
    raiseWarpError(where, "Unsupported number of channels!");
  }
  if (!dst.empty() &&
      (dst.dims > 2 || dst.depth() != src.depth() || dst.channels() > 4)) {
    raiseWarpError(where, "Destination does not match the source!");
  }
  // An empty validity image passes only when the destination is empty too, because the sizes must
  // still match.
  if (validity != nullptr &&
      (validity->size() != dst.size() ||
       (!validity->empty() &&
        (validity->type() != CV_8UC1 || validity->dims > 2)))) {
    raiseWarpError(
        where,
        "Validity image must be 8-bit, one channel, of the destination's "
        "size!");
  }
  // The mask's size is not compared with the source here; only its depth, channel count and
  // dimensions are.
  if (mask != nullptr && !mask->empty() &&
      (mask->depth() != CV_8U || mask->channels() > 4 || mask->dims > 2)) {
    raiseWarpError(where, "Mask must be 8-bit!");
  }
}

VisitRange visitRange(const cv::Size& dst, const cv::Point& offset,
                      const cv::Rect& window) {
  VisitRange range;
  // world -> destination pixel; 64-bit so that no sum overflows.
  const long long x0 = static_cast<long long>(window.x) + offset.x;
  const long long y0 = static_cast<long long>(window.y) + offset.y;
  range.c0 = clampToInt(std::max(0LL, x0));
  // The end is x0 + width, not x0 + width - 1: one column past the window. For example, x0 = 10,
  // width 5 and a destination 100 wide give c0 = 10, c1 = 15.
  range.c1 = clampToInt(std::min(x0 + window.width, dst.width - 1LL));
  range.r0 = clampToInt(std::max(0LL, y0));
  range.r1 = clampToInt(std::min(y0 + window.height, dst.height - 1LL));
  return range;
}

}  // namespace tav
