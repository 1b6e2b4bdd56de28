/*
 * Checks the TIFF writer end to end by reading its files back through the TIFF library. The
 * fixture writes one 1300 x 700 mosaic with 256-pixel tiles and an origin of (-1234, 567), then
 * calls registerGeoTiffTags before any test opens the file to read the GeoTIFF tags. The tests
 * compare each stored level with a plain 2 x 2 average of the level above it, and check the
 * per-level tags, the georeferencing keys and the byte order of directories and tiles. They also
 * confirm that truncated, foreign or missing files are not taken as complete, and that failed
 * writes leave nothing behind.
 */
#include "app/tiff_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace tav {
namespace {

using testing::readFile;
using testing::TempDir;

// A smooth gradient with noise: compressible, but no two tiles alike.
cv::Mat scene(int rows, int cols) {
  // Noise is drawn from 0..31, since the upper bound of randu is exclusive, and the gradient from
  // 0..199, so each pixel is at most 230 and the cast never wraps.
  cv::Mat image(rows, cols, CV_8UC1), noise(rows, cols, CV_8UC1);
  cv::randu(noise, 0, 32);
  for (int r = 0; r < rows; r++)
    for (int c = 0; c < cols; c++)
      image.at<uint8_t>(r, c) =
          static_cast<uint8_t>((r * 3 + c * 5) % 200 + noise.at<uint8_t>(r, c));
  return image;
}

// The rounded mean of the up to 2 x 2 pixels each output pixel covers,
// written out plainly.
cv::Mat naiveHalf(const cv::Mat& image) {
  // The output size rounds up: 7 rows give 4, and the last output row then covers a single input
  // row.
  cv::Mat half((image.rows + 1) / 2, (image.cols + 1) / 2, CV_8UC1);
  for (int r = 0; r < half.rows; r++)
    for (int c = 0; c < half.cols; c++) {
      int sum = 0, n = 0;
      // Both loops stop at the image edge, so n is 4 inside, 2 on an odd last row or column and 1
      // in an odd corner; for a 1 x 5 image the third output pixel averages one pixel.
      for (int y = 2 * r; y < std::min(2 * r + 2, image.rows); y++)
        for (int x = 2 * c; x < std::min(2 * c + 2, image.cols); x++) {
          sum += image.at<uint8_t>(y, x);
          n++;
        }
      // Adding n / 2 before dividing rounds halves up: a sum of 7 over n = 4 gives (7 + 2) / 4 =
      // 2, and a sum of 3 over n = 2 gives (3 + 1) / 2 = 2.
      half.at<uint8_t>(r, c) = static_cast<uint8_t>((sum + n / 2) / n);
    }
  return half;
}

// Reads the current directory's image through the TIFF library.
cv::Mat readLevel(TIFF* tif) {
  // Fields that are not set stay 0; tile width and length are the loop steps, so the directory
  // must be tiled.
  uint32_t width = 0, height = 0, tw = 0, th = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
  TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
  cv::Mat image(static_cast<int>(height), static_cast<int>(width), CV_8UC1);
  cv::Mat tile(static_cast<int>(th), static_cast<int>(tw), CV_8UC1);
  for (uint32_t y = 0; y < height; y += th)
    for (uint32_t x = 0; x < width; x += tw) {
      // Every tile, edge ones included, decodes to a full tw x th buffer, so the returned byte
      // count is checked against the whole tile.
      EXPECT_EQ(TIFFReadTile(tif, tile.data, x, y, 0, 0),
                static_cast<tmsize_t>(tw) * th);
      // Edge tiles are clipped to the image: at width 1300 with 256-pixel tiles, the tile at x =
      // 1280 contributes only 20 columns.
      cv::Rect part(static_cast<int>(x), static_cast<int>(y),
                    static_cast<int>(std::min(tw, width - x)),
                    static_cast<int>(std::min(th, height - y)));
      tile(cv::Rect(0, 0, part.width, part.height)).copyTo(image(part));
    }
  return image;
}

bool same(const cv::Mat& a, const cv::Mat& b) {
  // The size test runs first, so the element-wise comparison is only reached for matrices of equal
  // size.
  return a.size() == b.size() && cv::countNonZero(a != b) == 0;
}

size_t entriesIn(const std::string& dir) {
  size_t n = 0;
  // Counts every kind of entry, files and directories alike, so a leftover temporary of either
  // kind is counted.
  for (auto& e : std::filesystem::directory_iterator(dir)) {
    (void)e;
    n++;
  }
  return n;
}

TEST(TiffFile, HalveImageAveragesTheCoveredPixels) {
  // Odd and even sizes, single rows and columns, and a view that is not
  // continuous.
  const cv::Mat big = scene(9, 12);
  // The last case is a 7 x 5 view into a 12-column image, so its rows are not contiguous in
  // memory.
  const cv::Mat cases[] = {scene(1, 1), scene(1, 5), scene(5, 1),
                           scene(4, 6), scene(7, 9), big(cv::Rect(1, 2, 7, 5))};
  for (const cv::Mat& image : cases)
    EXPECT_TRUE(same(halveImage(image), naiveHalf(image)))
        << image.cols << "x" << image.rows;
  // Halves round up: (1 + 2 + 2 + 2 + 2) / 4 = 1.75 -> 2; (1 + 2) / 2 -> 2.
  cv::Mat m = (cv::Mat_<uint8_t>(2, 3) << 1, 2, 1, 2, 2, 2);
  cv::Mat expected = (cv::Mat_<uint8_t>(1, 2) << 2, 2);
  EXPECT_TRUE(same(halveImage(m), expected));
}

class TiffFileWritten : public ::testing::Test {
 protected:
  // 1300 x 700 with 256-pixel tiles and overviews down to at most 200:
  // levels 1300x700, 650x350, 325x175, 163x88.
  void SetUp() override {
    // scene takes rows first, so this image is 1300 pixels wide and 700 high.
    image_ = scene(700, 1300);
    path_ = dir_.file("000003.tif");
    std::string error;
    // The origin's y of 567 comes back negated in the tie point checked below.
    ASSERT_TRUE(writeTiffAtomically(path_, image_, cv::Point(-1234, 567),
                                    &error, layout_))
        << error;
    registerGeoTiffTags();
  }

