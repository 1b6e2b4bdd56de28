#include "video/clif06.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/fatal_capture.h"
#include "testing/images.h"
#include "testing/temp_dir.h"
#include "tests/video/dataset_files.h"

namespace tav {
namespace {

using testing::clifName;
using testing::kClifBytes;
using testing::makeSparseFile;

std::string cannotOpen(const std::string& path) {
  return "***tav::CLIF06::getFrame(): Cannot open file '" + path + "'.\n";
}

// Camera 3 at frame 12 comes from 000003-000012.raw; the other cameras
// report their missing files in camera order.
TEST(CLIF06, ReadsCameraFileNamedByCameraAndFrame) {
  testing::TempDir dir;
  cv::Mat pattern = testing::patternImage(2672, 4008, CV_8UC1);
  testing::writeRaw(dir.file(clifName(3, 12)), pattern);
  makeSparseFile(dir.file(clifName(0, 14)), kClifBytes);

  CLIF06 video(dir.path(), 0);
  EXPECT_EQ(video.getFrameNumber(), 12u);
  EXPECT_EQ(video.firstFrame(), 12u);
  EXPECT_EQ(video.lastFrame(), 14u);
  EXPECT_EQ(video.getWidth(), 4008);
  EXPECT_EQ(video.getHeight(), 2672);
  EXPECT_EQ(video.getChannels(), 1);
  EXPECT_EQ(video.getDepth(), CV_8U);

  std::vector<cv::Mat> images;
  std::vector<uint8_t> flags;
  testing::OutputCapture capture;
  EXPECT_TRUE(video.getFrames(images, &flags));
  std::string expected;
  for (uint32_t c : {0u, 1u, 2u, 4u, 5u})
    expected += cannotOpen(dir.file(clifName(c, 12)));
  EXPECT_EQ(capture.take(), expected);
  EXPECT_EQ(flags, (std::vector<uint8_t>{1, 1, 1, 0, 1, 1}));
  EXPECT_TRUE(testing::sameBytes(images[3], pattern));
  EXPECT_TRUE(images[0].empty());
  EXPECT_EQ(video.getFrameNumber(), 13u);

  // No file at all for frame 13: false, but not at the end yet.
  EXPECT_FALSE(video.getFrames(images, &flags));
  capture.take();
  EXPECT_EQ(video.getFrameNumber(), 14u);
}

TEST(CLIF06, OnePastLastFrameReportsEveryCamera) {
  testing::TempDir dir;
  makeSparseFile(dir.file(clifName(0, 2)), kClifBytes);
  CLIF06 video(dir.path(), 0);
  video.skipFrames(50);
  EXPECT_EQ(video.getFrameNumber(), 3u);
  EXPECT_TRUE(video.atEnd());
  std::vector<cv::Mat> images;
  std::vector<uint8_t> flags;
  testing::OutputCapture capture;
  EXPECT_FALSE(video.getFrames(images, &flags));
  std::string expected;
  for (uint32_t c = 0; c < 6; ++c)
    expected += cannotOpen(dir.file(clifName(c, 3)));
  EXPECT_EQ(capture.take(), expected);
  EXPECT_EQ(flags, std::vector<uint8_t>(6, 1));
  EXPECT_EQ(video.getFrameNumber(), 3u);
}

// A capital extension passes the filter and counts for the range, but the
// reader opens the lower-case name.
TEST(CLIF06, CapitalExtensionIsScannedButNotOpened) {
  testing::TempDir dir;
  makeSparseFile(dir.file(clifName(0, 4, "RAW")), kClifBytes);
  CLIF06 video(dir.path(), 0);
  EXPECT_EQ(video.getFrameNumber(), 4u);
  EXPECT_EQ(video.lastFrame(), 4u);
  cv::Mat image;
  uint8_t flag = 0;
  testing::OutputCapture capture;
  video.getCameraImage(0, image, &flag);
  EXPECT_EQ(capture.take(), cannotOpen(dir.file(clifName(0, 4))));
  EXPECT_EQ(flag, 1);
  EXPECT_TRUE(image.empty());
}

// Accepted names too short for characters 7 to 12, or holding there
// something other than the frame the pattern reads, are skipped.
TEST(CLIF06, ShortAndMisplacedNamesAreSkipped) {
  testing::TempDir dir;
  for (const char* name :
       {"1-1.raw", "1-000005.raw", "000001--00001.raw", "000002-      9.raw"}) {
    ASSERT_TRUE(CLIF06::fileFilter("", name)) << name;
    dir.write(name, "");
  }
  testing::OutputCapture capture;
  CLIF06 only(dir.path(), 0);
  EXPECT_EQ(capture.take(),
            "***tav::CLIF06::openVideo(): No CLIF06 frames in this path!\n");
  EXPECT_EQ(only.firstFrame(), 4294967295u);
  EXPECT_EQ(only.lastFrame(), 0u);
  EXPECT_EQ(only.getFrameNumber(), 4294967295u);
  EXPECT_TRUE(only.atEnd());

  dir.write(clifName(5, 20), "");
  CLIF06 video(dir.path(), 0);
  EXPECT_EQ(video.firstFrame(), 20u);
  EXPECT_EQ(video.lastFrame(), 20u);
}

}  // namespace
}  // namespace tav
