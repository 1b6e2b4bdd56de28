// Frame-position rules of the multi-camera video, driven through a WPAFB09
// directory of sparse full-size files.
#include "video/m_video.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <string>
#include <vector>

#include "testing/fatal_capture.h"
#include "testing/temp_dir.h"
#include "tests/video/dataset_files.h"
#include "video/wpafb09.h"

namespace tav {
namespace {

using testing::kWpafbBytes;
using testing::makeSparseFile;
using testing::wpafbName;

// Frames 100 (all six cameras), 101 (cameras 0 and 2), 103 (camera 1); no
// file for frame 102.
class MVideoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (uint32_t c = 0; c < 6; ++c) add(100, c);
    add(101, 0);
    add(101, 2);
    add(103, 1);
  }
  void add(uint32_t frame, uint32_t camera) {
    makeSparseFile(dir_.file(wpafbName(frame, camera)), kWpafbBytes);
  }

  testing::TempDir dir_;
  std::vector<cv::Mat> images_;
  std::vector<uint8_t> flags_;
};

TEST_F(MVideoTest, StandsAtFirstFramePlusOffset) {
  WPAFB09 video(dir_.path(), 0);
  EXPECT_EQ(video.getFrameNumber(), 100u);
  EXPECT_EQ(video.firstFrame(), 100u);
  EXPECT_EQ(video.lastFrame(), 103u);
  EXPECT_EQ(video.getCameraCount(), 6u);
  EXPECT_EQ(video.getWidth(), 4872);
  EXPECT_EQ(video.getHeight(), 3248);
  EXPECT_EQ(video.getChannels(), 1);
  EXPECT_EQ(video.getDepth(), CV_8U);
  WPAFB09 offset(dir_.path(), 2);
  EXPECT_EQ(offset.getFrameNumber(), 102u);
}

TEST_F(MVideoTest, ReadsFramesWithAllSomeAndNoCameras) {
  WPAFB09 video(dir_.path(), 0);
  testing::OutputCapture capture;

  ASSERT_TRUE(video.getFrames(images_, &flags_));
  EXPECT_EQ(flags_, std::vector<uint8_t>(6, 0));
  ASSERT_EQ(images_.size(), 6u);
  for (const cv::Mat& image : images_) {
    EXPECT_EQ(image.rows, 3248);
    EXPECT_EQ(image.cols, 4872);
    EXPECT_EQ(image.type(), CV_8UC1);
  }
  EXPECT_EQ(video.getFrameNumber(), 101u);

  // Some cameras: delivered, the others flagged and emptied.
  EXPECT_TRUE(video.getFrames(images_, &flags_));
  EXPECT_EQ(flags_, (std::vector<uint8_t>{0, 1, 0, 1, 1, 1}));
  EXPECT_FALSE(images_[0].empty());
  EXPECT_TRUE(images_[1].empty());
  EXPECT_EQ(video.getFrameNumber(), 102u);

  // No camera inside the range: false, but the position still advances.
  EXPECT_FALSE(video.getFrames(images_, &flags_));
  EXPECT_EQ(flags_, std::vector<uint8_t>(6, 1));
  EXPECT_EQ(video.getFrameNumber(), 103u);

  EXPECT_TRUE(video.getFrames(images_, &flags_));
  EXPECT_EQ(video.getFrameNumber(), 104u);
  EXPECT_TRUE(video.atEnd());

  // One past the last frame: false, every camera flagged, no advance.
  flags_.assign(6, 0);
  EXPECT_FALSE(video.getFrames(images_, &flags_));
  EXPECT_EQ(flags_, std::vector<uint8_t>(6, 1));
  for (const cv::Mat& image : images_) EXPECT_TRUE(image.empty());
  EXPECT_EQ(video.getFrameNumber(), 104u);

  // Missing cameras are silent for this layout.
  EXPECT_EQ(capture.take(), "");
}

// The cameras are read concurrently; their messages still come out in
// camera order, whatever the thread count.
TEST_F(MVideoTest, MessagesComeInCameraOrderAtAnyThreadCount) {
  for (uint32_t c : {1u, 3u, 5u}) {
    makeSparseFile(dir_.file(wpafbName(100, c)), kWpafbBytes / 2);
  }
  std::string expected;
  for (uint32_t c : {1u, 3u, 5u}) {
    expected += "***tav::WPAFB09::getFrame(): I/O error reading '" +
                dir_.file(wpafbName(100, c)) + "'.\n";
  }
  const int saved = omp_get_max_threads();
  for (int threads : {1, 2, 4}) {
    omp_set_num_threads(threads);
    WPAFB09 video(dir_.path(), 0);
    testing::OutputCapture capture;
    ASSERT_TRUE(video.getFrames(images_, &flags_));
    EXPECT_EQ(flags_, (std::vector<uint8_t>{0, 1, 0, 1, 0, 1}));
    EXPECT_EQ(capture.take(), expected) << threads << " threads";
  }
  omp_set_num_threads(saved);
}

TEST_F(MVideoTest, FlagsAreOptional) {
  WPAFB09 video(dir_.path(), 1);
  std::vector<cv::Mat> images(2);  // resized to the camera count
  EXPECT_TRUE(video.getFrames(images));
  ASSERT_EQ(images.size(), 6u);
  EXPECT_FALSE(images[2].empty());
  EXPECT_TRUE(images[3].empty());
}

TEST_F(MVideoTest, SkipFarBeyondEndStopsOnePastLastFrame) {
  WPAFB09 video(dir_.path(), 0);
  video.skipFrames(1000000);
  EXPECT_EQ(video.getFrameNumber(), 104u);
  EXPECT_TRUE(video.atEnd());
  EXPECT_FALSE(video.getFrames(images_, &flags_));
  EXPECT_EQ(flags_, std::vector<uint8_t>(6, 1));
  EXPECT_EQ(video.getFrameNumber(), 104u);
  // Wrapping past 2^32 is "beyond the end" only by the modulo value.
  video.skipFrames(4294967295u);
  EXPECT_EQ(video.getFrameNumber(), 103u);
}

