// End-to-end renders through the built binary on small generated datasets.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "pose/camera_matrix.h"
#include "pose/rotate_image.h"
#include "testing/run_command.h"
#include "testing/temp_dir.h"
#include "warp/affine.h"

namespace tav {
namespace {

using testing::readFile;
using testing::runRender;
using testing::TempDir;

constexpr int kCols = 4872, kRows = 3248, kCameras = 6;

std::string wpafbName(uint32_t frame, int camera) {
  char name[64];
  std::snprintf(name, sizeof(name), "20091021203308-01%06u-%02d-VIS.raw", frame,
                camera);
  return name;
}

// A camera image with structure in both directions, distinct per camera.
cv::Mat cameraImage(int camera) {
  cv::Mat image(kRows, kCols, CV_8UC1);
  for (int r = 0; r < kRows; r++) {
    uint8_t* row = image.ptr<uint8_t>(r);
    for (int c = 0; c < kCols; c++)
      row[c] = static_cast<uint8_t>((r * 3 + c * 5 + camera * 40) % 251 + 1);
  }
  return image;
}

std::string pgmBytes(const cv::Mat& image) {
  std::string bytes = "P5\n" + std::to_string(image.cols) + " " +
                      std::to_string(image.rows) + "\n255\n";
  for (int r = 0; r < image.rows; r++)
    bytes.append(image.ptr<char>(r), image.cols);
  return bytes;
}

// A dataset of one frame whose cameras are translated by whole pixels, and
// the renderer's run directory.
class RenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = dir_.file("data");
    out_ = dir_.file("out");
    mkdir(data_.c_str(), 0755);
    mkdir(out_.c_str(), 0755);
    for (int i = 0; i < kCameras; i++) images_.push_back(cameraImage(i));
  }

  // Writes the frame's raw files (camera `skip` left out) and the pose file
  // with camera i at world offset offsets[i] and the given adjustments.
  void writeDataset(const std::vector<cv::Point>& offsets,
                    const std::vector<std::vector<std::string>>& adjustments,
                    uint32_t frame = 0, int skip = -1) {
    CameraMatrix matrix(kCameras);
    for (int i = 0; i < kCameras; i++) {
      const double a[6] = {1, 0, double(offsets[i].x),
                           0, 1, double(offsets[i].y)};
      matrix.setWarp(i, std::make_unique<Affine>(a));
      for (const std::string& op : adjustments[i])
        matrix.getLayout()->addAdjustment(i,
                                          matrix.getLayout()->opFromString(op));
      if (i == skip) continue;
      std::ofstream raw(data_ + "/" + wpafbName(frame, i), std::ios::binary);
      raw.write(reinterpret_cast<const char*>(stored(i, adjustments[i]).data),
                kRows * kCols);
    }
    matrix.saveXML(pose());
  }

  // The stored (raw) image that the adjustments turn into images_[i].
  cv::Mat stored(int i, const std::vector<std::string>& ops) {
    cv::Mat image = images_[i].clone();
    for (auto it = ops.rbegin(); it != ops.rend(); ++it) {
      if (*it == "hflip") cv::flip(image, image, 1);
      if (*it == "rot90cw") image = rotateImageCCW(image);
      if (*it == "rot90ccw") image = rotateImageCW(image);
    }
    return image;
  }

  std::string pose() const { return dir_.file("pose.xml"); }
  testing::CommandResult render(const std::string& frame,
                                std::vector<std::string> extra = {}) {
    extra.insert(extra.end(), {"-frame", frame, "-pose", pose(), data_});
    return runRender(extra, out_);
  }

  TempDir dir_;
  std::string data_, out_;
  std::vector<cv::Mat> images_;
};

const std::vector<std::vector<std::string>> kNoAdjustments(kCameras);

TEST_F(RenderTest, IntegerTranslationsCopyPixelsExactly) {
  // Offsets reach into negative coordinates, which moves the canvas origin.
  std::vector<cv::Point> offsets = {{0, 0}, {-7, 3},  {11, -5},
                                    {4, 9}, {-2, -8}, {13, 6}};
  writeDataset(offsets, kNoAdjustments);
  auto result = render("0");
  ASSERT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(result.out, "Frame 0...\n    Warping...\n");

  // Expected: each camera pasted at its offset, later cameras on top.
  cv::Rect canvas(-7, -8, kCols + 13 + 7, kRows + 9 + 8);
  cv::Mat expected = cv::Mat::zeros(canvas.size(), CV_8UC1);
  for (int i = 0; i < kCameras; i++)
    images_[i].copyTo(expected(cv::Rect(
        offsets[i].x - canvas.x, offsets[i].y - canvas.y, kCols, kRows)));
  EXPECT_TRUE(readFile(out_ + "/000000.pgm") == pgmBytes(expected));
}

