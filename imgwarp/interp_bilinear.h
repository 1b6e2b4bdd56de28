// Bilinear sampling of an image at a real-valued pixel position.
//
// Coordinates: source pixel space. Pixel (column c, row r) has its centre at
// (x = c, y = r); an image of W columns and H rows covers the closed box
// [0, W-1] x [0, H-1]. A position outside that box, or one that is not a
// number, is outside the image and yields no sample.
//
// Method: x0 = floor(x), y0 = floor(y), x1 = x0 + 1, y1 = y0 + 1. The right
// and lower neighbours are read at x1 and y1 clamped to the last column and
// row, while the weights use the unclamped x1 and y1, so on the last column
// or row the clamped neighbour has weight 0 and a sample at (W-1, H-1) is
// exactly the bottom-right pixel. Per channel, in double precision and in
// this order:
//   I(y0,x0)(x1-x)(y1-y) + I(y0,x1)(x-x0)(y1-y) + I(y1,x0)(x1-x)(y-y0)
//   + I(y1,x1)(x-x0)(y-y0).
// The bounds are tested before anything is read; at most four pixels are
// read; nothing is allocated. Safe from any thread.
#ifndef TAV_IMGWARP_INTERP_BILINEAR_H_
#define TAV_IMGWARP_INTERP_BILINEAR_H_

#include <cstddef>
#include <opencv2/core.hpp>

namespace tav {

// The core of interpBilinear on raw image fields, for loops that keep them in
// registers. T: element type; kChannels: the channel count when known at
// compile time (1 to 4), or 0 to use `channels`. data/step: the first row and
// the row step in bytes; cols, rows: the image size. Fills out[0..cn-1] and
// returns true inside; returns false and leaves out untouched outside.
template <typename T, int kChannels = 0>
inline bool interpBilinearRaw(const unsigned char* data, size_t step, int cols,
                              int rows, int channels, double* out, double x,
                              double y) {
  // Closed-box test; written so that a NaN fails it.
  if (!(x >= 0.0 && x <= static_cast<double>(cols - 1) && y >= 0.0 &&
        y <= static_cast<double>(rows - 1))) {
    return false;
  }
  const int cn = kChannels > 0 ? kChannels : channels;
  const int x0 = static_cast<int>(x);  // x >= 0: truncation is the floor
  const int y0 = static_cast<int>(y);
  const int x1 = x0 + 1;
  const int y1 = y0 + 1;
  const int x1c = x1 < cols ? x1 : cols - 1;
  const int y1c = y1 < rows ? y1 : rows - 1;
  const double ax = static_cast<double>(x1) - x;
  const double bx = x - static_cast<double>(x0);
  const double ay = static_cast<double>(y1) - y;
  const double by = y - static_cast<double>(y0);
  const T* r0 =
      reinterpret_cast<const T*>(data + static_cast<size_t>(y0) * step);
  const T* r1 =
      reinterpret_cast<const T*>(data + static_cast<size_t>(y1c) * step);
  const T* p00 = r0 + static_cast<ptrdiff_t>(x0) * cn;
  const T* p01 = r0 + static_cast<ptrdiff_t>(x1c) * cn;
  const T* p10 = r1 + static_cast<ptrdiff_t>(x0) * cn;
  const T* p11 = r1 + static_cast<ptrdiff_t>(x1c) * cn;
  for (int k = 0; k < cn; ++k) {
    out[k] = static_cast<double>(p00[k]) * ax * ay +
             static_cast<double>(p01[k]) * bx * ay +
             static_cast<double>(p10[k]) * ax * by +
             static_cast<double>(p11[k]) * bx * by;
  }
  return true;
}

// Samples `image` (depth matching T: unsigned char for CV_8U, unsigned short
// for CV_16U, float for CV_32F, double for CV_64F; one to four channels) at
// the source pixel position (x, y). Inside: fills out[0..cn-1] (cn = the
// image's channel count) and returns true. Outside or not a number: returns
// false and leaves out untouched. The caller guarantees the depth match.
template <typename T>
inline bool interpBilinear(const cv::Mat& image, double* out, double x,
                           double y) {
  return interpBilinearRaw<T>(image.data, image.step[0], image.cols, image.rows,
                              image.channels(), out, x, y);
}

// interpBilinear for the image's own depth (8U, 16U, 32F or 64F), chosen at
// run time. Returns false for any other depth.
inline bool interpBilinearAnyDepth(const cv::Mat& image, double* out, double x,
                                   double y) {
  switch (image.depth()) {
    case CV_8U:
      return interpBilinear<unsigned char>(image, out, x, y);
    case CV_16U:
      return interpBilinear<unsigned short>(image, out, x, y);
    case CV_32F:
      return interpBilinear<float>(image, out, x, y);
    case CV_64F:
      return interpBilinear<double>(image, out, x, y);
    default:
      return false;
  }
}

}  // namespace tav

#endif  // TAV_IMGWARP_INTERP_BILINEAR_H_
