#include "video/wpafb09.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sys/sys.h"
#include "testing/fatal_capture.h"
#include "testing/temp_dir.h"
#include "tests/video/dataset_files.h"

namespace tav {
namespace {

using testing::kWpafbBytes;
using testing::makeSparseFile;
using testing::wpafbName;

// The later of two names for one frame and camera in listing order wins.
TEST(WPAFB09, DuplicateNameListedLaterWins) {
  testing::TempDir dir;
  const std::string a = "20091021203422-01000005-01-VIS.raw";
  const std::string b = "20091021203499-01000005-01-VIS.RAW";
  testing::writeFilled(dir.file(a), 4872, 'a');
  testing::writeFilled(dir.file(b), 4872, 'b');
  uint32_t count = 0;
  char** list = tav_listDir(dir.path().c_str(), &count, WPAFB09::fileFilter);
  ASSERT_EQ(count, 2u);
  std::string later = list[1];
  tav_freeList(list, count);

  WPAFB09 video(dir.path(), 0);
  EXPECT_EQ(video.fileNames().size(), 2u);
  cv::Mat image;
  uint8_t flag = 0;
  testing::OutputCapture capture;
  video.getCameraImage(1, image, &flag);
  EXPECT_EQ(capture.take(), "***tav::WPAFB09::getFrame(): I/O error reading '" +
                                dir.file(later) + "'.\n");
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(image.at<uint8_t>(0, 0), later == a ? 'a' : 'b');
}

// Names the pattern accepts but that have no place in the table are skipped:
// camera numbers outside 0..5 widen the range but get no cell; names whose
// frame characters do not hold the pattern's frame are ignored.
TEST(WPAFB09, BadNamesNeverIndexOutsideTheTable) {
  testing::TempDir dir;
  makeSparseFile(dir.file(wpafbName(5, 0)), kWpafbBytes);
  dir.write(wpafbName(7, 6), "");
  dir.write(wpafbName(7, 99), "");
  dir.write("20091021203422-01-00001-02-VIS.raw", "");  // frame -1
  dir.write("20091021203422-1-1-1.raw", "");  // frame -1, digits shifted
  // Frame 8 to the pattern, but characters 17 to 22 read 100000.
  dir.write("20091021203422- 01000008-03-VIS.raw", "");
  for (const char* name :
       {"20091021203422-01-00001-02-VIS.raw", "20091021203422-1-1-1.raw",
        "20091021203422- 01000008-03-VIS.raw"})
    ASSERT_TRUE(WPAFB09::fileFilter("", name)) << name;

  WPAFB09 video(dir.path(), 0);
  EXPECT_EQ(video.fileNames().size(), 6u);
  EXPECT_EQ(video.firstFrame(), 5u);
  EXPECT_EQ(video.lastFrame(), 7u);
  std::vector<cv::Mat> images;
  std::vector<uint8_t> flags;
  testing::OutputCapture capture;
  EXPECT_TRUE(video.getFrames(images, &flags));
  EXPECT_EQ(flags, (std::vector<uint8_t>{0, 1, 1, 1, 1, 1}));
  EXPECT_FALSE(video.getFrames(images, &flags));  // frame 6
  EXPECT_FALSE(video.getFrames(images, &flags));  // frame 7: cameras 6, 99
  EXPECT_EQ(flags, std::vector<uint8_t>(6, 1));
  EXPECT_TRUE(video.atEnd());
  EXPECT_EQ(capture.take(), "");
  // Cameras beyond the table are missing, not read.
  cv::Mat image;
  uint8_t flag = 0;
  video.skipFrames(4294967293u);
  video.getCameraImage(99, image, &flag);
  EXPECT_EQ(flag, 1);
  EXPECT_TRUE(image.empty());
}

// Files that vanish or shrink between the scan and the read give messages
// and flags.
TEST(WPAFB09, FilesChangingAfterTheScan) {
  testing::TempDir dir;
  const std::string kept = dir.file(wpafbName(9, 0));
  const std::string shrunk = dir.file(wpafbName(9, 1));
  const std::string removed = dir.file(wpafbName(9, 2));
  for (const std::string& path : {kept, shrunk, removed})
    makeSparseFile(path, kWpafbBytes);
  WPAFB09 video(dir.path(), 0);
  testing::resizeFile(shrunk, 100);
  ASSERT_EQ(unlink(removed.c_str()), 0);

  std::vector<cv::Mat> images;
  std::vector<uint8_t> flags;
  testing::OutputCapture capture;
  EXPECT_TRUE(video.getFrames(images, &flags));
  EXPECT_EQ(capture.take(),
            "***tav::WPAFB09::getFrame(): I/O error reading '" + shrunk +
                "'.\n"
                "***tav::WPAFB09::getFrame(): Cannot open file '" +
                removed + "'.\n");
  EXPECT_EQ(flags, (std::vector<uint8_t>{0, 1, 1, 1, 1, 1}));
  EXPECT_TRUE(testing::isZero(images[1]));
  EXPECT_TRUE(images[2].empty());

  // The whole directory gone.
  video.skipFrames(4294967295u);
  std::filesystem::remove_all(dir.path());
  EXPECT_FALSE(video.getFrames(images, &flags));
  std::string out = capture.take();
  EXPECT_EQ(out, "***tav::WPAFB09::getFrame(): Cannot open file '" + kept +
                     "'.\n"
                     "***tav::WPAFB09::getFrame(): Cannot open file '" +
                     shrunk +
                     "'.\n"
                     "***tav::WPAFB09::getFrame(): Cannot open file '" +
                     removed + "'.\n");
  EXPECT_EQ(flags, std::vector<uint8_t>(6, 1));
  EXPECT_EQ(video.getFrameNumber(), 10u);
}

}  // namespace
}  // namespace tav
