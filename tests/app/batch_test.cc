// The batch renderer and the GNU parallel recipe against single-frame renders,
// on a generated three-frame CLIF06 dataset with a small mosaic.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "app/batch_renderer.h"
#include "app/frame_index.h"
#include "app/tile_writer.h"
#include "testing/run_command.h"
#include "testing/temp_dir.h"

namespace tav {
namespace {

using testing::CommandResult;
using testing::readFile;
using testing::runCommand;
using testing::TempDir;

const char* const kFrames[] = {"000005.pgm", "000006.pgm", "000007.pgm"};

class BatchTest : public ::testing::Test {
 protected:
  // The dataset and the single-frame program's outputs (the reference) are
  // made once per build tree: CTest runs every case as its own process.
  static void SetUpTestSuite() {
    mkdir(TAV_TEST_CACHE_DIR, 0755);
    cache_ = std::string(TAV_TEST_CACHE_DIR) + "/batch";
    if (testing::fileExists(cache_ + "/single/000007.pgm")) return;
    TempDir work;
    CommandResult made =
        runCommand(TAV_MAKE_DATASET_BINARY,
                   {"--out", work.file("ds"), "--layout", "clif06", "--warp",
                    "affarray", "--mesh", "4", "--frames", "3", "--first", "5",
                    "--scale", "0.08", "--no-truth"});
    ASSERT_EQ(made.status, 0) << made.err;
    mkdir(work.file("single").c_str(), 0755);
    for (const char* frame : {"5", "6", "7"}) {
      CommandResult one =
          testing::runRender({"-frame", frame, "-pose",
                              work.file("ds/pose.xml"), work.file("ds/data")},
                             work.file("single"));
      ASSERT_EQ(one.status, 0) << one.out;
    }
    // Publish it whole; a concurrent test process may have won the race.
    if (rename(work.path().c_str(), cache_.c_str()) == 0)
      mkdir(work.path().c_str(), 0700);
  }

  static std::string pose() { return cache_ + "/ds/pose.xml"; }
  static std::string data() { return cache_ + "/ds/data"; }
  static std::string single(const char* name) {
    return readFile(cache_ + "/single/" + name);
  }
  static CommandResult batch(std::vector<std::string> args) {
    args.insert(args.end(), {"-pose", pose(), data()});
    return runCommand(TAV_FRAMES_BINARY, args);
  }

