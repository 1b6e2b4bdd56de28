// The tile pyramid, frames.json and the viewer files of a viewer folder.
#include "app/tile_writer.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <thread>
#include <vector>

#include "app/frame_index.h"
#include "app/viewer_files.h"
#include "sys/path.h"
#include "testing/temp_dir.h"

namespace tav {
namespace {

using testing::readFile;
using testing::TempDir;

// Names are sorted so that listings compare as vectors; a folder that cannot be opened lists as
// empty.
std::vector<std::string> listDir(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(path.c_str())) {
    while (dirent* e = readdir(dir))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
        names.push_back(e->d_name);
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A frame with detail at every scale: a gradient, stripes and blocks.
cv::Mat scene(int width, int height) {
  // Unlike the TIFF test's scene, this one takes width first. The sum can reach 284, so the 0xff
  // mask wraps it, and std::max keeps the divisions defined for a zero size.
  cv::Mat image(height, width, CV_8UC1);
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++)
      image.at<uint8_t>(y, x) = static_cast<uint8_t>(
          (x * 131 / std::max(1, width) + y * 97 / std::max(1, height) +
           ((x / 7 + y / 5) % 3) * 9 + ((x / 40 + y / 30) % 2) * 40) &
          0xff);
  return image;
}

FrameInfo info(uint32_t frame, cv::Size size) {
  FrameInfo i;
  i.frame = frame;
  i.canvas = cv::Rect(-17, 42, size.width, size.height);
  i.camerasPresent = {0, 2, 5};
  return i;
}

// The reference 2 x 2 reduction: means rounded half up, the last odd row or
// column paired with itself.
cv::Mat halveReference(const cv::Mat& src) {
  // Clamping the index pairs an odd last row or column with itself, so every output is a sum of
  // four divided by four: a lone corner value a gives (4a + 2) / 4 = a.
  cv::Mat dst((src.rows + 1) / 2, (src.cols + 1) / 2, CV_8UC1);
  for (int y = 0; y < dst.rows; y++)
    for (int x = 0; x < dst.cols; x++) {
      int sum = 0;
      for (int dy = 0; dy < 2; dy++)
        for (int dx = 0; dx < 2; dx++)
          sum += src.at<uint8_t>(std::min(2 * y + dy, src.rows - 1),
                                 std::min(2 * x + dx, src.cols - 1));
      dst.at<uint8_t>(y, x) = static_cast<uint8_t>((sum + 2) / 4);
    }
  return dst;
}

// Every level of a PNG pyramid, put together from its tiles without their
// overlap, is the frame reduced level by level; every tile has the size of
// its cell plus the overlap on inner sides, and no other file is there.
TEST(TileWriter, LosslessPyramidHoldsEveryLevelExactly) {
  // From a single pixel, through exactly one tile and one tile plus a column, up to sizes that
  // need several tiles in both directions.
  const cv::Size sizes[] = {
      {1, 1}, {256, 256}, {257, 3}, {300, 700}, {1000, 513}};
  for (const cv::Size& size : sizes) {
    SCOPED_TRACE(std::to_string(size.width) + "x" +
                 std::to_string(size.height));
    TempDir dir;
    const cv::Mat frame = scene(size.width, size.height);
    std::string error;
    // Writing frame 12 creates 000012.dzi and the 000012_files folder with one subfolder per
    // level.
    ASSERT_TRUE(TileWriter(dir.path(), TileFormat::kPng)
                    .writeFrame(frame, info(12, size), &error))
        << error;
    // The descriptor records a 1-pixel overlap and 256-pixel tiles, which the tile size checks
    // below rely on.
    EXPECT_EQ(readFile(dir.file("000012.dzi")),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<Image xmlns=\"http://schemas.microsoft.com/deepzoom/2008\" "
              "Format=\"png\" "
              "Overlap=\"1\" TileSize=\"256\">\n  <Size Width=\"" +
                  std::to_string(size.width) + "\" Height=\"" +
                  std::to_string(size.height) + "\"/>\n</Image>\n");
    // One level per halving down to 1 x 1: for 1000 x 513, ceil(log2 1000) = 10, giving 11 levels;
    // a 1 x 1 frame has 1 level and 256 x 256 has 9.
    const int levels = TileWriter::levelCount(size.width, size.height);
    EXPECT_EQ(levels, 1 + static_cast<int>(std::ceil(
                              std::log2(std::max(size.width, size.height)))));
    EXPECT_EQ(listDir(dir.file("000012_files")).size(),
              static_cast<size_t>(levels));

    cv::Mat expected = frame;
    for (int level = levels - 1; level >= 0; level--) {
      // Levels count down from full resolution at levels - 1 to 1 x 1 at level 0; level L is the
      // frame divided by n = 2 to the power levels - 1 - L, rounded up. For 300 x 700 (11 levels),
      // level 8 has n = 4 and is 75 x 175.
      const int n = 1 << (levels - 1 - level);
      ASSERT_EQ(expected.cols, (size.width + n - 1) / n) << level;
      ASSERT_EQ(expected.rows, (size.height + n - 1) / n) << level;
      // Tiles per row and per column at this level, rounding the 256-pixel cells up.
      const int cols = (expected.cols + 255) / 256,
                rows = (expected.rows + 255) / 256;
      const std::string folder =
          dir.file("000012_files/" + std::to_string(level));
      EXPECT_EQ(listDir(folder).size(), static_cast<size_t>(cols * rows))
          << level;
      // The tiles' cores are pasted in here, so a missing or misplaced core leaves zeros that the
      // whole-level check catches.
      cv::Mat assembled(expected.size(), CV_8UC1, cv::Scalar(0));
      for (int row = 0; row < rows; row++)
        for (int col = 0; col < cols; col++) {
          const std::string name =
              std::to_string(col) + "_" + std::to_string(row) + ".png";
          cv::Mat tile = cv::imread(folder + "/" + name, cv::IMREAD_UNCHANGED);
          ASSERT_FALSE(tile.empty()) << level << " " << name;
          const int x0 = col * 256, y0 = row * 256;
          const int x1 = std::min(expected.cols, x0 + 256),
                    y1 = std::min(expected.rows, y0 + 256);
          // Overlap is added only on sides that have a neighbouring cell: for width 257, tile 0_0
          // is 256 + 1 = 257 wide and tile 1_0 is 1 + 1 = 2 wide.
          const int left = col > 0, top = row > 0;
          const int right = x1 < expected.cols, bottom = y1 < expected.rows;
          ASSERT_EQ(tile.cols, x1 - x0 + left + right) << level << " " << name;
          ASSERT_EQ(tile.rows, y1 - y0 + top + bottom) << level << " " << name;
          // The whole tile, overlap included, must match the level region shifted back by the left
          // and top overlap.
          EXPECT_EQ(cv::norm(tile,
                             expected(cv::Rect(x0 - left, y0 - top, tile.cols,
                                               tile.rows)),
                             cv::NORM_INF),
                    0)
              << level << " " << name;
          // Only the cell itself, without overlap, goes into the reassembled level.
          tile(cv::Rect(left, top, x1 - x0, y1 - y0))
              .copyTo(assembled(cv::Rect(x0, y0, x1 - x0, y1 - y0)));
        }
      EXPECT_EQ(cv::norm(assembled, expected, cv::NORM_INF), 0) << level;
      // The next, smaller level is the reference halving of this one, so each level is checked
      // against the level above it.
      expected = halveReference(expected);
    }
    // Only the viewer's own files: no temporary folder left behind.
    EXPECT_EQ(listDir(dir.path()),
              (std::vector<std::string>{".frames.lock", "000012.dzi",
                                        "000012_files", "frames.json"}));
  }
}

TEST(TileWriter, JpegTilesKeepTheGreyLevels) {
  TempDir dir;
  // 700 x 600 gives a 3 x 3 grid at full resolution, so the diagonal tiles cover one corner, the
  // middle and the opposite corner.
  const cv::Mat frame = scene(700, 600);
  std::string error;
  ASSERT_TRUE(TileWriter(dir.path(), TileFormat::kJpeg)
                  .writeFrame(frame, info(3, frame.size()), &error))
      << error;
  // The highest level holds the frame at full resolution.
  const int top = TileWriter::levelCount(700, 600) - 1;
  for (const char* name : {"0_0.jpg", "1_1.jpg", "2_2.jpg"}) {
    cv::Mat tile =
        cv::imread(dir.file("000003_files/" + std::to_string(top) + "/" + name),
                   cv::IMREAD_UNCHANGED);
    ASSERT_EQ(tile.type(), CV_8UC1) << name;
    // Column and row are read from single-digit names, which all three of these are.
    const int col = name[0] - '0', row = name[2] - '0';
    cv::Mat source = frame(cv::Rect(
        col * 256 - (col > 0), row * 256 - (row > 0), tile.cols, tile.rows));
    cv::Mat difference;
    cv::absdiff(tile, source, difference);
    EXPECT_LE(cv::mean(difference)[0], 2.5) << name;  // a few grey levels
  }
}

// A frame written again replaces its pyramid whole: the levels of a larger
// earlier frame are gone.
TEST(TileWriter, RewrittenFrameReplacesItsTiles) {
  TempDir dir;
  TileWriter writer(dir.path(), TileFormat::kJpeg);
  std::string error;
  // The first pass writes a 900 x 300 pyramid with 11 levels against 7 for 40 x 30, so leftover
  // levels would show in the count.
  ASSERT_TRUE(writer.writeFrame(scene(900, 300), info(7, {900, 300}), &error))
      << error;
  ASSERT_TRUE(writer.writeFrame(scene(40, 30), info(7, {40, 30}), &error))
      << error;
  EXPECT_EQ(listDir(dir.file("000007_files")).size(),
            static_cast<size_t>(TileWriter::levelCount(40, 30)));
  // frames.json keeps a single entry for frame 7, carrying the second width, instead of gaining
  // another.
  const std::vector<FrameEntry> entries =
      FrameIndex::parse(readFile(dir.file("frames.json")));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].width, 40);
  EXPECT_EQ(listDir(dir.path()),
            (std::vector<std::string>{".frames.lock", "000007.dzi",
                                      "000007_files", "frames.json"}));
}

