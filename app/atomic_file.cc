#include "app/atomic_file.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>

namespace tav {

namespace {

std::string directoryOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return "";
  return path.substr(0, slash + 1);
}

}  // namespace

bool writeFileAtomically(const std::string& path, const FileContentWriter& write,
                         std::string* error) {
  std::string base = path.substr(directoryOf(path).size());
  std::string temp = directoryOf(path) + "." + base + ".XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) {
    *error = std::strerror(errno);
    return false;
  }
  // mkstemp creates the file private; give it the mode a plain create would.
  mode_t mask = umask(0);
  umask(mask);
  bool ok = true;
  if (fchmod(fd, 0666 & ~mask) != 0) {
    ok = false;
    *error = std::strerror(errno);
  } else {
    ok = write(fd, error);
  }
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
