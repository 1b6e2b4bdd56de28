// BitMask against a byte mask: setWhere ORs masks in at any corner, read and
// readRow give 255 / 0 over any span; out-of-bounds rectangles are refused.
#include "mosaic/bit_mask.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <stdexcept>
#include <vector>

namespace tav {
namespace {

// A CV_8UC1 mask of values from {0, 1, 127, 128, 255}, mostly 0 or 255 in
// runs, so that whole bytes of bits come out all clear, all set and mixed.
cv::Mat randomMask(cv::RNG& rng, int rows, int cols) {
  static const uint8_t kValues[] = {0, 1, 127, 128, 255};
  cv::Mat m(rows, cols, CV_8UC1);
  for (int r = 0; r < rows; r++) {
    uint8_t v = 0;
    for (int c = 0; c < cols; c++) {
      if (rng.uniform(0, 6) == 0) v = kValues[rng.uniform(0, 5)];
      m.at<uint8_t>(r, c) = v;
    }
  }
  return m;
}

struct SetCase {
  int rows, cols;          // of the bit mask
  cv::Rect first, second;  // masks set in turn
};

class BitMaskTest : public ::testing::TestWithParam<SetCase> {};

TEST_P(BitMaskTest, AgreesWithAByteMask) {
  const SetCase& c = GetParam();
  cv::RNG rng(c.rows * 131 + c.cols);
  BitMask bits(c.rows, c.cols);
  cv::Mat bytes = cv::Mat::zeros(c.rows, c.cols, CV_8UC1);
  for (const cv::Rect& at : {c.first, c.second}) {
    // A view, so that the mask's rows are not contiguous.
    const cv::Mat padded = randomMask(rng, at.height + 2, at.width + 3);
    const cv::Mat mask = padded(cv::Rect(1, 1, at.width, at.height));
    bits.setWhere(mask, at.tl());
    cv::Mat set = mask != 0;
    cv::bitwise_or(bytes(at), set, bytes(at));
  }
  EXPECT_EQ(
      cv::countNonZero(bits.read(cv::Rect(0, 0, c.cols, c.rows)) != bytes), 0);
  // Windows and spans starting and ending at every phase of a byte.
  for (int trial = 0; trial < 40; trial++) {
    const int x = rng.uniform(0, c.cols), y = rng.uniform(0, c.rows);
    const int w = rng.uniform(0, c.cols - x + 1);
    const int h = rng.uniform(0, c.rows - y + 1);
    const cv::Rect window(x, y, w, h);
    const cv::Mat got = bits.read(window);
    ASSERT_EQ(got.size(), window.size());
    if (!window.empty()) {
      EXPECT_EQ(cv::countNonZero(got != bytes(window)), 0) << window;
    }
    std::vector<uint8_t> row(static_cast<size_t>(w) + 1, 7);
    bits.readRow(y, x, w, row.data());
    for (int i = 0; i < w; i++) ASSERT_EQ(row[i], bytes.at<uint8_t>(y, x + i));
    EXPECT_EQ(row[w], 7) << "readRow wrote past its span";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, BitMaskTest,
    ::testing::Values(
        // Columns a multiple of 8 or not; corners at every bit phase.
        SetCase{1, 1, cv::Rect(0, 0, 1, 1), cv::Rect(0, 0, 1, 1)},
        SetCase{5, 8, cv::Rect(0, 0, 8, 5), cv::Rect(3, 1, 5, 3)},
        SetCase{9, 13, cv::Rect(1, 2, 11, 6), cv::Rect(5, 0, 8, 9)},
        SetCase{40, 203, cv::Rect(7, 3, 190, 30), cv::Rect(100, 20, 103, 20)},
        SetCase{31, 64, cv::Rect(9, 0, 17, 31), cv::Rect(0, 10, 64, 1)},
        // Large enough for the threads.
        SetCase{400, 1003, cv::Rect(3, 5, 997, 390),
                cv::Rect(501, 100, 502, 300)}));

TEST(BitMaskBounds, RectanglesOutsideAreRefused) {
  BitMask bits(10, 20);
  const cv::Mat mask(3, 4, CV_8UC1, cv::Scalar(255));
  for (const cv::Point corner :
       {cv::Point(-1, 0), cv::Point(0, -1), cv::Point(17, 0), cv::Point(0, 8)})
    EXPECT_THROW(bits.setWhere(mask, corner), std::invalid_argument) << corner;
  EXPECT_THROW(bits.setWhere(cv::Mat(3, 4, CV_16UC1), cv::Point(0, 0)),
               std::invalid_argument);
  for (const cv::Rect& r : {cv::Rect(-1, 0, 2, 2), cv::Rect(19, 0, 2, 1),
                            cv::Rect(0, 9, 1, 2), cv::Rect(0, 0, -1, 1)})
    EXPECT_THROW(bits.read(r), std::invalid_argument) << r;
  // Nothing was set by the refused calls.
  EXPECT_EQ(cv::countNonZero(bits.read(cv::Rect(0, 0, 20, 10))), 0);
}

}  // namespace
}  // namespace tav
