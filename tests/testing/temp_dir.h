// A temporary directory for one test, removed with everything in it.
#ifndef TAV_TESTS_TESTING_TEMP_DIR_H_
#define TAV_TESTS_TESTING_TEMP_DIR_H_

#include <string>

namespace tav {
namespace testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name.
  std::string file(const std::string& name) const;
  // Writes `content` to path()/name and returns the full path.
  std::string write(const std::string& name, const std::string& content) const;

 private:
  std::string path_;
};

// Reads a whole file; empty when it cannot be read.
std::string readFile(const std::string& path);
bool fileExists(const std::string& path);

}  // namespace testing
}  // namespace tav

#endif  // TAV_TESTS_TESTING_TEMP_DIR_H_