  static std::string cache_;
};

std::string BatchTest::cache_;

TEST_F(BatchTest, SameBytesAsSingleFrameRuns) {
  TempDir out;
  CommandResult result =
      batch({"-jobs", "2", "-out", out.path(), "-frames", "5:7"});
  ASSERT_EQ(result.status, 0) << result.out;
  for (const char* name : kFrames)
    EXPECT_TRUE(readFile(out.file(name)) == single(name)) << name;
  // Each frame's messages come as one block before its time line.
  EXPECT_NE(result.out.find("Frame 6...\n    Warping...\nFrame 6 rendered in "),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("Rendered 3 of 3 frames, 0 failed, 0 skipped"),
            std::string::npos);
}

TEST_F(BatchTest, FailingFramesSetTheStatusAndTheBatchGoesOn) {
  TempDir out;
  mkdir(out.file("000006.pgm").c_str(), 0755);  // frame 6 cannot be written
  CommandResult result = batch({"-out", out.path(), "-frames", "4:7"});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.out.find("***main(): The requested frame is less than the "
                            "smallest possible frame number in the dataset.\n"
                            "Frame 4 failed\n"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("Frame 6 failed\n"), std::string::npos);
  EXPECT_NE(result.out.find("Rendered 2 of 4 frames, 2 failed, 0 skipped"),
            std::string::npos);
  EXPECT_TRUE(readFile(out.file("000005.pgm")) == single("000005.pgm"));
  EXPECT_TRUE(readFile(out.file("000007.pgm")) == single("000007.pgm"));
}

// The file-size limit set by the caller (the signal at its default action)
// fails the frame's write with a message instead of ending the batch.
TEST_F(BatchTest, FileSizeLimitFailsTheWriteWithAMessage) {
  TempDir out;
  ASSERT_EQ(signal(SIGXFSZ, SIG_DFL), SIG_DFL);
  CommandResult result =
      runCommand("/bin/sh", {"-c", "ulimit -f 16 && exec \"$0\" \"$@\"",
                             TAV_FRAMES_BINARY, "-out", out.path(), "-frames",
                             "5:5", "-pose", pose(), data()});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.out.find("***main(): Cannot write the mosaic to '" +
                            out.file("000005.pgm") +
                            "': File too large.\nFrame 5 failed\n"),
            std::string::npos)
      << result.out;
  EXPECT_FALSE(testing::fileExists(out.file("000005.pgm")));
}

TEST_F(BatchTest, SkipExistingSkipsExactlyTheCompleteOutputs) {
  TempDir out;
  const std::string complete = single("000005.pgm");
  out.write("000005.pgm", complete);
  out.write("000006.pgm",
            complete.substr(0, complete.size() - 1));  // truncated
  // A FIFO is not a complete output, and checking it must not wait for a
  // writer; the render then replaces it.
  ASSERT_EQ(mkfifo(out.file("000007.pgm").c_str(), 0644), 0);
  alarm(120);  // a blocking check ends the test program instead of stalling it
  CommandResult result =
      batch({"-skip-existing", "-out", out.path(), "-frames", "5:7"});
  alarm(0);
  ASSERT_EQ(result.status, 0) << result.out;
  EXPECT_NE(result.out.find("Frame 5 skipped"), std::string::npos);
  EXPECT_EQ(result.out.find("Frame 6 skipped"), std::string::npos);
  EXPECT_EQ(result.out.find("Frame 7 skipped"), std::string::npos);
  EXPECT_NE(result.out.find("Rendered 2 of 3 frames, 0 failed, 1 skipped"),
            std::string::npos);
  for (const char* name : kFrames)
    EXPECT_TRUE(readFile(out.file(name)) == single(name)) << name;
  EXPECT_FALSE(BatchRenderer::isCompletePgm(out.file("missing.pgm")));
  EXPECT_FALSE(BatchRenderer::isCompletePgm(out.path()));  // a directory
}

TEST_F(BatchTest, CommandLineErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"-frames", "7:5", "-pose", "p", "d"},
       "***main(): Cannot read the frame range '7:5' (FIRST:LAST, FIRST <= "
       "LAST).\n"},
      {{"-frames", "5", "-pose", "p", "d"},
       "***main(): Cannot read the frame range '5' (FIRST:LAST, FIRST <= "
       "LAST).\n"},
      {{"-jobs", "0", "-frames", "1:2", "-pose", "p", "d"},
       "***main(): Cannot use '0' as the number of jobs (1 to 256).\n"},
      {{"-frames", "1:2", "d"},
       "***main(): Need to specify the pose datafile, the frame range, as "
       "well as the dataset directory.\n"},
      // Refused before anything is rendered.
      {{"-out", "/nonexistent/out", "-frames", "1:2", "-pose", "p", "d"},
       "***main(): The output directory '/nonexistent/out' does not "
       "exist.\n"},
      {{"-tiles-png", "-frames", "1:2", "-pose", "p", "d"},
       "***main(): -tiles-png needs -tiles <dir>.\n"},
      {{"-frames", "1:2", "-pose", "p", "d", "-tiles"},
       "***main(): -tiles needs a value.\n"},
  };
  for (const Case& c : cases) {
    CommandResult result = runCommand(TAV_FRAMES_BINARY, c.args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, c.out);
  }
}

// Without -jobs there is one worker per usable core: OMP_NUM_THREADS when set,
// else the CPUs of the affinity mask (a scheduler may hand out fewer than the
// machine has).
TEST_F(BatchTest, DefaultWorkersFollowOmpNumThreadsAndTheAffinityMask) {
  struct Case {
    std::vector<std::string> launcher;
    const char* summary;
  } cases[] = {
      {{"/usr/bin/env", "OMP_NUM_THREADS=1"}, "with 1 workers\n"},
      {{"/usr/bin/env", "OMP_NUM_THREADS=3,1"}, "with 3 workers\n"},
      {{"/usr/bin/env", "-u", "OMP_NUM_THREADS", "taskset", "-c", "0"},
       "with 1 workers\n"},
  };
  for (const Case& c : cases) {
    TempDir out;
    std::vector<std::string> args(c.launcher.begin() + 1, c.launcher.end());
    args.insert(args.end(), {TAV_FRAMES_BINARY, "-out", out.path(), "-frames",
                             "5:7", "-pose", pose(), data()});
    CommandResult result = runCommand(c.launcher[0], args);
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_NE(result.out.find(c.summary), std::string::npos) << result.out;
    for (const char* name : kFrames)
      EXPECT_TRUE(readFile(out.file(name)) == single(name)) << name;
  }
}

