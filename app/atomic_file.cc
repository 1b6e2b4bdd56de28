#include "app/atomic_file.h"

#include <errno.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "sys/temp_file.h"

namespace tav {

bool writeFileAtomically(const std::string& path, const FileContentWriter& write,
                         std::string* error) {
  std::string temp;
  const int fd = createTemporaryFor(path, &temp);
  if (fd < 0) {
    *error = std::strerror(errno);
    return false;
  }
  bool ok = write(fd, error);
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
