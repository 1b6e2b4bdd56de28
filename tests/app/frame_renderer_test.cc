// What the frame renderer records about the frame it rendered last.
#include "app/frame_renderer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "pose/camera_matrix_parser.h"
#include "sys/report.h"
#include "testing/run_command.h"
#include "testing/temp_dir.h"

namespace tav {
namespace {

using testing::runCommand;
using testing::TempDir;

class FrameRendererTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // Two frames of a small CLIF06 dataset; camera 2 of frame 8 is missing.
    testing::CommandResult made =
        runCommand(TAV_MAKE_DATASET_BINARY,
                   {"--out", dir_.file("ds"), "--layout", "clif06", "--frames",
                    "2", "--first", "7", "--scale", "0.05", "--no-truth"});
    ASSERT_EQ(made.status, 0) << made.err;
    ASSERT_EQ(unlink(dir_.file("ds/data/000002-000008.raw").c_str()), 0);
    CameraMatrixParser parser;
    parser.parse(dir_.file("ds/pose.xml"));
    renderer_ = std::make_unique<FrameRenderer>(
        parser.getCompleteCameraMatrix(), dir_.file("ds/data"), GetParam(),
        false);
  }

  TempDir dir_;
  std::unique_ptr<FrameRenderer> renderer_;
};

TEST_P(FrameRendererTest, LastFrameGivesCanvasAndCamerasPresent) {
  std::ostringstream progress;
  setThreadOutput(&progress);
  cv::Mat full = renderer_->render(7);
  const FrameInfo seven = renderer_->lastFrame();
  EXPECT_EQ(seven.frame, 7u);
  EXPECT_EQ(seven.canvas.size(), full.size());
  EXPECT_EQ(seven.camerasPresent, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5}));

  cv::Mat partial = renderer_->render(8);
  const FrameInfo& eight = renderer_->lastFrame();
  EXPECT_EQ(eight.frame, 8u);
  EXPECT_EQ(eight.canvas.size(), partial.size());
  EXPECT_EQ(eight.camerasPresent, (std::vector<uint32_t>{0, 1, 3, 4, 5}));
  // Without camera 2 the canvas never covers more.
  EXPECT_EQ(eight.canvas & seven.canvas, eight.canvas);
  setThreadOutput(nullptr);
}

INSTANTIATE_TEST_SUITE_P(PlainAndBlended, FrameRendererTest, ::testing::Bool());

}  // namespace
}  // namespace tav
