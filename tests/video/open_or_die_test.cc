/*
 * Checks MVideo::openOrDie, which chooses a dataset reader for a directory and returns it behind
 * the MVideo interface. Each test identifies the chosen reader with dynamic_cast and by its frame
 * width, and checks that the frame offset is added to the first frame. A directory holding both
 * CLIF06 and WPAFB09 names opens as CLIF06. Paths that cannot be read print one message and end
 * with status 1. Inside a ThrowOnFatal scope that ending arrives as a FatalExit, so many paths can
 * be checked in one process. The death test checks the real process exit.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "testing/fatal_capture.h"
#include "testing/temp_dir.h"
#include "tests/video/dataset_files.h"
#include "video/clif06.h"
#include "video/m_video.h"
#include "video/wpafb09.h"

namespace tav {
namespace {

using testing::clifName;
using testing::wpafbName;

TEST(OpenOrDie, MixedDirectoryOpensAsCLIF06) {
  testing::TempDir dir;
  dir.write(wpafbName(3, 0), "");
  dir.write(clifName(0, 8), "");
  std::unique_ptr<MVideo> video = MVideo::openOrDie(dir.path(), 1);
  ASSERT_NE(dynamic_cast<CLIF06*>(video.get()), nullptr);
  // Empty files are enough here, because only the names are used. Frame 8 plus offset 1 gives
  // position 9.
  EXPECT_EQ(video->getFrameNumber(), 9u);
  EXPECT_EQ(video->getWidth(), 4008);
}

TEST(OpenOrDie, WPAFB09Directory) {
  testing::TempDir dir;
  // A capital extension and an unrelated readme still give WPAFB09. The camera count is 6 even
  // though only camera 0 has a file.
  dir.write(wpafbName(3, 0, "RAW"), "");
  dir.write("readme.txt", "");
  std::unique_ptr<MVideo> video = MVideo::openOrDie(dir.path(), 0);
  ASSERT_NE(dynamic_cast<WPAFB09*>(video.get()), nullptr);
  EXPECT_EQ(video->getFrameNumber(), 3u);
  EXPECT_EQ(video->getCameraCount(), 6u);
  EXPECT_EQ(video->getWidth(), 4872);
}

TEST(OpenOrDie, CannotReadVideo) {
  testing::TempDir dir;
  std::string empty = dir.file("empty");
  ASSERT_EQ(mkdir(empty.c_str(), 0755), 0);
  std::string other = dir.file("other");
  ASSERT_EQ(mkdir(other.c_str(), 0755), 0);
  dir.write("other/notes.txt", "");
  dir.write("other/000001-000002.pgm", "");
  std::string file = dir.write(clifName(0, 1), "");
  // An empty path, an empty directory, a directory holding only names no reader accepts, a regular
  // file and a path that does not exist must all produce the same message.
  const std::string paths[] = {"", empty, other, file, dir.file("missing")};

  testing::ThrowOnFatal throwOnFatal;
  for (const std::string& path : paths) {
    testing::OutputCapture capture;
    try {
      MVideo::openOrDie(path, 0);
      capture.take();
      ADD_FAILURE() << "returned for '" << path << "'";
    } catch (const testing::FatalExit& exit) {
      EXPECT_EQ(exit.status, 1);
      EXPECT_EQ(
          capture.take(),
          "***tav::MVideo::openOrDie(): Cannot read video '" + path + "'.\n");
    }
  }
}

TEST(OpenOrDieDeathTest, EndsTheProcessWithStatus1) {
  // Without ThrowOnFatal the call really ends the process. EXPECT_EXIT runs it in a child process
  // and accepts any output.
  EXPECT_EXIT(MVideo::openOrDie("", 0), ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace tav
