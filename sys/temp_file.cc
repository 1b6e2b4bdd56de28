#include "sys/temp_file.h"

#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <string>

namespace tav {

namespace {

// The length of mkstemp's unique part.
constexpr size_t kUniqueLength = 6;

std::string hostName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof(name) - 1) != 0 || name[0] == '\0')
    return "localhost";
  std::string host(name);
  for (char& c : host)
    if (c == '/') c = '_';
  return host;
}

bool allDigits(const std::string& text) {
  if (text.empty() || text.size() > 9) return false;  // fits a pid_t
  for (char c : text)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// Removes "<prefix><pid>.XXXXXX" in `dir` where no process <pid> exists.
void removeStale(const std::string& dir, const std::string& prefix) {
  DIR* listing = opendir(dir.empty() ? "." : dir.c_str());
  if (listing == nullptr) return;
  while (const struct dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string rest = name.substr(prefix.size());  // <pid>.XXXXXX
    const size_t dot = rest.find('.');
    if (dot == std::string::npos || rest.size() - dot - 1 != kUniqueLength ||
        !allDigits(rest.substr(0, dot)))
      continue;
    const pid_t pid = static_cast<pid_t>(std::stol(rest.substr(0, dot)));
    if (pid <= 0 || pid == getpid()) continue;
    if (kill(pid, 0) == 0 || errno != ESRCH) continue;  // alive, or unknown
    unlink((dir + name).c_str());  // another run may have removed it first
  }
  closedir(listing);
}

}  // namespace

int createTemporaryFor(const std::string& path, std::string* temp_path) {
  const size_t slash = path.find_last_of('/');
  const std::string dir =
      slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string prefix =
      "." + path.substr(dir.size()) + "." + hostName() + ".";
  removeStale(dir, prefix);
  std::string temp = dir + prefix + std::to_string(getpid()) + "." +
                     std::string(kUniqueLength, 'X');
  int fd = mkstemp(temp.data());
  if (fd < 0) return -1;
  // mkstemp creates the file private; give it the mode a plain create would.
  // The umask is read once: reading it means setting it, which must not race
  // with itself.
  static const mode_t mask = [] {
    const mode_t m = umask(0);
    umask(m);
    return m;
  }();
  if (fchmod(fd, 0666 & ~mask) != 0) {
    const int saved = errno;
    close(fd);
    unlink(temp.c_str());
    errno = saved;
    return -1;
  }
  *temp_path = temp;
  return fd;
}

}  // namespace tav
