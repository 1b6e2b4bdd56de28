#include "app/pgm_file.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "app/atomic_file.h"
#include "sys/huge_page_allocator.h"

namespace tav {

namespace {

// Continuous 8-bit rows go out in stretches of this many bytes, each
// released after its write when the caller asks for it.
constexpr size_t kStretch = size_t(8) << 20;

// Writes header and rows; the rows of a continuous 8-bit image go out in
// large stretches, others row by row through a small buffer. With `release`
// the pages of every written stretch go back to the system.
bool writeContent(int fd, const cv::Mat& image, bool release) {
  const bool wide = image.depth() == CV_16U;
  char header[64];
  int header_size = std::snprintf(header, sizeof(header), "P5\n%d %d\n%d\n",
                                  image.cols, image.rows, wide ? 65535 : 255);
  if (!writeAll(fd, reinterpret_cast<const unsigned char*>(header),
                static_cast<size_t>(header_size)))
    return false;
  if (!wide && image.isContinuous()) {
    const size_t total = image.total();
    for (size_t done = 0; done < total;) {
      const size_t size = std::min(kStretch, total - done);
      if (!writeAll(fd, image.ptr<unsigned char>(0) + done, size)) return false;
      if (release) HugePageAllocator::releasePages(image, done, done + size);
      done += size;
    }
    return true;
  }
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

bool writePgm(const std::string& path, const cv::Mat& image, bool release,
              std::string* error) {
  if (image.channels() != 1 ||
      (image.depth() != CV_8U && image.depth() != CV_16U) || image.empty()) {
    *error = "only non-empty 8-bit or 16-bit one-channel images can be written";
    return false;
  }
  return writeFileAtomically(
      path,
      [&image, release](int fd, std::string* reason) {
        if (writeContent(fd, image, release)) return true;
        *reason = std::strerror(errno);
        return false;
      },
      error);
}

}  // namespace

bool writePgmAtomically(const std::string& path, const cv::Mat& image,
                        std::string* error) {
  return writePgm(path, image, false, error);
}

bool writePgmAtomicallyReleasing(const std::string& path, cv::Mat* image,
                                 std::string* error) {
  const bool ok = writePgm(path, *image, true, error);
  image->release();
  return ok;
}

}  // namespace tav
