// Small generated images shared by the tests, and a byte comparison.
#ifndef TAV_TESTS_TESTING_IMAGES_H_
#define TAV_TESTS_TESTING_IMAGES_H_

#include <cstdint>
#include <cstring>
#include <opencv2/core.hpp>

namespace tav {
namespace testing {

// A deterministic image of the given type (8U, 16U, 32F or 64F, any channel
// count) with varied values (a cheap linear congruential sequence), so that
// bilinear sums are not trivial. Other depths are left uninitialised.
inline cv::Mat patternImage(int rows, int cols, int type, uint32_t seed = 1) {
  cv::Mat image(rows, cols, type);
  const int depth = CV_MAT_DEPTH(type);
  const int cn = CV_MAT_CN(type);
  uint32_t s = seed;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols * cn; ++c) {
      s = s * 1664525u + 1013904223u;
      const uint32_t v = s >> 16;
      switch (depth) {
        case CV_8U:
          image.ptr<uint8_t>(r)[c] = static_cast<uint8_t>(v);
          break;
        case CV_16U:
          image.ptr<uint16_t>(r)[c] = static_cast<uint16_t>(v);
          break;
        case CV_32F:
          image.ptr<float>(r)[c] = v / 7.0f;
          break;
        case CV_64F:
          image.ptr<double>(r)[c] = v / 7.0;
          break;
        default:
          break;
      }
    }
  }
  return image;
}

// Uniform random samples in [low, high) from cv::RNG(seed).
inline cv::Mat randomImage(int rows, int cols, int type, uint64_t seed,
                           double low = 0, double high = 255) {
  cv::Mat m(rows, cols, type);
  cv::RNG rng(seed);
  rng.fill(m, cv::RNG::UNIFORM, low, high);
  return m;
}

// True when the two images have the same type, size and bytes.
inline bool sameBytes(const cv::Mat& a, const cv::Mat& b) {
  if (a.type() != b.type() || a.size() != b.size()) return false;
  for (int r = 0; r < a.rows; ++r) {
    if (std::memcmp(a.ptr(r), b.ptr(r), a.cols * a.elemSize()) != 0) {
      return false;
    }
  }
  return true;
}

}  // namespace testing
}  // namespace tav

#endif  // TAV_TESTS_TESTING_IMAGES_H_
