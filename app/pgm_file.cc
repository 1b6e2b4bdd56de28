#include "app/pgm_file.h"

#include <errno.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "app/atomic_file.h"

namespace tav {

namespace {

// Writes header and rows; the rows of a continuous 8-bit image go out in one
// call, others row by row through a small buffer.
bool writeContent(int fd, const cv::Mat& image) {
  const bool wide = image.depth() == CV_16U;
  char header[64];
  int header_size = std::snprintf(header, sizeof(header), "P5\n%d %d\n%d\n",
                                  image.cols, image.rows, wide ? 65535 : 255);
  if (!writeAll(fd, reinterpret_cast<const unsigned char*>(header),
                static_cast<size_t>(header_size)))
    return false;
  if (!wide && image.isContinuous())
    return writeAll(fd, image.ptr<unsigned char>(0), image.total());
  std::vector<unsigned char> row(image.cols * (wide ? 2 : 1));
  for (int r = 0; r < image.rows; r++) {
    if (wide) {
      const uint16_t* src = image.ptr<uint16_t>(r);
      for (int c = 0; c < image.cols; c++) {
        row[2 * c] = static_cast<unsigned char>(src[c] >> 8);
        row[2 * c + 1] = static_cast<unsigned char>(src[c] & 0xFF);
      }
      if (!writeAll(fd, row.data(), row.size())) return false;
    } else if (!writeAll(fd, image.ptr<unsigned char>(r), image.cols)) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool writePgmAtomically(const std::string& path, const cv::Mat& image,
                        std::string* error) {
  if (image.channels() != 1 ||
      (image.depth() != CV_8U && image.depth() != CV_16U) || image.empty()) {
    *error = "only non-empty 8-bit or 16-bit one-channel images can be written";
    return false;
  }
  return writeFileAtomically(
      path,
      [&image](int fd, std::string* reason) {
        if (writeContent(fd, image)) return true;
        *reason = std::strerror(errno);
        return false;
      },
      error);
}

}  // namespace tav
