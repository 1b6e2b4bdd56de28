// Quarter turns and mirrors of an image.
#ifndef TAV_POSE_ROTATE_IMAGE_H_
#define TAV_POSE_ROTATE_IMAGE_H_

#include <opencv2/core.hpp>

namespace tav {

// Both functions return a new image of W rows and H columns for an image of H
// rows and W columns, with the type of the input; the input is not changed.
// Whole pixels are moved. Supported: 8-bit unsigned, 16-bit unsigned and
// signed, 32-bit signed, 32-bit and 64-bit floating-point samples with one or
// three channels. Any other type raises std::runtime_error
// "***tav::rotateImageCW(): Unsupported image type!" (CCW likewise). An empty
// image gives an empty image. Safe to call from several threads.

// Clockwise: pixel (row r, column c) goes to (row c, column H - 1 - r); the
// top row becomes the right-most column.
cv::Mat rotateImageCW(const cv::Mat& image);

// Counter-clockwise: pixel (row r, column c) goes to (row W - 1 - c, column
// r); the top row becomes the left-most column, read upwards.
cv::Mat rotateImageCCW(const cv::Mat& image);

// cv::flip(image, image, flipCode) done in place, one band at a time, so
// that several threads can share an image: flipCode > 0 mirrors left-right,
// 0 top-bottom, < 0 both (a half turn). Band k of flipInPlace covers rows
// [begin, end) of the flipInPlaceRows(image, flipCode) rows a flip walks:
// every row for a left-right mirror, the top half (with the middle row of an
// odd count) for the others, each with its mirror row. Disjoint bands may
// run concurrently. Any pixel type; whole pixels are moved, so the result
// is cv::flip's byte for byte.
int flipInPlaceRows(const cv::Mat& image, int flipCode);
void flipInPlace(cv::Mat& image, int flipCode, int begin, int end);

}  // namespace tav

#endif  // TAV_POSE_ROTATE_IMAGE_H_
