// What the two dataset readers share, checked on both: the file-name filter,
// the directory check, the message of a directory without frames, and
// reading one raw file of the exact size, longer, shorter or unreadable.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "testing/fatal_capture.h"
#include "testing/images.h"
#include "testing/temp_dir.h"
#include "tests/video/dataset_files.h"
#include "video/clif06.h"
#include "video/wpafb09.h"

namespace tav {
namespace {

// One file name, and whether the reader's fileFilter should accept it.
struct NameCase {
  const char* name;
  bool accepted;
};

// Traits for one reader: its type, the name used in its messages, how to build a file name from a
// frame and a camera, and its table of filter cases.
struct Wpafb09Reader {
  using Reader = WPAFB09;
  static constexpr const char* kName = "WPAFB09";
  static std::string fileName(uint32_t frame, uint32_t camera) {
    return testing::wpafbName(frame, camera);
  }
  static std::vector<NameCase> names() {
    return {
        {"20091021203422-01000100-02-VIS.raw", true},
        {"20091021203422-01000100-02-VIS.RAW", true},
        {"20091021203422-01000100-02-VIS.Raw", true},
        {"20091021203422-01000100-02.raw", true},  // "-VIS." is not required
        {"20091021203422-01000100-02-VIS.raw.bak", false},
        {"20091021203422-01000100-02-VIS.txt", false},
        {"20091021203422-01000100-VIS.raw", false},    // no camera field
        {"2009102120342-01000100-02-VIS.raw", false},  // 13-character prefix
        {"000003-000012.raw", false},
        {".", false},
        {"..", false},
    };
  }
};

struct Clif06Reader {
  using Reader = CLIF06;
  static constexpr const char* kName = "CLIF06";
  // clifName takes the camera first, so the arguments are swapped to keep the shared (frame,
  // camera) order.
  static std::string fileName(uint32_t frame, uint32_t camera) {
    return testing::clifName(camera, frame);
  }
  static std::vector<NameCase> names() {
    return {
        {"000003-000012.raw", true},
        {"000003-000012.RAW", true},
        {"1-1.raw", true},  // shortest accepted name
        {"000003-000012.txt", false},
        {"000003_000012.raw", false},
        {"000003-000012raw", false},
        {"20091021203422-01000100-02-VIS.raw", false},
        {".", false},
        {"..", false},
    };
  }
};

template <typename T>
class ReaderTest : public ::testing::Test {
 protected:
  using Reader = typename T::Reader;
  static constexpr int kRows = Reader::kHeight;
  static constexpr int kCols = Reader::kWidth;
  // Widening to off_t before the multiplication keeps the byte count in off_t. For WPAFB09 the
  // count is 3248 × 4872 = 15,824,256.
  static constexpr off_t kBytes = off_t{kRows} * kCols;

  // For the CLIF06 case, where("getFrame") gives "***tav::CLIF06::getFrame(): ".
  static std::string where(const char* operation) {
    return std::string("***tav::") + T::kName + "::" + operation + "(): ";
  }
};

using Readers = ::testing::Types<Wpafb09Reader, Clif06Reader>;
TYPED_TEST_SUITE(ReaderTest, Readers);

TYPED_TEST(ReaderTest, FileFilterNames) {
  using Reader = typename TypeParam::Reader;
  for (const NameCase& c : TypeParam::names())
    EXPECT_EQ(Reader::fileFilter("dir", c.name) != 0, c.accepted) << c.name;
}

TYPED_TEST(ReaderTest, NotADirectoryThrows) {
  using Reader = typename TypeParam::Reader;
  testing::TempDir dir;
  // A regular file with a valid frame name must be refused just like a missing path, and both
  // raise the same runtime_error.
  std::string file = dir.write(TypeParam::fileName(1, 0), "");
  for (const std::string& path : {file, dir.file("missing")}) {
    try {
      Reader video(path, 0);
      FAIL() << path;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), std::string("tav::") + TypeParam::kName +
                              "::openVideo(): The path is not a directory.");
    }
  }
}

