/*
 * Maintains a folder's frames.json by locking a side file, reading and parsing the current list,
 * merging one entry in frame order and writing the result atomically. format() and parse() work as
 * a pair: format writes one entry per line, and parse matches each line against that exact layout.
 * Lines in any other layout are therefore dropped at the next update.
 */
#include "app/frame_index.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "app/atomic_file.h"
#include "sys/path.h"

namespace tav {

namespace {

const char kIndexName[] = "frames.json";
const char kLockName[] = ".frames.lock";

// Reads errno when it is called, so it must directly follow the failing call.
std::string reason(const std::string& what, const std::string& path) {
  return what + " '" + path + "': " + std::strerror(errno);
}

// Holds an exclusive lock on a file for its lifetime.
class FileLock {
 public:
  // O_CREAT lets the first updater create the lock file, which is left in place. flock then waits
  // until no other holder remains.
  explicit FileLock(const std::string& path)
      : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // releases the lock
  }
  bool locked() const { return fd_ >= 0; }

 private:
  int fd_;
};

}  // namespace

FrameIndex::FrameIndex(std::string dir) : dir_(std::move(dir)) {}

std::string FrameIndex::format(const std::vector<FrameEntry>& entries) {
  std::ostringstream text;
  text << "{\"frames\": [\n";
  for (size_t i = 0; i < entries.size(); i++) {
    const FrameEntry& e = entries[i];
    text << "{\"frame\": " << e.frame << ", \"width\": " << e.width
         << ", \"height\": " << e.height << ", \"x\": " << e.x
         << ", \"y\": " << e.y << ", \"format\": \"" << e.format
         << "\", \"cameras\": [";
    for (size_t c = 0; c < e.cameras.size(); c++)
      text << (c > 0 ? ", " : "") << e.cameras[c];
    text << "]}" << (i + 1 < entries.size() ? "," : "") << "\n";
  }
  text << "]}\n";
  return text.str();
}

std::vector<FrameEntry> FrameIndex::parse(const std::string& text) {
  std::vector<FrameEntry> entries;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    FrameEntry e;
    char format[8] = {0};
    int used = 0;
    // %n is not counted in the return value, so six conversions plus a nonzero offset mean that
    // the text up to the camera list matched.
    if (std::sscanf(line.c_str(),
                    "{\"frame\": %" SCNu32 ", \"width\": %d, \"height\": %d, "
                    "\"x\": %d, \"y\": %d, \"format\": \"%7[a-z]\", "
                    "\"cameras\": [%n",
                    &e.frame, &e.width, &e.height, &e.x, &e.y, format,
                    &used) != 6 ||
        used == 0 || e.width <= 0 || e.height <= 0)
      continue;
    e.format = format;
    const char* p = line.c_str() + used;
    bool ok = true;
    // An empty list "[]" leaves the loop at once. Otherwise each number must be followed by ", "
    // or by the closing bracket.
    while (ok && *p != ']') {
      uint32_t camera = 0;
      int n = 0;
      ok = std::sscanf(p, "%" SCNu32 "%n", &camera, &n) == 1 && n > 0;
      if (!ok) break;
      e.cameras.push_back(camera);
      p += n;
      if (std::strncmp(p, ", ", 2) == 0)
        p += 2;
      else
        ok = *p == ']';
    }
    // Text after "]}", such as the comma between entries, is ignored.
    if (ok && std::strncmp(p, "]}", 2) == 0) entries.push_back(std::move(e));
  }
  return entries;
}

bool FrameIndex::update(const FrameEntry& entry, std::string* error) const {
  const std::string path = joinPath(dir_, kIndexName);
  FileLock lock(joinPath(dir_, kLockName));
  if (!lock.locked()) {
    *error = reason("cannot lock", joinPath(dir_, kLockName));
    return false;
  }
  std::vector<FrameEntry> entries;
  {
    std::ifstream in(path, std::ios::binary);
    // A file that exists but cannot be opened is an error rather than an empty list, so its
    // entries are not overwritten.
    if (in) {
      std::ostringstream text;
      text << in.rdbuf();
      entries = parse(text.str());
    } else if (::access(path.c_str(), F_OK) == 0) {
      *error = "cannot read '" + path + "'";
      return false;
    }
  }
  // lower_bound keeps the list sorted by frame because the file was written sorted. Adding 7 to
  // frames 3 and 9 inserts it between them, and adding 9 again replaces the old entry.
  auto at = std::lower_bound(entries.begin(), entries.end(), entry,
                             [](const FrameEntry& a, const FrameEntry& b) {
                               return a.frame < b.frame;
                             });
  if (at != entries.end() && at->frame == entry.frame)
    *at = entry;
  else
    entries.insert(at, entry);

  std::string why;
  if (!writeFileAtomically(
          path,
          [&](int fd, std::string* reason) {
            const std::string text = format(entries);
            if (writeAll(fd, text.data(), text.size())) return true;
            *reason = std::strerror(errno);
            return false;
          },
          &why)) {
    *error = "cannot write '" + path + "': " + why;
    return false;
  }
  return true;
}

}  // namespace tav
