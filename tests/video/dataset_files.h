// Builders of small dataset directories for the reader tests.
#ifndef TAV_TESTS_VIDEO_DATASET_FILES_H_
#define TAV_TESTS_VIDEO_DATASET_FILES_H_

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <opencv2/core.hpp>
#include <stdexcept>
#include <string>

#include "sys/report.h"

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

// A rows x cols CV_8UC1 image whose pixels differ along rows and columns,
// with no zero row.
inline cv::Mat patternImage(int rows, int cols) {
  cv::Mat image(rows, cols, CV_8UC1);
  for (int r = 0; r < rows; ++r) {
    uint8_t* row = image.ptr<uint8_t>(r);
    for (int c = 0; c < cols; ++c)
      row[c] = static_cast<uint8_t>(1 + (r * 7 + c) % 251);
  }
  return image;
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

// Thrown by the fatal handler that the dataset tests install, so that an
// ending run can be observed in process.
struct FatalExit {
  int status;
};

[[noreturn]] inline void throwFatal(int status) { throw FatalExit{status}; }

// Installs throwFatal for the lifetime of the object.
class ThrowOnFatal {
 public:
  ThrowOnFatal() { setFatalHandler(throwFatal); }
  ~ThrowOnFatal() { setFatalHandler(nullptr); }
};

inline bool isZero(const cv::Mat& image) {
  return cv::countNonZero(image) == 0;
}

inline bool sameImage(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() &&
         cv::countNonZero(a != b) == 0;
}

}  // namespace testing
}  // namespace tav

#endif  // TAV_TESTS_VIDEO_DATASET_FILES_H_
