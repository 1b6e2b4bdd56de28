/*
 * Builds and splits dataset paths with plain string searches.
 */
#include "sys/path.h"

namespace tav {

std::string joinPath(const std::string& directory, const std::string& name) {
  if (directory.empty()) return name;
  size_t end = directory.find_last_not_of('/');
  if (end == std::string::npos) return "/" + name;
  return directory.substr(0, end + 1) + "/" + name;
}

std::string fileExtension(const std::string& path) {
  // Searching for either character lets a slash after the last dot win, so "dir.x/file" gives
  // "file".
  size_t pos = path.find_last_of("./");
  if (pos == std::string::npos || pos + 1 == path.size()) return "";
  return path.substr(pos + 1);
}

}  // namespace tav
