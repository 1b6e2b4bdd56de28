// What the frame renderer records about the frame it rendered last.
#include "app/frame_renderer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/frame_prefetch.h"
#include "pose/camera_matrix_parser.h"
#include "sys/report.h"
#include "testing/run_command.h"
#include "testing/temp_dir.h"

namespace tav {
namespace {

using testing::runCommand;
using testing::TempDir;

// The bool parameter goes to the renderer as its third constructor argument, and the suite runs
// once with false and once with true.
class FrameRendererTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // Two frames of a small CLIF06 dataset; camera 2 of frame 8 is missing.
    testing::CommandResult made =
        runCommand(TAV_MAKE_DATASET_BINARY,
                   {"--out", dir_.file("ds"), "--layout", "clif06", "--frames",
                    "2", "--first", "7", "--scale", "0.05", "--no-truth"});
    ASSERT_EQ(made.status, 0) << made.err;
    // The dataset names files camera-frame, so this removes camera 2 of frame 8. The assertion
    // makes sure the missing-camera case is really tested.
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
  // Captures this thread's progress output in `progress` until it is reset to nullptr at the end.
  setThreadOutput(&progress);
  cv::Mat full = renderer_->render(7);
  // Copied by value because render(8) replaces what lastFrame() returns. `eight` below is a
  // reference and holds only until the next render.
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

// A frame read ahead is used only when its read printed nothing; the
// renderer then prints and draws what it would have after its own read, and
// goes on reading from where the read ahead left the reader.
TEST_P(FrameRendererTest, FrameReadAheadRendersAsTheRenderersOwnRead) {
  std::ostringstream progress;
  setThreadOutput(&progress);
  const cv::Mat seven = renderer_->render(7);
  const std::string sevenSaid = progress.str();
  const cv::Mat eight = renderer_->render(8);
  // Only the text printed after frame 7's, so frame 8's messages alone.
  const std::string eightSaid = progress.str().substr(sevenSaid.size());

  struct Row {
    const char* label;
    std::string data;
    uint32_t frame;
    bool used;
  } rows[] = {
      {"a whole frame", dir_.file("ds/data"), 7, true},
      {"a camera missing (its read prints)", dir_.file("ds/data"), 8, false},
      {"before the first frame", dir_.file("ds/data"), 3, false},
      {"no dataset (its open ends the run)", dir_.file("nothing"), 7, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    std::unique_ptr<PrefetchedFrame> ahead;
    {
      FramePrefetch prefetch(row.data, row.frame);
      ahead = prefetch.take();
    }
    EXPECT_EQ(ahead != nullptr, row.used);
  }

  std::unique_ptr<PrefetchedFrame> ahead;
  {
    FramePrefetch prefetch(dir_.file("ds/data"), 7);
    ahead = prefetch.take();
  }
  ASSERT_NE(ahead, nullptr);
  CameraMatrixParser parser;
  parser.parse(dir_.file("ds/pose.xml"));
  // The dataset path does not exist, so frame 7 can only come from the read-ahead. Frame 8
  // matching too shows that the reader's position travels with the PrefetchedFrame.
  FrameRenderer renderer(parser.getCompleteCameraMatrix(), dir_.file("nothing"),
                         GetParam(), false, std::move(ahead));
  progress.str("");
  const cv::Mat sevenAhead = renderer.render(7);
  EXPECT_EQ(progress.str(), sevenSaid);
  // An infinity norm of 0 means the two images agree at every pixel.
  EXPECT_EQ(cv::norm(sevenAhead, seven, cv::NORM_INF), 0);
  progress.str("");
  const cv::Mat eightAfter = renderer.render(8);
  EXPECT_EQ(progress.str(), eightSaid);
  EXPECT_EQ(cv::norm(eightAfter, eight, cv::NORM_INF), 0);
  setThreadOutput(nullptr);
}

INSTANTIATE_TEST_SUITE_P(PlainAndBlended, FrameRendererTest, ::testing::Bool());

}  // namespace
}  // namespace tav
