// Builders of small dataset directories for the reader tests (their images:
// testing/images.h, fatal outcomes: testing/fatal_capture.h).
#ifndef TAV_TESTS_VIDEO_DATASET_FILES_H_
#define TAV_TESTS_VIDEO_DATASET_FILES_H_

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <opencv2/core.hpp>
#include <string>

namespace tav {
namespace testing {

constexpr off_t kWpafbBytes = 4872 * 3248;  // 15,824,256
constexpr off_t kClifBytes = 4008 * 2672;   // 10,709,376

inline std::string wpafbName(uint32_t frame, uint32_t camera,
                             const std::string& extension = "raw") {
  char name[64];
  std::snprintf(name, sizeof(name), "20091021203422-01%06u-%02u-VIS.%s", frame,
                camera, extension.c_str());
  return name;
}

inline std::string clifName(uint32_t camera, uint32_t frame,
                            const std::string& extension = "raw") {
  char name[64];
  std::snprintf(name, sizeof(name), "%06u-%06u.%s", camera, frame,
                extension.c_str());
  return name;
}

// Creates (or truncates) `path` and gives it `size` bytes; the file is sparse,
// so it reads as zeros and costs no disk space.
inline void makeSparseFile(const std::string& path, off_t size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
}

inline void resizeFile(const std::string& path, off_t size) {
  ASSERT_EQ(::truncate(path.c_str(), size), 0) << path;
}

inline void writeRaw(const std::string& path, const cv::Mat& image) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(image.data),
            static_cast<std::streamsize>(image.total()));
}

// Writes `size` bytes of the value `fill` (a short, distinguishable file).
inline void writeFilled(const std::string& path, size_t size, char fill) {
  std::ofstream out(path, std::ios::binary);
  out << std::string(size, fill);
}

inline bool isZero(const cv::Mat& image) {
  return cv::countNonZero(image) == 0;
}

}  // namespace testing
}  // namespace tav

#endif  // TAV_TESTS_VIDEO_DATASET_FILES_H_