  TempDir dir_;
  cv::Mat image_;
  std::string path_;
  // Tile edge 256 and overview limit 200: 325 x 175 is still wider than 200, so one more level,
  // 163 x 88, is written.
  TiffLayout layout_{256, 200};
};

TEST_F(TiffFileWritten, LevelsHoldTheImageAndItsAverages) {
  TIFF* tif = TIFFOpen(path_.c_str(), "r");
  ASSERT_NE(tif, nullptr);
  const cv::Size sizes[] = {{1300, 700}, {650, 350}, {325, 175}, {163, 88}};
  cv::Mat above;
  for (int level = 0; level < 4; level++) {
    SCOPED_TRACE(level);
    ASSERT_TRUE(TIFFSetDirectory(tif, static_cast<tdir_t>(level)));
    cv::Mat pixels = readLevel(tif);
    EXPECT_EQ(pixels.size(), sizes[level]);
    // Each level is compared with the halving of the level actually read above it, not of image_,
    // so a fault shows at the first level where it appears.
    EXPECT_TRUE(same(pixels, level == 0 ? image_ : naiveHalf(above)));
    above = pixels;

    uint32_t subfile = 9, tile = 0;
    uint16_t compression = 0, predictor = 0, bits = 0, samples = 0;
    // The defaulted read gives 0 when the full-resolution directory carries no subfile type; the
    // overviews must be marked as reduced images.
    TIFFGetFieldDefaulted(tif, TIFFTAG_SUBFILETYPE, &subfile);
    EXPECT_EQ(subfile,
              level == 0 ? 0u : static_cast<uint32_t>(FILETYPE_REDUCEDIMAGE));
    EXPECT_TRUE(TIFFIsTiled(tif));
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tile);
    EXPECT_EQ(tile, 256u);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &tile);
    EXPECT_EQ(tile, 256u);
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
    // The expected codec depends on how the TIFF library was built: Zstandard when it is
    // configured, Deflate otherwise.
    EXPECT_EQ(compression, TIFFIsCODECConfigured(COMPRESSION_ZSTD)
                               ? COMPRESSION_ZSTD
                               : COMPRESSION_ADOBE_DEFLATE);
    TIFFGetField(tif, TIFFTAG_PREDICTOR, &predictor);
    EXPECT_EQ(predictor, PREDICTOR_HORIZONTAL);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    EXPECT_EQ(bits, 8);
    EXPECT_EQ(samples, 1);
  }
  // This is true after the fourth directory, so the file holds exactly these four levels.
  EXPECT_TRUE(TIFFLastDirectory(tif));
  // Classic TIFF has an 8-byte header, which is why the first directory is expected at offset 8 in
  // a later test.
  EXPECT_FALSE(TIFFIsBigTIFF(tif));
  TIFFClose(tif);
  // Compressed: well under the raw pixels of all levels.
  EXPECT_LT(readFile(path_).size(), 1300u * 700u);
}

