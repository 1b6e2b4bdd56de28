#include "pose/rotate_image.h"

#include <string>

#include "sys/report.h"

namespace tav {

namespace {

bool isSupported(const cv::Mat& image) {
  switch (image.depth()) {
    case CV_8U:
    case CV_16U:
    case CV_16S:
    case CV_32S:
    case CV_32F:
    case CV_64F:
      break;
    default:
      return false;
  }
  return image.channels() == 1 || image.channels() == 3;
}

// A quarter turn is a transpose followed by a mirror; cv::rotate does both in
// one cache-friendly pass and moves whole pixels.
cv::Mat quarterTurn(const cv::Mat& image, int rotateCode, const char* where) {
  if (!isSupported(image)) {
    raise(where, "Unsupported image type!");
  }
  cv::Mat result;
  if (image.empty()) return cv::Mat(0, 0, image.type());
  cv::rotate(image, result, rotateCode);
  return result;
}

}  // namespace

cv::Mat rotateImageCW(const cv::Mat& image) {
  return quarterTurn(image, cv::ROTATE_90_CLOCKWISE, "tav::rotateImageCW");
}

cv::Mat rotateImageCCW(const cv::Mat& image) {
  return quarterTurn(image, cv::ROTATE_90_COUNTERCLOCKWISE,
                     "tav::rotateImageCCW");
}

}  // namespace tav