TEST(TileWriter, FailuresSayWhyAndLeaveNothing) {
  TempDir dir;
  std::string error;
  // A three-channel image is refused before anything is created, not even the lock file.
  EXPECT_FALSE(
      TileWriter(dir.path(), TileFormat::kJpeg)
          .writeFrame(cv::Mat(8, 8, CV_8UC3), info(1, {8, 8}), &error));
  EXPECT_EQ(error,
            "tiles are written of one-channel 8-bit or 16-bit images only");
  EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{});

  const std::string missing = dir.file("no/such");
  EXPECT_FALSE(TileWriter(missing, TileFormat::kJpeg)
                   .writeFrame(scene(8, 8), info(1, {8, 8}), &error));
  // The write goes through a hidden temporary folder inside the target, so creating that folder is
  // what fails; only the start of the message is fixed.
  EXPECT_NE(error.find("cannot create '" + missing + "/.000001_files.tmp"),
            std::string::npos)
      << error;
  // The error is replaced whole, ending in the system error text for the missing parent.
  EXPECT_FALSE(TileWriter(missing, TileFormat::kJpeg).writeViewer(&error));
  EXPECT_EQ(error,
            "cannot create '" + missing + "': No such file or directory");
}

TEST(TileWriter, SixteenBitFramesAreScaledToEightBits) {
  TempDir dir;
  // 257 x 200 = 51400; scaled to eight bits, this value must come out as exactly 200 in every
  // pixel.
  cv::Mat frame(5, 6, CV_16UC1, cv::Scalar(257 * 200));
  std::string error;
  ASSERT_TRUE(TileWriter(dir.path(), TileFormat::kPng)
                  .writeFrame(frame, info(1, frame.size()), &error));
  // A 6 x 5 frame has 1 + ceil(log2 6) = 4 levels, so level 3 is full resolution and fits in one
  // tile.
  cv::Mat tile =
      cv::imread(dir.file("000001_files/3/0_0.png"), cv::IMREAD_UNCHANGED);
  ASSERT_EQ(tile.type(), CV_8UC1);
  EXPECT_EQ(
      cv::norm(tile, cv::Mat(5, 6, CV_8UC1, cv::Scalar(200)), cv::NORM_INF), 0);
}

