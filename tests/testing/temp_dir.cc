/*
 * Creates a uniquely named directory under the system temporary directory for one test, builds and
 * writes files inside it, and deletes the whole tree when it is destroyed. Before deleting, it
 * restores directory permissions so the removal can descend into every directory. readFile and
 * fileExists are free helpers for inspecting what a test or a program left behind.
 */
#include "testing/temp_dir.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tav {
namespace testing {

TempDir::TempDir() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "tav_test_XXXXXX").string();
  // mkdtemp rewrites the trailing XXXXXX in place, which is why the mutable buffer of pattern is
  // passed and then kept as path_.
  if (mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // Every filesystem call here reports into an error_code, so the destructor never throws.
  std::error_code ignored;
  // Restore permissions that a test may have taken away, then remove.
  for (auto& entry :
       std::filesystem::recursive_directory_iterator(path_, ignored)) {
    // Only directories are given back their permissions: removing a file needs rights on the
    // directory that holds it, not on the file.
    if (entry.is_directory(ignored)) chmod(entry.path().c_str(), 0755);
  }
  chmod(path_.c_str(), 0755);
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::file(const std::string& name) const {
  // No normalisation is done, so a name such as "other/notes.txt" points into a subdirectory that
  // must already exist.
  return path_ + "/" + name;
}

std::string TempDir::write(const std::string& name,
                           const std::string& content) const {
  std::string full = file(name);
  // The default open mode truncates, so writing again replaces the earlier content.
  std::ofstream out(full, std::ios::binary);
  out << content;
  return full;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  // A file that could not be opened yields no characters, which gives the empty result.
  text << in.rdbuf();
  return text.str();
}

bool fileExists(const std::string& path) {
  struct stat st;
  // Directories count as existing too. stat follows symbolic links, so a dangling link counts as
  // absent.
  return stat(path.c_str(), &st) == 0;
}

}  // namespace testing
}  // namespace tav