TEST_F(MVideoTest, SkipWrapsModulo2To32) {
  WPAFB09 video(dir_.path(), 0);
  video.skipFrames(3);
  EXPECT_EQ(video.getFrameNumber(), 103u);
  video.skipFrames(4294967295u);  // one back
  EXPECT_EQ(video.getFrameNumber(), 102u);
  video.skipFrames(4294967294u);  // two back
  EXPECT_EQ(video.getFrameNumber(), 100u);
  video.skipFrames(4294967295u);  // before the first frame: not at the end
  EXPECT_EQ(video.getFrameNumber(), 99u);
  EXPECT_FALSE(video.atEnd());
  EXPECT_FALSE(video.getFrames(images_, &flags_));
  EXPECT_EQ(video.getFrameNumber(), 100u);
  video.skipFrames(0);
  EXPECT_EQ(video.getFrameNumber(), 100u);
}

TEST_F(MVideoTest, CloseClearsAndOpenKeepsCameraCount) {
  WPAFB09 video(dir_.path(), 0);
  video.skipFrames(2);
  video.close();
  EXPECT_EQ(video.getFrameNumber(), 0u);
  EXPECT_EQ(video.getCameraCount(), 0u);
  EXPECT_EQ(video.getWidth(), 0);
  EXPECT_EQ(video.getHeight(), 0);
  EXPECT_EQ(video.firstFrame(), 4294967295u);
  EXPECT_EQ(video.lastFrame(), 0u);
  EXPECT_TRUE(video.fileNames().empty());

  // open keeps the count there was: 0 after close.
  video.open(dir_.path());
  EXPECT_EQ(video.getCameraCount(), 0u);
  EXPECT_EQ(video.getFrameNumber(), 100u);
  EXPECT_FALSE(video.getFrames(images_, &flags_));
  EXPECT_TRUE(images_.empty());
  EXPECT_EQ(video.getFrameNumber(), 101u);
}

TEST_F(MVideoTest, OpenReopenAndOpenSwapRestartAtFirstFrame) {
  testing::TempDir other;
  makeSparseFile(other.file(wpafbName(7, 4)), kWpafbBytes);
  WPAFB09 video(dir_.path(), 0);
  video.skipFrames(2);

  video.open(other.path());
  EXPECT_EQ(video.getCameraCount(), 6u);
  EXPECT_EQ(video.getFrameNumber(), 7u);
  EXPECT_EQ(video.lastFrame(), 7u);
  EXPECT_TRUE(video.getFrames(images_, &flags_));
  EXPECT_EQ(flags_, (std::vector<uint8_t>{1, 1, 1, 1, 0, 1}));

  video.reopen();
  EXPECT_EQ(video.getFrameNumber(), 7u);
  EXPECT_EQ(video.getCameraCount(), 6u);

  std::string path = dir_.path();
  video.openSwap(path);
  EXPECT_EQ(path, "");  // the reader's emptied path came back
  EXPECT_EQ(video.getFrameNumber(), 100u);
  EXPECT_EQ(video.lastFrame(), 103u);
}

TEST_F(MVideoTest, OpenOfNonDirectoryThrows) {
  WPAFB09 video(dir_.path(), 0);
  try {
    video.open(dir_.file("missing"));
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(),
                 "tav::WPAFB09::openVideo(): The path is not a directory.");
  }
}

TEST_F(MVideoTest, ColourAndGreyConversions) {
  WPAFB09 video(dir_.path(), 1);
  EXPECT_TRUE(video.getFramesColor(images_, &flags_));
  EXPECT_EQ(images_[0].type(), CV_8UC3);
  EXPECT_EQ(images_[0].size(), cv::Size(4872, 3248));
  EXPECT_TRUE(images_[1].empty());
  video.skipFrames(4294967295u);
  EXPECT_TRUE(video.getFramesGray(images_, &flags_));
  EXPECT_EQ(images_[0].type(), CV_8UC1);
  EXPECT_EQ(video.getFrameNumber(), 102u);
}

// The caller's buffer is filled in place when it alone owns a matching one;
// a buffer shared with another matrix is never written through.
TEST_F(MVideoTest, ReusesOnlyUnsharedMatchingBuffers) {
  WPAFB09 video(dir_.path(), 0);
  images_.assign(6, cv::Mat());
  images_[0].create(3248, 4872, CV_8UC1);
  images_[0].setTo(5);
  const uint8_t* own = images_[0].data;
  images_[1].create(3248, 4872, CV_8UC1);
  images_[1].setTo(5);
  cv::Mat shared = images_[1];
  cv::Mat parent(3248, 4873, CV_8UC1, cv::Scalar(5));
  images_[2] = parent(cv::Rect(0, 0, 4872, 3248));  // a non-continuous view

  ASSERT_TRUE(video.getFrames(images_, &flags_));
  EXPECT_EQ(images_[0].data, own);
  EXPECT_TRUE(testing::isZero(images_[0]));
  EXPECT_NE(images_[1].data, shared.data);
  EXPECT_TRUE(testing::isZero(images_[1]));
  EXPECT_EQ(cv::countNonZero(shared == 5), 3248 * 4872);
  EXPECT_TRUE(images_[2].isContinuous());
  EXPECT_TRUE(testing::isZero(images_[2]));
  EXPECT_EQ(cv::countNonZero(parent == 5), 3248 * 4873);
}

}  // namespace
}  // namespace tav