// -tiles: the same PGM files, and beside them a viewer folder whose
// frames.json a second run into the same folder extends.
TEST_F(BatchTest, TilesBesideTheFrames) {
  TempDir out;
  const std::string view = out.file("view");
  CommandResult first = batch(
      {"-jobs", "2", "-out", out.path(), "-tiles", view, "-frames", "5:6"});
  ASSERT_EQ(first.status, 0) << first.out;
  CommandResult second = batch(
      {"-out", out.path(), "-tiles", view, "-tiles-png", "-frames", "7:7"});
  ASSERT_EQ(second.status, 0) << second.out;
  const std::vector<FrameEntry> entries =
      FrameIndex::parse(readFile(view + "/frames.json"));
  ASSERT_EQ(entries.size(), 3u);
  for (int i = 0; i < 3; i++) {
    SCOPED_TRACE(kFrames[i]);
    EXPECT_TRUE(readFile(out.file(kFrames[i])) == single(kFrames[i]));
    const cv::Mat mosaic =
        cv::imread(out.file(kFrames[i]), cv::IMREAD_UNCHANGED);
    EXPECT_EQ(entries[i].frame, 5u + i);
    EXPECT_EQ(entries[i].width, mosaic.cols);
    EXPECT_EQ(entries[i].height, mosaic.rows);
    EXPECT_EQ(entries[i].format, i < 2 ? "jpg" : "png");
    EXPECT_EQ(entries[i].cameras, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5}));
    const std::string top =
        view + "/" + std::string(kFrames[i]).substr(0, 6) + "_files/" +
        std::to_string(TileWriter::levelCount(mosaic.cols, mosaic.rows) - 1) +
        "/0_0." + entries[i].format;
    const cv::Mat tile = cv::imread(top, cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(tile.empty()) << top;
    cv::Mat difference;
    cv::absdiff(tile, mosaic(cv::Rect(0, 0, tile.cols, tile.rows)), difference);
    EXPECT_LE(cv::mean(difference)[0],
              i < 2 ? 2.5 : 0.0);  // JPEG: a few levels
  }
  EXPECT_TRUE(testing::fileExists(view + "/index.html"));

  // -skip-existing skips a frame only when its tiles are there too.
  std::remove((view + "/000006.dzi").c_str());
  CommandResult again = batch(
      {"-skip-existing", "-out", out.path(), "-tiles", view, "-frames", "5:7"});
  ASSERT_EQ(again.status, 0) << again.out;
  EXPECT_NE(again.out.find("Rendered 1 of 3 frames, 0 failed, 2 skipped"),
            std::string::npos)
      << again.out;
  EXPECT_TRUE(testing::fileExists(view + "/000006.dzi"));

  // A viewer folder that cannot be made ends the run before any frame.
  TempDir none;
  CommandResult failed = batch(
      {"-out", none.path(), "-tiles", none.file("a/b"), "-frames", "5:5"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out, "***main(): Cannot write the viewer: cannot create '" +
                            none.file("a/b") +
                            "': No such file or directory.\n");
  EXPECT_FALSE(testing::fileExists(none.file("000005.pgm")));
}

TEST_F(BatchTest, GnuParallelRecipeGivesTheSameFiles) {
  if (system("command -v parallel > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "GNU parallel is not installed";
  TempDir out;
  std::string bin = TAV_FRAMES_BINARY;
  bin = bin.substr(0, bin.rfind('/'));
  CommandResult result = runCommand(
      "/bin/bash", {std::string(TAV_SCRIPTS_DIR) + "/render_parallel.sh", "-j",
                    "2", "-b", bin, "5:7", out.path(), pose(), data()});
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  for (const char* name : kFrames)
    EXPECT_TRUE(readFile(out.file(name)) == single(name)) << name;
}

}  // namespace
}  // namespace tav
