// tav_wa_render_frames -format tiff on a generated CLIF06 dataset whose
// mosaic (2344 x 1053) is large enough for two overviews.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <set>
#include <string>
#include <vector>

#include "app/tiff_file.h"
#include "testing/run_command.h"
#include "testing/temp_dir.h"

namespace tav {
namespace {

using testing::CommandResult;
using testing::readFile;
using testing::runCommand;
using testing::TempDir;

class FramesTiffTest : public ::testing::Test {
 protected:
  // The dataset and the single-frame program's PGM of frame 5 are made once
  // per build tree: CTest runs every case as its own process.
  static void SetUpTestSuite() {
    mkdir(TAV_TEST_CACHE_DIR, 0755);
    cache_ = std::string(TAV_TEST_CACHE_DIR) + "/frames_tiff";
    // The PGM appears under cache_ only after the rename below moves the whole work directory, so
    // its presence means the cache is complete.
    if (!testing::fileExists(cache_ + "/single/000005.pgm")) {
      TempDir work;
      CommandResult made = runCommand(
          TAV_MAKE_DATASET_BINARY,
          {"--out", work.file("ds"), "--layout", "clif06", "--warp", "affine",
           "--frames", "2", "--first", "5", "--scale", "0.2", "--no-truth"});
      ASSERT_EQ(made.status, 0) << made.err;
      mkdir(work.file("single").c_str(), 0755);
      // runRender's second argument is the directory it runs in, which is where the single-frame
      // program writes 000005.pgm.
      CommandResult one =
          testing::runRender({"-frame", "5", "-pose", work.file("ds/pose.xml"),
                              work.file("ds/data")},
                             work.file("single"));
      ASSERT_EQ(one.status, 0) << one.out;
      // Publish it whole; a concurrent test process may have won the race.
      if (rename(work.path().c_str(), cache_.c_str()) == 0)
        mkdir(work.path().c_str(), 0700);
    }
    // Registers the GeoTIFF tags with libtiff so that tiePoint can read kTiffTagModelTiepoint.
    registerGeoTiffTags();
  }

  static CommandResult batch(std::vector<std::string> args) {
    // The pose file and the dataset go last, after the caller's options.
    args.insert(args.end(),
                {"-pose", cache_ + "/ds/pose.xml", cache_ + "/ds/data"});
    return runCommand(TAV_FRAMES_BINARY, args);
  }
  static cv::Mat reference() {
    return cv::imread(cache_ + "/single/000005.pgm", cv::IMREAD_UNCHANGED);
  }

