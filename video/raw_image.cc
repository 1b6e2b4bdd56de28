#include "video/raw_image.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

namespace tav {

namespace {

// Closes the descriptor on every path out of readRawImage; a failing close
// changes nothing for the caller.
class FileCloser {
 public:
  explicit FileCloser(int fd) : fd_(fd) {}
  ~FileCloser() { ::close(fd_); }
  FileCloser(const FileCloser&) = delete;
  FileCloser& operator=(const FileCloser&) = delete;

 private:
  int fd_;
};

// Reads up to `size` bytes, retrying on interruption and partial reads.
// Returns the number of bytes read before end of file or the first error.
size_t readFully(int fd, unsigned char* data, size_t size) {
  size_t got = 0;
  while (got < size) {
    ssize_t n = ::read(fd, data + got, size - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

}  // namespace

void prepareRawImage(cv::Mat& image, int rows, int cols) {
  bool reusable = image.u != nullptr && image.u->refcount == 1 &&
                  image.isContinuous() && image.dims == 2 &&
                  image.rows == rows && image.cols == cols &&
                  image.type() == CV_8UC1;
  if (!reusable) image.release();
  image.create(rows, cols, CV_8UC1);
}

namespace {

// A name that is not a regular file reads as a failed read: every row is
// black.
RawReadResult unreadable(cv::Mat& image, int rows, int cols) {
  prepareRawImage(image, rows, cols);
  image.setTo(0);
  return RawReadResult::kShort;
}

}  // namespace

RawReadResult readRawImage(const std::string& path, int width, int height,
                           cv::Mat& image) {
  // Only regular files (after links) are read: a FIFO or a device could
  // block the open or the reads for ever. Anything else reads as a file
  // whose first read fails. The open itself does not wait either, and the
  // type is checked again on the descriptor, in case the name was replaced
  // in between.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    image.release();
    return RawReadResult::kCannotOpen;
  }
  if (!S_ISREG(st.st_mode)) return unreadable(image, height, width);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    image.release();
    return RawReadResult::kCannotOpen;
  }
  FileCloser closer(fd);
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    return unreadable(image, height, width);
  prepareRawImage(image, height, width);
  size_t rowBytes = static_cast<size_t>(width);
  size_t total = rowBytes * static_cast<size_t>(height);
  if (total == 0) return RawReadResult::kRead;

  size_t got = readFully(fd, image.data, total);
  if (got == total) return RawReadResult::kRead;

  // Zero from the start of the first row that did not arrive in full.
  size_t keep = got / rowBytes * rowBytes;
  std::memset(image.data + keep, 0, total - keep);
  return RawReadResult::kShort;
}

}  // namespace tav