TEST_F(TiffFileWritten, TiePointPutsPixelZeroAtTheOrigin) {
  TIFF* tif = TIFFOpen(path_.c_str(), "r");
  ASSERT_NE(tif, nullptr);
  uint16_t count = 0;
  double* values = nullptr;
  // The tie point maps raster (0, 0, 0) to model (-1234, -567, 0): x is kept and the origin's y is
  // stored negated.
  ASSERT_TRUE(TIFFGetField(tif, kTiffTagModelTiepoint, &count, &values));
  EXPECT_EQ(std::vector<double>(values, values + count),
            (std::vector<double>{0, 0, 0, -1234, -567, 0}));
  // One model unit per pixel in x and y, and 0 for z.
  ASSERT_TRUE(TIFFGetField(tif, kTiffTagModelPixelScale, &count, &values));
  EXPECT_EQ(std::vector<double>(values, values + count),
            (std::vector<double>{1, 1, 0}));
  uint16_t* keys = nullptr;
  ASSERT_TRUE(TIFFGetField(tif, kTiffTagGeoKeyDirectory, &count, &keys));
  // User-defined model space, PixelIsPoint, and a citation in the ASCII
  // parameters.
  const std::string citation = kMosaicPlaneCitation;
  // The header 1, 1, 0, 3 announces three keys: 1024 (model type) is 32767, 1025 (raster type) is
  // 2, and 1026 (citation) points into tag 34737 at offset 0, with the citation's length plus one
  // for the terminating pipe.
  EXPECT_EQ(std::vector<uint16_t>(keys, keys + count),
            (std::vector<uint16_t>{
                1, 1, 0, 3, 1024, 0, 1, 32767, 1025, 0, 1, 2, 1026, 34737,
                static_cast<uint16_t>(citation.size() + 1), 0}));
  char* ascii = nullptr;
  ASSERT_TRUE(TIFFGetField(tif, kTiffTagGeoAsciiParams, &ascii));
  // GeoTIFF ASCII parameters end each string with a pipe, which accounts for the extra count
  // above.
  EXPECT_EQ(std::string(ascii), citation + "|");
  TIFFClose(tif);
}

