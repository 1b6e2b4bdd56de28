/*
 * Tests tav_listDir and tav_isDir against a fresh temporary directory. tav_listDir passes each
 * entry name to a filter and keeps the entries for which the filter returns nonzero. It returns an
 * array of count names, which tav_freeList releases; the order is not fixed, so the tests sort the
 * names first.
 */
#include "sys/sys.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace tav {
namespace {

// Accepts ".raw" anywhere in the name, not only at its end; the first argument is ignored.
int acceptRaw(const char*, const char* name) {
  return std::strstr(name, ".raw") != nullptr;
}

int acceptAll(const char*, const char*) { return 1; }

TEST(ListDir, ListsAcceptedEntries) {
  testing::TempDir dir;
  dir.write("a.raw", "");
  dir.write("b.raw", "");
  dir.write("c.txt", "");
  // Preset to 99 so the test shows that the count is overwritten with 2.
  uint32_t count = 99;
  char** list = tav_listDir(dir.path().c_str(), &count, acceptRaw);
  ASSERT_NE(list, nullptr);
  std::vector<std::string> names(list, list + count);
  tav_freeList(list, count);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.raw", "b.raw"}));
}

// The filter is also offered "." and "..", so a filter that accepts everything returns them.
TEST(ListDir, FilterSeesDotEntries) {
  testing::TempDir dir;
  uint32_t count = 0;
  char** list = tav_listDir(dir.path().c_str(), &count, acceptAll);
  std::vector<std::string> names(list, list + count);
  tav_freeList(list, count);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".", ".."}));
}

TEST(ListDir, MissingDirectoryReportsOpeningError) {
  testing::TempDir dir;
  // The nonzero preset shows that a failed open sets the count back to 0; the reason comes from
  // the system error text on standard error.
  uint32_t count = 5;
  ::testing::internal::CaptureStderr();
  char** list = tav_listDir(dir.file("missing").c_str(), &count, acceptAll);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(err,
            "***sys.c/tav_listDir(): There was an error opening a directory: "
            "No such file or directory\n");
}

TEST(IsDir, Table) {
  testing::TempDir dir;
  std::string file = dir.write("f", "x");
  std::string locked = dir.file("locked");
  // Mode 0000 gives a directory that nobody but root can read.
  ASSERT_EQ(mkdir(locked.c_str(), 0000), 0);
  EXPECT_EQ(tav_isDir(dir.path().c_str()), 1);
  EXPECT_EQ(tav_isDir(file.c_str()), 0);
  EXPECT_EQ(tav_isDir(dir.file("missing").c_str()), 0);
  // A path that runs through a regular file gives 0, the same as a missing path.
  EXPECT_EQ(tav_isDir((file + "/below").c_str()), 0);
  // Unreadable for anyone but root; a directory either way.
  EXPECT_EQ(tav_isDir(locked.c_str()), 1);
}

}  // namespace
}  // namespace tav