TYPED_TEST(ReaderTest, NoFramesMessageAndEveryCameraMissing) {
  using Reader = typename TypeParam::Reader;
  testing::TempDir dir;
  // The only file is one the filter rejects, so the directory has no frames.
  dir.write("notes.txt", "x");
  testing::OutputCapture capture;
  Reader video(dir.path(), 0);
  EXPECT_EQ(capture.take(), this->where("openVideo") + "No " +
                                TypeParam::kName + " frames in this path!\n");
  // With no frames, the first frame reads 4294967295 and the last reads 0. The position is
  // therefore already past the end, and getFrames fails with all six cameras flagged.
  EXPECT_EQ(video.firstFrame(), 4294967295u);
  EXPECT_EQ(video.lastFrame(), 0u);
  EXPECT_EQ(video.getFrameNumber(), 4294967295u);
  EXPECT_TRUE(video.atEnd());
  std::vector<cv::Mat> images;
  std::vector<uint8_t> flags;
  EXPECT_FALSE(video.getFrames(images, &flags));
  EXPECT_EQ(flags, std::vector<uint8_t>(6, 1));
}

// One camera file read at the exact size, longer, one byte short and cut
// inside a row: the bytes that form complete rows are kept, the rest is
// zero.
TYPED_TEST(ReaderTest, RawFileSizes) {
  using Reader = typename TypeParam::Reader;
  const int rows = this->kRows;
  const int cols = this->kCols;
  const off_t bytes = this->kBytes;
  testing::TempDir dir;
  std::string path = dir.file(TypeParam::fileName(3, 0));
  cv::Mat pattern = testing::patternImage(rows, cols, CV_8UC1);
  // writeRaw writes image.total() bytes, one per CV_8UC1 pixel, so the file is exactly kBytes
  // long.
  testing::writeRaw(path, pattern);
  Reader video(dir.path(), 0);
  EXPECT_EQ(video.getWidth(), cols);
  EXPECT_EQ(video.getHeight(), rows);
  EXPECT_EQ(video.getChannels(), 1);
  EXPECT_EQ(video.getDepth(), CV_8U);
  cv::Mat image;
  // The flag starts nonzero so that a flag left unwritten would be noticed.
  uint8_t flag = 7;

  testing::OutputCapture capture;
  // Reads camera 0 at the current position, frame 3, whose file the test wrote above.
  video.getCameraImage(0, image, &flag);
  EXPECT_EQ(capture.take(), "");
  EXPECT_EQ(flag, 0);
  EXPECT_TRUE(testing::sameBytes(image, pattern));

  // Bytes beyond the image are ignored, with no message.
  testing::resizeFile(path, bytes + 1000);
  image.release();
  video.getCameraImage(0, image, &flag);
  EXPECT_EQ(capture.take(), "");
  EXPECT_EQ(flag, 0);
  EXPECT_TRUE(testing::sameBytes(image, pattern));

  const std::string ioError =
      this->where("getFrame") + "I/O error reading '" + path + "'.\n";
  // When the file is one byte short, the last row is incomplete. That whole row comes back zero,
  // even though the same buffer held the full pattern from the previous read.
  testing::resizeFile(path, bytes - 1);
  video.getCameraImage(0, image, &flag);
  EXPECT_EQ(capture.take(), ioError);
  EXPECT_EQ(flag, 1);
  EXPECT_TRUE(testing::isZero(image.row(rows - 1)));
  EXPECT_TRUE(testing::sameBytes(image.rowRange(0, rows - 1),
                                 pattern.rowRange(0, rows - 1)));

  // With 10 × cols + 5 bytes, ten full rows survive. The five bytes of row 10 are dropped along
  // with every row after it.
  testing::resizeFile(path, 10 * cols + 5);
  video.getCameraImage(0, image, &flag);
  EXPECT_EQ(capture.take(), ioError);
  EXPECT_EQ(flag, 1);
  EXPECT_TRUE(
      testing::sameBytes(image.rowRange(0, 10), pattern.rowRange(0, 10)));
  EXPECT_TRUE(testing::isZero(image.rowRange(10, rows)));

  testing::resizeFile(path, 0);
  video.getCameraImage(0, image, &flag);
  EXPECT_EQ(capture.take(), ioError);
  EXPECT_EQ(flag, 1);
  // Even an empty file yields a full-size image, entirely zero.
  EXPECT_EQ(image.size(), cv::Size(cols, rows));
  EXPECT_TRUE(testing::isZero(image));

  // A directory in place of a file opens but cannot be read.
  std::string sub = dir.file("sub");
  ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
  // getFrame takes a path directly, without the frame-and-camera naming. A directory can be
  // opened, but reading from it fails.
  video.getFrame(sub, image, &flag);
  EXPECT_EQ(capture.take(),
            this->where("getFrame") + "I/O error reading '" + sub + "'.\n");
  EXPECT_EQ(flag, 1);
}

}  // namespace
}  // namespace tav
