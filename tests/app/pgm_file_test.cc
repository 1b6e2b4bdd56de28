/*
 * Checks writePgmAtomically and writePgmAtomicallyReleasing against cv::imwrite, byte for byte,
 * for 8- and 16-bit images, both continuous ones and views. The releasing variant must empty the
 * caller's Mat but keep pixels that another header shares. A write replaces an existing file and
 * leaves no temporary beside it, and failed writes leave nothing under the name.
 */
#include "app/pgm_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <opencv2/imgcodecs.hpp>

#include "sys/huge_page_allocator.h"
#include "testing/temp_dir.h"

namespace tav {
namespace {

using testing::readFile;
using testing::TempDir;

cv::Mat pattern(int rows, int cols, int type) {
  cv::Mat image(rows, cols, type);
  // randu's upper bound is exclusive, so 65536 spans every 16-bit value.
  cv::randu(image, 0, type == CV_16U ? 65536 : 256);
  return image;
}

TEST(PgmFile, SameBytesAsTheImageLibrary) {
  TempDir dir;
  for (int type : {CV_8UC1, CV_16UC1}) {
    cv::Mat image = pattern(7, 13, type);
    // The view's rows are separated by the parent's stride, so the writer cannot write its pixels
    // as one block.
    cv::Mat view =
        pattern(20, 30, type)(cv::Rect(3, 2, 11, 5));  // not continuous
    for (const cv::Mat& m : {image, view}) {
      std::string error;
      ASSERT_TRUE(writePgmAtomically(dir.file("ours.pgm"), m, &error)) << error;
      ASSERT_TRUE(cv::imwrite(dir.file("theirs.pgm"), m));
      EXPECT_EQ(readFile(dir.file("ours.pgm")),
                readFile(dir.file("theirs.pgm")));
      cv::Mat consumed = m.clone();
      ASSERT_TRUE(writePgmAtomicallyReleasing(dir.file("released.pgm"),
                                              &consumed, &error))
          << error;
      EXPECT_TRUE(consumed.empty());
      EXPECT_EQ(readFile(dir.file("released.pgm")),
                readFile(dir.file("theirs.pgm")));
    }
  }
}

// Larger than one written stretch and on huge pages, so that pages are
// released between writes: the file still holds every pixel, and pixels
// another header shares survive.
TEST(PgmFile, ReleasingWriteKeepsEveryPixel) {
  TempDir dir;
  HugePageAllocator allocator;
  cv::Mat image;
  image.allocator = &allocator;
  image.create(4000, 2601, CV_8UC1);  // about 10 MB
  cv::randu(image, 0, 256);
  const cv::Mat expected = image.clone();
  ASSERT_TRUE(cv::imwrite(dir.file("theirs.pgm"), expected));
  const std::string theirs = readFile(dir.file("theirs.pgm"));
  std::string error;

  // `shared` keeps a reference, so releasing `writer` must not free pixels that are still in use;
  // this is checked after the write.
  cv::Mat shared = image;
  cv::Mat writer = image;
  image.release();
  ASSERT_TRUE(
      writePgmAtomicallyReleasing(dir.file("shared.pgm"), &writer, &error))
      << error;
  // Compared whole: a mismatch would print ten megabytes.
  EXPECT_TRUE(readFile(dir.file("shared.pgm")) == theirs);
  EXPECT_EQ(cv::norm(shared, expected, cv::NORM_INF), 0);

  // `shared` is now the only owner, so the write consumes it.
  ASSERT_TRUE(
      writePgmAtomicallyReleasing(dir.file("sole.pgm"), &shared, &error))
      << error;
  EXPECT_TRUE(shared.empty());
  EXPECT_TRUE(readFile(dir.file("sole.pgm")) == theirs);
}

TEST(PgmFile, ReplacesAnExistingFileAndLeavesNoTemporary) {
  TempDir dir;
  dir.write("000001.pgm", "old");
  std::string error;
  ASSERT_TRUE(writePgmAtomically(
      dir.file("000001.pgm"), cv::Mat(2, 3, CV_8UC1, cv::Scalar(7)), &error));
  // The header gives width before height, then the maximum value 255, followed by six bytes of
  // value 7.
  EXPECT_EQ(readFile(dir.file("000001.pgm")),
            std::string("P5\n3 2\n255\n") + std::string(6, '\7'));
  int entries = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) {
    (void)e;
    entries++;
  }
  // A single entry means the temporary file was renamed over the old one.
  EXPECT_EQ(entries, 1);
}

TEST(PgmFile, FailuresLeaveNothingUnderTheName) {
  TempDir dir;
  std::string error;
  EXPECT_FALSE(writePgmAtomically(dir.file("missing/000001.pgm"),
                                  cv::Mat(2, 2, CV_8UC1), &error));
  EXPECT_EQ(error, "No such file or directory");
  // A three-channel image is refused and leaves no file.
  EXPECT_FALSE(
      writePgmAtomically(dir.file("a.pgm"), cv::Mat(2, 2, CV_8UC3), &error));
  EXPECT_FALSE(testing::fileExists(dir.file("a.pgm")));
}

}  // namespace
}  // namespace tav
