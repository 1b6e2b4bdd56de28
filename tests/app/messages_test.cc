// Messages printed inside the parallel pair loop of -fixlight, through the
// built programs: the same lines in the same order for any thread count,
// and in tav_wa_render_frames inside the block of their frame.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "testing/run_command.h"
#include "testing/temp_dir.h"

namespace tav {
namespace {

using testing::CommandResult;
using testing::runCommand;
using testing::TempDir;

constexpr int kCols = 4008, kRows = 2672, kCameras = 6;

// Six cameras in two rows of three that overlap their neighbours, each
// listing every other camera as a neighbour: the pairs of cameras that do
// not touch print the polygon message, and every pair that warps camera 3,
// whose homography is too small to invert, prints the homography's.
std::string poseFile() {
  std::string doc =
      "<?xml version=\"1.0\"?>\n<camera-matrix>\n<camcount>6</camcount>\n"
      "<layout>\n";
  for (int i = 0; i < kCameras; i++) {
    std::string neighbors;
    for (int j = 0; j < kCameras; j++)
      if (j != i) neighbors += std::to_string(j) + " ";
    const std::string x = std::to_string(300 * (i % 3));
    const std::string y = std::to_string(200 * (i / 3));
    doc += "<camera id=\"" + std::to_string(i) + "\"><neighbors>" + neighbors +
           "</neighbors>";
    if (i == 3)
      doc += "<homography>8e-7 0 " + x + "e-5 0 8e-7 " + y +
             "e-5 0 0 1e-5</homography>";
    else
      doc += "<affine>0.08 0 " + x + " 0 0.08 " + y + "</affine>";
    doc += "</camera>\n";
  }
  return doc + "</layout>\n</camera-matrix>\n";
}

const char kPolygon[] =
    "***tav::Polygon::Impl::polyIntersection(): Polygons do not intersect. "
    "Empty intersection.\n";
const char kSingular[] =
    "***tav::Homography::Impl::invert(): Cannot invert singular matrix!\n";

// What a -fixlight run of one frame prints: the pairs in order (0,1) (0,2)
// ... (4,5), then camera 3 once more when the mosaic is warped.
std::string frameMessages(const std::string& frame) {
  return "Frame " + frame + "...\n    Fixing lighting...\n" + kPolygon +
         kSingular + kPolygon + kSingular + kPolygon + kSingular + kPolygon +
         "    Warping...\n" + kSingular;
}

// A CLIF06 dataset of frames 0 and 1, every camera file a link to one
// patterned image.
class MessagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pixels(size_t{kCols} * kRows, '\0');
    for (size_t i = 0; i < pixels.size(); i++)
      pixels[i] = static_cast<char>((i % kCols) * 5 + (i / kCols) * 3 + 1);
    const std::string image = dir_.write("camera.raw", pixels);
    ASSERT_EQ(mkdir(data().c_str(), 0755), 0);
    for (int frame : {0, 1}) {
      for (int camera = 0; camera < kCameras; camera++) {
        char name[32];
        std::snprintf(name, sizeof(name), "/%06d-%06d.raw", camera, frame);
        ASSERT_EQ(symlink(image.c_str(), (data() + name).c_str()), 0);
      }
    }
    pose_ = dir_.write("pose.xml", poseFile());
  }

  std::string data() const { return dir_.file("data"); }

  // Runs `program` with OMP_NUM_THREADS set to `threads`, in the run
  // directory.
  CommandResult run(int threads, const std::string& program,
                    std::vector<std::string> args) {
    args.insert(args.begin(),
                {"OMP_NUM_THREADS=" + std::to_string(threads), program});
    return runCommand("/usr/bin/env", args, dir_.path());
  }

  TempDir dir_;
  std::string pose_;
};

TEST_F(MessagesTest, PairLoopPrintsInPairOrderForAnyThreadCount) {
  for (int threads : {1, 2, 4}) {
    SCOPED_TRACE(threads);
    CommandResult result =
        run(threads, TAV_RENDER_BINARY,
            {"-fixlight", "-frame", "1", "-pose", pose_, data()});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, frameMessages("1"));
  }
}

// Every message of a frame, whichever thread prints it, comes in the
// frame's block, just before its time line.
TEST_F(MessagesTest, BatchPrintsTheLoopsMessagesInTheFramesBlock) {
  for (const char* jobs : {"1", "2"}) {
    SCOPED_TRACE(jobs);
    CommandResult result = run(2, TAV_FRAMES_BINARY,
                               {"-fixlight", "-jobs", jobs, "-out", dir_.path(),
                                "-frames", "0:1", "-pose", pose_, data()});
    EXPECT_EQ(result.status, 0);
    const std::string& out = result.out;
    const size_t first = out.find(frameMessages("0") + "Frame 0 rendered in ");
    const size_t second = out.find(frameMessages("1") + "Frame 1 rendered in ");
    EXPECT_NE(first, std::string::npos) << out;
    EXPECT_NE(second, std::string::npos) << out;
    // Nothing before the first block.
    EXPECT_EQ(std::min(first, second), 0u) << out;
  }
}

}  // namespace
}  // namespace tav
