// Conversion of a computed sample (a double) to a pixel element type.
//
// Every value an image warper or interpolator stores goes through
// convertSample<T>:
//   unsigned char, unsigned short: rounded to the nearest integer, a value
//     exactly halfway going to the even neighbour (the processor's default
//     rounding mode), then clamped to 0..255 or 0..65535; a value that is not
//     a number becomes 0;
//   float: narrowed to the nearest float, no clamping;
//   double: unchanged.
// Pure functions, safe from any thread.
#ifndef TAV_IMGWARP_SAMPLE_CONVERT_H_
#define TAV_IMGWARP_SAMPLE_CONVERT_H_

#include <opencv2/core.hpp>

namespace tav {

template <typename T>
inline T convertSample(double d);

// Clamping before rounding gives the same result as rounding first, since the
// bounds are integers, and keeps the conversion to int in range.
template <>
inline unsigned char convertSample<unsigned char>(double d) {
  if (!(d > 0.0)) return 0;
  if (d >= 255.0) return 255;
  return static_cast<unsigned char>(cvRound(d));
}

template <>
inline unsigned short convertSample<unsigned short>(double d) {
  if (!(d > 0.0)) return 0;
  if (d >= 65535.0) return 65535;
  return static_cast<unsigned short>(cvRound(d));
}

template <>
inline float convertSample<float>(double d) {
  return static_cast<float>(d);
}

template <>
inline double convertSample<double>(double d) {
  return d;
}

}  // namespace tav

#endif  // TAV_IMGWARP_SAMPLE_CONVERT_H_
