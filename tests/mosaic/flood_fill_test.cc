// floodFill4 against the image library's flood fill (zero differences,
// 4-connectivity) on random masks, thin mazes and views.
#include "mosaic/flood_fill.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <stdexcept>

namespace tav {
namespace {

// Blobs of 0 and 255 (thresholded smoothed noise), with a few pixels of
// other values: regions of every shape, touching the borders or not.
cv::Mat blobs(cv::RNG& rng, int rows, int cols, double blur) {
  cv::Mat noise(rows, cols, CV_32F);
  rng.fill(noise, cv::RNG::UNIFORM, 0.0, 1.0);
  if (blur > 0) cv::GaussianBlur(noise, noise, cv::Size(0, 0), blur);
  cv::Mat mask;
  cv::compare(noise, cv::mean(noise)[0], mask, cv::CMP_GT);
  for (int k = 0; k < rows * cols / 50; k++)
    mask.at<uint8_t>(rng.uniform(0, rows), rng.uniform(0, cols)) = 7;
  return mask;
}

// A serpentine corridor of 255 one pixel wide in 0: one region that winds
// through every other row.
cv::Mat serpentine(int rows, int cols) {
  cv::Mat mask(rows, cols, CV_8UC1, cv::Scalar(0));
  for (int r = 0; r < rows; r += 2) {
    mask.row(r).setTo(255);
    if (r + 1 < rows)
      mask.at<uint8_t>(r + 1, (r / 2) % 2 == 0 ? cols - 1 : 0) = 255;
  }
  return mask;
}

void expectSameAsLibrary(const cv::Mat& mask, cv::Point seed, uint8_t value,
                         const std::string& what) {
  cv::Mat ours = mask.clone();
  cv::Mat theirs = mask.clone();
  floodFill4(ours, seed, value);
  cv::floodFill(theirs, seed, cv::Scalar(value), nullptr, cv::Scalar(0),
                cv::Scalar(0), 4);
  EXPECT_EQ(cv::norm(ours, theirs, cv::NORM_INF), 0)
      << what << " seed (" << seed.x << ", " << seed.y << ")";
}

TEST(FloodFill4Test, FillsWhatTheLibraryFills) {
  struct Case {
    int rows, cols;
    double blur;
  };
  const Case cases[] = {{1, 1, 0},     {1, 37, 0},    {41, 1, 0},   {17, 23, 0},
                        {64, 64, 1.5}, {120, 333, 4}, {300, 200, 8}};
  cv::RNG rng(7);
  for (const Case& c : cases) {
    const cv::Mat mask = blobs(rng, c.rows, c.cols, c.blur);
    const std::string what =
        std::to_string(c.rows) + " x " + std::to_string(c.cols);
    // Corners, then random seeds; new values 0 and 255, so that seeds on
    // pixels already holding the value are among them.
    expectSameAsLibrary(mask, cv::Point(0, 0), 0, what);
    expectSameAsLibrary(mask, cv::Point(c.cols - 1, c.rows - 1), 255, what);
    for (int k = 0; k < 12; k++) {
      const cv::Point seed(rng.uniform(0, c.cols), rng.uniform(0, c.rows));
      expectSameAsLibrary(mask, seed, k % 2 == 0 ? 0 : 255, what);
    }
  }
  const cv::Mat maze = serpentine(201, 64);
  expectSameAsLibrary(maze, cv::Point(5, 0), 0, "serpentine");
  expectSameAsLibrary(maze, cv::Point(30, 200), 0, "serpentine");
  expectSameAsLibrary(maze, cv::Point(30, 1), 128, "serpentine, the walls");
}

TEST(FloodFill4Test, StaysInsideAViewAndItsImage) {
  cv::RNG rng(3);
  cv::Mat whole(90, 110, CV_8UC1, cv::Scalar(255));
  const cv::Rect inner(10, 20, 70, 50);
  blobs(rng, inner.height, inner.width, 2).copyTo(whole(inner));
  const cv::Mat before = whole.clone();
  cv::Mat view = whole(inner);
  const cv::Point seed(35, 25);
  cv::Mat expected = before(inner).clone();
  cv::floodFill(expected, seed, cv::Scalar(0), nullptr, cv::Scalar(0),
                cv::Scalar(0), 4);
  floodFill4(view, seed, 0);
  EXPECT_EQ(cv::norm(whole(inner), expected, cv::NORM_INF), 0);
  cv::Mat outside = whole != before;
  outside(inner).setTo(0);
  EXPECT_EQ(cv::countNonZero(outside), 0);

  for (const cv::Point far :
       {cv::Point(-1, 0), cv::Point(0, -1), cv::Point(inner.width, 0),
        cv::Point(0, inner.height)}) {
    cv::Mat copy = view.clone();
    floodFill4(copy, far, 0);
    EXPECT_EQ(cv::norm(copy, view, cv::NORM_INF), 0);
  }
  cv::Mat wide(4, 4, CV_16UC1, cv::Scalar(0));
  EXPECT_THROW(floodFill4(wide, cv::Point(0, 0), 1), std::invalid_argument);
}

}  // namespace
}  // namespace tav
