#include "app/pgm_file.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "sys/temp_file.h"

namespace tav {

namespace {

// Writes all of [data, data + size) or fails with errno set.
bool writeAll(int fd, const unsigned char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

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
  std::string temp;
  int fd = createTemporaryFor(path, &temp);
  if (fd < 0) {
    *error = std::strerror(errno);
    return false;
  }
  bool ok = writeContent(fd, image);
  int saved = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (ok && std::rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    *error = std::strerror(saved);
  }
  return ok;
}

}  // namespace tav
