// zeroRows clears exactly the pixels of an image or view, in one thread or
// several; hugePageRows gives chunks of about 2 MB of rows.
#include "sys/page_rows.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

namespace tav {
namespace {

struct ZeroCase {
  const char* name;
  int rows, cols, type;  // of the whole image
  cv::Rect view;         // cleared; empty: the whole image
};

class ZeroRowsTest : public ::testing::TestWithParam<ZeroCase> {};

TEST_P(ZeroRowsTest, ClearsTheViewAndNothingElse) {
  const ZeroCase& c = GetParam();
  cv::Mat whole(c.rows, c.cols, c.type);
  cv::randu(whole, cv::Scalar::all(1), cv::Scalar::all(100));
  const cv::Mat before = whole.clone();
  const cv::Rect view =
      c.view.empty() ? cv::Rect(0, 0, c.cols, c.rows) : c.view;
  cv::Mat part = whole(view);
  zeroRows(part);

  cv::Mat expected = before.clone();
  expected(view).setTo(cv::Scalar::all(0));
  cv::Mat differ;
  cv::compare(whole.reshape(1), expected.reshape(1), differ, cv::CMP_NE);
  EXPECT_EQ(cv::countNonZero(differ), 0) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Images, ZeroRowsTest,
    ::testing::Values(
        ZeroCase{"small whole", 7, 5, CV_8UC1, cv::Rect()},
        ZeroCase{"small view", 9, 11, CV_16UC3, cv::Rect(2, 3, 5, 4)},
        // Large enough for the threads; views keep the columns beside them.
        ZeroCase{"large whole", 1500, 2100, CV_8UC1, cv::Rect()},
        ZeroCase{"large view", 1500, 2100, CV_8UC1,
                 cv::Rect(333, 17, 1501, 1400)},
        ZeroCase{"large float view", 900, 800, CV_32FC2,
                 cv::Rect(1, 450, 798, 449)},
        ZeroCase{"one column", 4000, 300, CV_64FC1, cv::Rect(299, 0, 1, 4000)}),
    [](const ::testing::TestParamInfo<ZeroCase>& info) {
      std::string name = info.param.name;
      for (char& ch : name)
        if (ch == ' ') ch = '_';
      return name;
    });

TEST(HugePageRowsTest, CoversAboutOneHugePage) {
  // 2 MB of 8000-byte rows: 262 rows; views count the whole image's rows.
  cv::Mat wide(1000, 8000, CV_8UC1);
  EXPECT_EQ(hugePageRows(wide), 262);
  EXPECT_EQ(hugePageRows(wide(cv::Rect(10, 10, 20, 500))), 262);
  // Never more rows than the image has, never fewer than one.
  EXPECT_EQ(hugePageRows(cv::Mat(5, 100, CV_8UC1)), 5);
  EXPECT_EQ(hugePageRows(cv::Mat(3, 1 << 20, CV_32FC1)), 1);
  EXPECT_EQ(hugePageRows(cv::Mat()), 1);
}

}  // namespace
}  // namespace tav