TEST_F(RenderTest, FixlightAndBlendPrintTheirProgressInOrder) {
  // Shifted by 200 pixels each, so that every camera has seams to blend.
  std::vector<cv::Point> offsets(kCameras, cv::Point(0, 0));
  for (int i = 0; i < kCameras; i++) offsets[i] = {i * 200, 0};
  writeDataset(offsets, kNoAdjustments);
  auto result = render("0", {"-blend", "-fixlight"});
  ASSERT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(result.out, "Frame 0...\n    Fixing lighting...\n    Warping...\n");
  EXPECT_TRUE(testing::fileExists(out_ + "/000000.pgm"));
}

TEST_F(RenderTest, AdjustmentsTurnStoredImagesBack) {
  std::vector<std::vector<std::string>> adjustments(kCameras);
  adjustments[4] = {"rot90cw", "hflip"};
  adjustments[5] = {"hflip", "rot90ccw", "rot90ccw"};
  // Camera 4, turned upright, is kRows wide and kCols high.
  images_[4] = cameraImage(4)(cv::Rect(0, 0, kRows, kRows));
  cv::vconcat(images_[4], cameraImage(4)(cv::Rect(0, 0, kRows, kCols - kRows)),
              images_[4]);
  std::vector<cv::Point> offsets(kCameras, cv::Point(0, 0));
  offsets[5] = {kCols, 0};
  writeDataset(offsets, adjustments, 12);
  auto result = render("12");
  ASSERT_EQ(result.status, 0) << result.out;

  cv::Mat expected = cv::Mat::zeros(kCols, 2 * kCols, CV_8UC1);
  images_[3].copyTo(expected(cv::Rect(0, 0, kCols, kRows)));
  images_[4].copyTo(expected(cv::Rect(0, 0, kRows, kCols)));
  images_[5].copyTo(expected(cv::Rect(kCols, 0, kCols, kRows)));
  EXPECT_TRUE(readFile(out_ + "/000012.pgm") == pgmBytes(expected));
}

TEST_F(RenderTest, MissingCameraFileLeavesItsAreaToOthers) {
  std::vector<cv::Point> offsets(kCameras, cv::Point(0, 0));
  offsets[5] = {100, 5};
  writeDataset(offsets, kNoAdjustments, 0, /*skip=*/5);
  auto result = render("0");
  ASSERT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(result.out, "Frame 0...\n    Warping...\n");
  // Camera 5 is empty: its outline shrinks to the 2 x 2 pixels around its
  // origin (99..100, 4..5), inside the canvas; camera 4 shows everywhere.
  EXPECT_TRUE(readFile(out_ + "/000000.pgm") == pgmBytes(images_[4]));
}

TEST_F(RenderTest, FramePastTheLastRendersEmptyCameras) {
  writeDataset(std::vector<cv::Point>(kCameras, cv::Point(0, 0)),
               kNoAdjustments);
  auto result = render("3");
  ASSERT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(result.out, "Frame 3...\n    Warping...\n");
  // Every camera is empty: the canvas is the 2 x 2 bounds of empty outlines.
  EXPECT_EQ(readFile(out_ + "/000003.pgm"),
            std::string("P5\n2 2\n255\n") + std::string(4, '\0'));
}

TEST_F(RenderTest, RunErrors) {
  writeDataset(std::vector<cv::Point>(kCameras, cv::Point(0, 0)),
               kNoAdjustments, 5);
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"-frame", "4", "-pose", pose(), data_},
       "***main(): The requested frame is less than the smallest possible "
       "frame number in the dataset.\n"},
      {{"-frame", "5", "-pose", pose(), dir_.file("nothing")},
       "***tav::MVideo::openOrDie(): Cannot read video '" +
           dir_.file("nothing") + "'.\n"},
  };
  for (const Case& c : cases) {
    auto result = runRender(c.args, out_);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, c.out);
  }

  // A pose file for five cameras.
  CameraMatrix five(5);
  for (int i = 0; i < 5; i++) five.setWarp(i, std::make_unique<Affine>());
  five.saveXML(dir_.file("five.xml"));
  auto result =
      runRender({"-frame", "5", "-pose", dir_.file("five.xml"), data_}, out_);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out,
            "***main(): The camera count in the pose file does not agree with "
            "the camera count in the dataset.\n");
  EXPECT_FALSE(testing::fileExists(out_ + "/000005.pgm"));
}

TEST_F(RenderTest, UnwritableOutputFailsAndLeavesNoFile) {
  writeDataset(std::vector<cv::Point>(kCameras, cv::Point(0, 0)),
               kNoAdjustments);
  // A directory stands where the mosaic should go.
  mkdir((out_ + "/000000.pgm").c_str(), 0755);
  auto result = render("0");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out,
            "Frame 0...\n    Warping...\n***main(): Cannot write the mosaic to "
            "'000000.pgm': Is a directory.\n");
  // Only the directory remains: no temporary file is left behind.
  int entries = 0;
  for (auto& e : std::filesystem::directory_iterator(out_)) {
    (void)e;
    entries++;
  }
  EXPECT_EQ(entries, 1);
}

}  // namespace
}  // namespace tav