  static std::string cache_;
};

std::string FramesTiffTest::cache_;

// Every level of the TIFF, full resolution first.
std::vector<cv::Mat> readLevels(const std::string& path) {
  std::vector<cv::Mat> levels;
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (tif == nullptr) return levels;
  do {
    uint32_t width = 0, height = 0, tw = 0, th = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
    cv::Mat tile(static_cast<int>(th), static_cast<int>(tw), CV_8UC1);
    cv::Mat image(static_cast<int>(height), static_cast<int>(width), CV_8UC1);
    for (uint32_t y = 0; y < height; y += th)
      for (uint32_t x = 0; x < width; x += tw) {
        // TIFFReadTile returns the number of bytes it read, or -1 on error.
        EXPECT_GT(TIFFReadTile(tif, tile.data, x, y, 0, 0), 0);
        cv::Rect part(static_cast<int>(x), static_cast<int>(y),
                      static_cast<int>(std::min(tw, width - x)),
                      static_cast<int>(std::min(th, height - y)));
        tile(cv::Rect(0, 0, part.width, part.height)).copyTo(image(part));
      }
    levels.push_back(image);
  } while (TIFFReadDirectory(tif));
  TIFFClose(tif);
  return levels;
}

bool same(const cv::Mat& a, const cv::Mat& b) {
  // The sizes are compared first so that != is applied only to matrices of equal size.
  return a.size() == b.size() && cv::countNonZero(a != b) == 0;
}

std::set<std::string> filesIn(const std::string& dir) {
  std::set<std::string> names;
  for (auto& e : std::filesystem::directory_iterator(dir))
    names.insert(e.path().filename().string());
  return names;
}

// The sidecar's origin and the tie point's model point.
cv::Point sidecarOrigin(const std::string& text) {
  // INT32_MIN marks a field that is missing or does not match the exact spacing of this format.
  cv::Point origin(INT32_MIN, INT32_MIN);
  size_t at = text.find("\"origin\": ");
  if (at != std::string::npos)
    std::sscanf(text.c_str() + at, "\"origin\": {\"x\": %d, \"y\": %d}",
                &origin.x, &origin.y);
  return origin;
}

std::vector<double> tiePoint(const std::string& path) {
  std::vector<double> tie;
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (tif == nullptr) return tie;
  uint16_t count = 0;
  double* values = nullptr;
  // libtiff keeps ownership of `values`, so they are copied before TIFFClose.
  if (TIFFGetField(tif, kTiffTagModelTiepoint, &count, &values))
    tie.assign(values, values + count);
  TIFFClose(tif);
  return tie;
}

TEST_F(FramesTiffTest, TiffHoldsThePgmPixelsItsOverviewsAndTheCanvasOrigin) {
  TempDir out;
  CommandResult result = batch(
      {"-format", "tiff", "-jobs", "2", "-out", out.path(), "-frames", "5:6"});
  ASSERT_EQ(result.status, 0) << result.out;
  // Each frame leaves exactly a .tif and a .json, and no temporaries.
  EXPECT_EQ(filesIn(out.path()),
            (std::set<std::string>{"000005.tif", "000005.json", "000006.tif",
                                   "000006.json"}));

  const cv::Mat pgm = reference();
  ASSERT_FALSE(pgm.empty());
  std::vector<cv::Mat> levels = readLevels(out.file("000005.tif"));
  // Each overview halves its level and rounds up: 1053 rows give 527, and 527 give 264.
  ASSERT_EQ(levels.size(), 3u);  // 2344x1053, 1172x527, 586x264
  EXPECT_TRUE(same(levels[0], pgm));
  for (size_t l = 1; l < levels.size(); l++)
    EXPECT_TRUE(same(levels[l], halveImage(levels[l - 1]))) << l;
  EXPECT_EQ(levels[2].size(), cv::Size(586, 264));

  const std::string sidecar = readFile(out.file("000005.json"));
  const cv::Point origin = sidecarOrigin(sidecar);
  // The origin is taken from the sidecar itself, and every other byte is fixed.
  EXPECT_EQ(
      sidecar,
      "{\"frame\": 5, \"width\": 2344, \"height\": 1053,\n"
      " \"origin\": {\"x\": " +
          std::to_string(origin.x) + ", \"y\": " + std::to_string(origin.y) +
          "},\n"
          " \"cameras_present\": [0, 1, 2, 3, 4, 5],\n"
          " \"render_options\": {\"blend\": false, \"fixlight\": false}}\n");
  // The generator's rig is centred on the scene, not on the mosaic plane's
  // origin.
  EXPECT_NE(origin, cv::Point(0, 0));
  // The tie point maps raster (0,0,0) to model (origin.x, -origin.y, 0). Y is negated, matching
  // the -1 pixel height that gdalinfo reports.
  EXPECT_EQ(tiePoint(out.file("000005.tif")),
            (std::vector<double>{0, 0, 0, static_cast<double>(origin.x),
                                 -static_cast<double>(origin.y), 0}));
}

TEST_F(FramesTiffTest, GdalReadsTheOverviewsTheOriginAndTheLayout) {
  if (access("/usr/bin/gdalinfo", X_OK) != 0)
    GTEST_SKIP() << "gdalinfo is not installed";
  TempDir out;
  ASSERT_EQ(
      batch({"-format", "tiff", "-out", out.path(), "-frames", "5:5"}).status,
      0);
  const std::string tif = out.file("000005.tif");
  const cv::Point origin = sidecarOrigin(readFile(out.file("000005.json")));
  CommandResult info = runCommand("/usr/bin/gdalinfo", {tif});
  ASSERT_EQ(info.status, 0) << info.err;
  // PixelIsPoint: the pixel's corner lies half a pixel up and left of the
  // point it shows.
  char expected[128];
  // For an origin of (100, 40) this expects "Origin = (99.500000000000000,-39.500000000000000)".
  std::snprintf(expected, sizeof(expected), "Origin = (%.15f,%.15f)",
                origin.x - 0.5, -origin.y + 0.5);
  for (const std::string& line :
       {std::string("Size is 2344, 1053"), std::string(expected),
        std::string("Pixel Size = (1.000000000000000,-1.000000000000000)"),
        std::string("Overviews: 1172x527, 586x264"),
        std::string("Block=512x512 Type=Byte"), std::string("COMPRESSION=ZSTD"),
        std::string("PREDICTOR=2"), std::string(kMosaicPlaneCitation)})
    EXPECT_NE(info.out.find(line), std::string::npos) << line << "\n"
                                                      << info.out;

  // This skip comes after the gdalinfo checks, so those checks still count when the validator is
  // missing.
  if (system("/usr/bin/python3 -c 'import osgeo_utils.samples."
             "validate_cloud_optimized_geotiff' > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "GDAL's cloud-optimized GeoTIFF check is not installed";
  CommandResult valid = runCommand(
      "/usr/bin/python3",
      {"-m", "osgeo_utils.samples.validate_cloud_optimized_geotiff", tif});
  EXPECT_EQ(valid.status, 0) << valid.out << valid.err;
  EXPECT_NE(valid.out.find("is a valid cloud optimized GeoTIFF"),
            std::string::npos)
      << valid.out << valid.err;
}

TEST_F(FramesTiffTest, SkipExistingSkipsCompleteTiffsWithTheirSidecars) {
  TempDir out;
  ASSERT_EQ(
      batch({"-format", "tiff", "-out", out.path(), "-frames", "5:6"}).status,
      0);
  const std::string whole = readFile(out.file("000006.tif"));
  // Dropping the last byte leaves frame 6 incomplete, so it is rendered again while frame 5 is
  // skipped.
  out.write("000006.tif", whole.substr(0, whole.size() - 1));  // truncated
  CommandResult result = batch({"-format", "tiff", "-skip-existing", "-out",
                                out.path(), "-frames", "5:6"});
  ASSERT_EQ(result.status, 0) << result.out;
  EXPECT_NE(result.out.find("Frame 5 skipped: " + out.file("000005.tif") +
                            " is complete"),
            std::string::npos)
      << result.out;
  EXPECT_EQ(result.out.find("Frame 6 skipped"), std::string::npos);
  // Re-rendering gives the same bytes. Compared with == so that a mismatch does not print the
  // whole file.
  EXPECT_TRUE(readFile(out.file("000006.tif")) == whole);

  // A TIFF without its sidecar is rendered again.
  unlink(out.file("000005.json").c_str());
  result = batch({"-format", "tiff", "-skip-existing", "-out", out.path(),
                  "-frames", "5:5"});
  ASSERT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(result.out.find("Frame 5 skipped"), std::string::npos);
  EXPECT_TRUE(testing::fileExists(out.file("000005.json")));
}

TEST_F(FramesTiffTest, FailedFramesLeaveNoFile) {
  TempDir out;
  // A directory under frame 5's name makes its write fail. The directory stays, but frame 5 gets
  // no sidecar, while frame 6 is still written and the run exits with 1.
  mkdir(out.file("000005.tif").c_str(), 0755);  // frame 5 cannot be written
  CommandResult result =
      batch({"-format", "tiff", "-out", out.path(), "-frames", "5:6"});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.out.find("***main(): Cannot write the mosaic to '" +
                            out.file("000005.tif") +
                            "': Is a directory.\nFrame 5 failed"),
            std::string::npos)
      << result.out;
  EXPECT_EQ(filesIn(out.path()),
            (std::set<std::string>{"000005.tif", "000006.tif", "000006.json"}));
}

TEST_F(FramesTiffTest, UnknownFormatIsRefused) {
  CommandResult result =
      runCommand(TAV_FRAMES_BINARY,
                 {"-format", "png", "-frames", "1:2", "-pose", "p", "d"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(
      result.out,
      "***main(): Cannot use 'png' as the output format (pgm or tiff).\n");
}

}  // namespace
}  // namespace tav
