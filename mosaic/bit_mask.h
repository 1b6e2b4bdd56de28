// BitMask: a binary mask with one bit per pixel, for masks as large as the
// mosaic canvas (an eighth of the memory of a CV_8UC1 mask, so an eighth of
// the fresh pages the kernel has to clear).
//
// Pixel (c, r) is bit c % 8 of byte c / 8 of row r. The 8-bit forms it
// reads and writes use 0 for a clear pixel and any other value (255 when it
// writes) for a set one. Owns its bits. const methods may run concurrently;
// setWhere runs its rows across OpenMP threads and must not overlap other
// calls on the same mask.
#ifndef TAV_MOSAIC_BIT_MASK_H_
#define TAV_MOSAIC_BIT_MASK_H_

#include <cstdint>
#include <opencv2/core.hpp>

namespace tav {

class BitMask {
 public:
  // An empty mask (0 x 0).
  BitMask() = default;
  // A mask of rows x cols pixels, all clear. A negative size is a caller's
  // fault (preconditionFailed); memory that cannot be had raises as cv::Mat
  // does.
  BitMask(int rows, int cols);

  int rows() const { return rows_; }
  int cols() const { return cols_; }

  // Sets pixel (c + corner.x, r + corner.y) wherever mask (CV_8UC1) is
  // non-zero at (c, r); clear pixels of `mask` leave the bits as they are.
  // The mask's rectangle must lie inside this one (checked: a caller's fault,
  // preconditionFailed, otherwise).
  void setWhere(const cv::Mat& mask, cv::Point corner);

  // out[i] = 255 when pixel (x + i, y) is set, else 0, for i < n. The span
  // must lie inside the mask (not checked: callers pass spans of rectangles
  // they checked).
  void readRow(int y, int x, int n, uint8_t* out) const;

  // A new CV_8UC1 image of rect's size: 255 where pixel (c + rect.x,
  // r + rect.y) is set, else 0. The rectangle must lie inside the mask
  // (checked: preconditionFailed otherwise).
  cv::Mat read(const cv::Rect& rect) const;

 private:
  bool holds(const cv::Rect& rect) const;

  int rows_ = 0, cols_ = 0;
  cv::Mat bits_;  // rows_ x ceil(cols_ / 8) bytes
};

}  // namespace tav

#endif  // TAV_MOSAIC_BIT_MASK_H_