TEST(TileWriter, ViewerFilesAreWrittenWhole) {
  TempDir dir;
  const std::string folder = dir.file("view");
  std::string error;
  // The target folder does not exist yet, so the first call must create it.
  ASSERT_TRUE(TileWriter(folder, TileFormat::kJpeg).writeViewer(&error))
      << error;
  ASSERT_TRUE(TileWriter(folder, TileFormat::kJpeg).writeViewer(&error))
      << error;  // again: replaced
  std::vector<std::string> names;
  for (size_t i = 0; i < kViewerFileCount; i++) {
    names.push_back(kViewerFiles[i].name);
    // Each file must match the bytes held in kViewerFiles exactly.
    EXPECT_TRUE(readFile(joinPath(folder, kViewerFiles[i].name)) ==
                std::string(reinterpret_cast<const char*>(kViewerFiles[i].data),
                            kViewerFiles[i].size))
        << kViewerFiles[i].name;
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{
                       "index.html", "openseadragon.min.js", "viewer.js"}));
  // The folder holds the three viewer files and nothing else, with no lock or temporary left.
  EXPECT_EQ(listDir(folder), names);
  // The page must load viewer.js from the same folder.
  EXPECT_NE(readFile(joinPath(folder, "index.html"))
                .find("<script src=\"viewer.js\">"),
            std::string::npos);
}