TEST_F(TiffFileWritten, DirectoriesFirstThenTilesFromTheSmallestLevelUp) {
  TIFF* tif = TIFFOpen(path_.c_str(), "r");
  ASSERT_NE(tif, nullptr);
  // For each level, these record where its directory starts, where its first tile begins and where
  // its last tile ends.
  std::vector<uint64_t> directories, firstTile, lastTileEnd;
  for (int level = 0; level < 4; level++) {
    ASSERT_TRUE(TIFFSetDirectory(tif, static_cast<tdir_t>(level)));
    directories.push_back(TIFFCurrentDirOffset(tif));
    uint64_t first = UINT64_MAX, end = 0;
    // Tiles are not assumed to be stored in index order; the minimum offset and the maximum end
    // are taken over all of them.
    for (uint32_t i = 0; i < TIFFNumberOfTiles(tif); i++) {
      first = std::min(first, TIFFGetStrileOffset(tif, i));
      end = std::max(
          end, TIFFGetStrileOffset(tif, i) + TIFFGetStrileByteCount(tif, i));
    }
    firstTile.push_back(first);
    lastTileEnd.push_back(end);
  }
  TIFFClose(tif);
  EXPECT_EQ(directories[0], 8u);  // right after the header
  for (int level = 1; level < 4; level++)
    EXPECT_GT(directories[level], directories[level - 1]);
  // The smallest level's tiles follow the last directory, so all directories come before any pixel
  // data.
  EXPECT_GT(firstTile[3], directories[3]);
  for (int level = 0; level < 3; level++)
    EXPECT_GE(firstTile[level], lastTileEnd[level + 1]) << level;
  // The full-resolution tiles end the file exactly, with nothing after them.
  EXPECT_EQ(lastTileEnd[0], readFile(path_).size());
}

TEST_F(TiffFileWritten, CompleteOnlyWhenWhole) {
  EXPECT_TRUE(isCompleteTiff(path_));
  const std::string bytes = readFile(path_);
  // Cut in the directories, in the smallest level's tiles, in the last tile.
  for (size_t size :
       {size_t{0}, size_t{100}, bytes.size() / 4, bytes.size() - 1}) {
    // Each prefix is written under the same name, replacing the previous cut.
    dir_.write("cut.tif", bytes.substr(0, size));
    EXPECT_FALSE(isCompleteTiff(dir_.file("cut.tif"))) << size;
  }
  // A valid image of another format must also be refused.
  dir_.write("image.pgm", "P5\n1 1\n255\n\x07");
  EXPECT_FALSE(isCompleteTiff(dir_.file("image.pgm")));
  EXPECT_FALSE(isCompleteTiff(dir_.file("missing.tif")));
  // A directory path is refused like a missing file.
  EXPECT_FALSE(isCompleteTiff(dir_.path()));
}

TEST(TiffFile, SmallImagesHaveNoOverviewsAndReplaceTheOldFile) {
  TempDir dir;
  // The placeholder is not a TIFF and must be replaced by the write.
  dir.write("a.tif", "old");
  const cv::Mat image = scene(30, 50);
  std::string error;
  // No layout is passed, so the default applies; for 50 x 30 it yields a single directory.
  ASSERT_TRUE(
      writeTiffAtomically(dir.file("a.tif"), image, cv::Point(0, 0), &error));
  TIFF* tif = TIFFOpen(dir.file("a.tif").c_str(), "r");
  ASSERT_NE(tif, nullptr);
  EXPECT_EQ(TIFFNumberOfDirectories(tif), 1);
  EXPECT_TRUE(same(readLevel(tif), image));
  TIFFClose(tif);
  EXPECT_EQ(entriesIn(dir.path()), 1u);  // no temporary file left
}

TEST(TiffFile, FailuresLeaveNoFile) {
  TempDir dir;
  std::string error;
  // A 16-bit image is refused with a fixed message.
  EXPECT_FALSE(writeTiffAtomically(dir.file("a.tif"), cv::Mat(4, 4, CV_16UC1),
                                   cv::Point(0, 0), &error));
  EXPECT_EQ(error,
            "only non-empty 8-bit one-channel images can be written as TIFF");
  // An empty matrix is refused as well; its message is not checked here.
  EXPECT_FALSE(writeTiffAtomically(dir.file("a.tif"), cv::Mat(),
                                   cv::Point(0, 0), &error));
  // Cleared so that the next check sees only the message from the failed file creation, which is
  // the system error text.
  error.clear();
  EXPECT_FALSE(writeTiffAtomically(dir.file("missing/a.tif"), scene(8, 8),
                                   cv::Point(0, 0), &error));
  EXPECT_EQ(error, "No such file or directory");
  // None of the three failures leaves a file or a temporary in the folder.
  EXPECT_EQ(entriesIn(dir.path()), 0u);
}

}  // namespace
}  // namespace tav
