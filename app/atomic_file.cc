/*
 * Writes a file by filling a temporary sibling through the caller's callback and then renaming it
 * over the target. The temporary is removed on any failure.
 */
#include "app/atomic_file.h"

#include <errno.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "sys/temp_file.h"

namespace tav {

bool writeAll(int fd, const void* data, size_t size) {
  const char* at = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, at, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns zero is treated as a failure, and EIO gives callers a meaningful
      // strerror text.
      if (n == 0) errno = EIO;
      return false;
    }
    at += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool writeFileAtomically(const std::string& path,
                         const FileContentWriter& write, std::string* error) {
  std::string temp;
  const int fd = createTemporaryFor(path, &temp);
  if (fd < 0) {
    *error = std::strerror(errno);
    return false;
  }
  bool ok = write(fd, error);
  // The `&& ok` keeps the writer's own error when both the write and the close fail.
  if (::close(fd) != 0 && ok) {
    ok = false;
    *error = std::strerror(errno);
  }
  if (ok && std::rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    *error = std::strerror(errno);
  }
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

}  // namespace tav