// The defaults give a 640 x 480 JPEG frame at (x, -5) with all six cameras.
FrameEntry entry(uint32_t frame, int x = 3,
                 std::vector<uint32_t> cameras = {0, 1, 2, 3, 4, 5}) {
  FrameEntry e;
  e.frame = frame;
  e.width = 640;
  e.height = 480;
  e.x = x;
  e.y = -5;
  e.format = "jpg";
  e.cameras = std::move(cameras);
  return e;
}

TEST(FrameIndex, TextRoundTripsAndSkipsForeignLines) {
  // Extremes of each field: the smallest int for x, an empty camera list, and the largest frame
  // number together with the largest int for x.
  const std::vector<FrameEntry> entries = {entry(0, -2147483647 - 1),
                                           entry(7, 12, {}),
                                           entry(4294967295u, 2147483647, {5})};
  const std::string text = FrameIndex::format(entries);
  // The format is one JSON object per line between a header line and a closing line, with a fixed
  // key order.
  EXPECT_EQ(FrameIndex::format({entry(9)}),
            "{\"frames\": [\n{\"frame\": 9, \"width\": 640, \"height\": 480, "
            "\"x\": 3, \"y\": -5, "
            "\"format\": \"jpg\", \"cameras\": [0, 1, 2, 3, 4, 5]}\n]}\n");
  EXPECT_EQ(FrameIndex::parse(text), entries);
  // Each line here is rejected: zero width, a camera list cut off at the line end, a non-numeric
  // camera, a format with nothing after it, and plain text.
  const std::string foreign =
      "{\"frame\": 1, \"width\": 0, \"height\": 4, \"x\": 0, \"y\": 0, "
      "\"format\": \"jpg\", \"cameras\": []}\n"
      "{\"frame\": 2, \"width\": 4, \"height\": 4, \"x\": 0, \"y\": 0, "
      "\"format\": \"jpg\", \"cameras\": [1,\n"
      "{\"frame\": 3, \"width\": 4, \"height\": 4, \"x\": 0, \"y\": 0, "
      "\"format\": \"jpg\", \"cameras\": [x]}\n"
      "{\"frame\": 4, \"width\": 4, \"height\": 4, \"x\": 0, \"y\": 0, "
      "\"format\": \"waytoolong\"\n"
      "garbage\n";
  // Put in front, these lines are all dropped and do not disturb the valid entries that follow
  // them.
  EXPECT_EQ(FrameIndex::parse(foreign + text), entries);
}

// Writers in several threads, each with its own lock descriptor as separate
// processes would have, add frames to one folder: none is lost.
TEST(FrameIndex, ConcurrentUpdatesKeepEveryFrame) {
  TempDir dir;
  // Six threads each add 15 frames numbered i * 6 + t, so frames 0 to 89 each arrive once, in no
  // set order.
  const int kThreads = 6, kFrames = 15;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kFrames; i++) {
        std::string error;
        // A fresh FrameIndex for each update gives every call its own lock descriptor.
        EXPECT_TRUE(
            FrameIndex(dir.path())
                .update(entry(static_cast<uint32_t>(i * kThreads + t)), &error))
            << error;
      }
    });
  for (std::thread& t : threads) t.join();
  const std::vector<FrameEntry> entries =
      FrameIndex::parse(readFile(dir.file("frames.json")));
  ASSERT_EQ(entries.size(), static_cast<size_t>(kThreads * kFrames));
  // The file lists frames sorted by number, whatever order they arrived in.
  for (size_t i = 0; i < entries.size(); i++) EXPECT_EQ(entries[i].frame, i);

  // An entry written again is replaced, in place.
  std::string error;
  // Frame 4 again, now with x = 99.
  ASSERT_TRUE(FrameIndex(dir.path()).update(entry(4, 99), &error));
  const std::vector<FrameEntry> after =
      FrameIndex::parse(readFile(dir.file("frames.json")));
  // Replacing an entry keeps both the count and the entry's position.
  ASSERT_EQ(after.size(), entries.size());
  EXPECT_EQ(after[4], entry(4, 99));
  // No temporary file remains beside the index and its lock.
  EXPECT_EQ(listDir(dir.path()),
            (std::vector<std::string>{".frames.lock", "frames.json"}));
}

TEST(FrameIndex, UnwritableFolderFails) {
  TempDir dir;
  std::string error;
  // The folder is never created, so opening the lock file fails first and the error carries the
  // system text.
  EXPECT_FALSE(FrameIndex(dir.file("gone")).update(entry(1), &error));
  EXPECT_EQ(error, "cannot lock '" + dir.file("gone") +
                       "/.frames.lock': No such file or directory");
}

}  // namespace
}  // namespace tav
