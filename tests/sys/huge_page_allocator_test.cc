// HugePageAllocator: large images on huge-page-aligned blocks that behave as
// any cv::Mat (copies, views, release), released blocks reused for images of
// about their size; small images and images over user data left to the
// standard allocator.
#include "sys/huge_page_allocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace tav {
namespace {

TEST(HugePageAllocatorTest, LargeImagesAreAlignedAndUsable) {
  HugePageAllocator allocator;
  for (const cv::Size size : {cv::Size(2048, 1024), cv::Size(4873, 3249)}) {
    cv::Mat image;
    image.allocator = &allocator;
    image.create(size, CV_8UC1);
    ASSERT_EQ(image.u->currAllocator, &allocator);
    EXPECT_EQ(
        reinterpret_cast<uintptr_t>(image.data) % HugePageAllocator::kHugePage,
        0u);
    EXPECT_EQ(image.step[0], static_cast<size_t>(size.width));
    image.setTo(7);
    image(cv::Rect(size.width - 3, size.height - 2, 3, 2)).setTo(9);
    cv::Mat copy = image.clone();
    EXPECT_EQ(cv::sum(copy)[0], 7.0 * size.area() + 2.0 * 6);
    image.release();  // the block is unmapped; the copy stays
    EXPECT_EQ(copy.at<uint8_t>(size.height - 1, size.width - 1), 9);
  }
  cv::Mat wide;
  wide.allocator = &allocator;
  wide.create(1024, 1024, CV_32FC3);  // 12 MB, three channels
  EXPECT_EQ(wide.step[0], 1024u * 12u);
  EXPECT_EQ(wide.step[1], 12u);
}

TEST(HugePageAllocatorTest, ReleasedBlocksServeImagesOfAboutTheirSize) {
  HugePageAllocator allocator;
  auto make = [&](int rows) {
    cv::Mat image;
    image.allocator = &allocator;
    image.create(rows, 4096, CV_8UC1);
    image.setTo(static_cast<double>(rows % 200));
    return image;
  };
  cv::Mat first = make(2048);  // 8 MB
  const uchar* block = first.data;
  first.release();
  cv::Mat same = make(2000);  // a little smaller: the same block
  EXPECT_EQ(same.data, block);
  same.release();
  cv::Mat small = make(1024);  // half: a block of its own
  EXPECT_EQ(small.at<uint8_t>(1023, 4095), 1024 % 200);
  cv::Mat other = make(2048);  // the kept block went back to the system
  EXPECT_EQ(other.at<uint8_t>(2047, 4095), 2048 % 200);
}

TEST(HugePageAllocatorTest, SmallImagesAndUserDataGoElsewhere) {
  HugePageAllocator allocator;
  cv::Mat small;
  small.allocator = &allocator;
  small.create(100, 100, CV_8UC1);
  EXPECT_NE(small.u->currAllocator, &allocator);
  std::vector<uint8_t> pixels(4096 * 1024, 3);
  cv::Mat over(1024, 4096, CV_8UC1, pixels.data());
  EXPECT_EQ(over.data, pixels.data());
}

TEST(HugePageAllocatorTest, ZerosAreZeroOnFreshAndReusedBlocks) {
  cv::MatAllocator* const previous = cv::Mat::getDefaultAllocator();
  HugePageAllocator::install();
  for (int round = 0; round < 3; round++) {
    // 3 MB: a fresh mapping first, then the block released dirty below.
    cv::Mat image = HugePageAllocator::zeros(1536, 2048, CV_8UC1);
    EXPECT_EQ(cv::countNonZero(image), 0) << "round " << round;
    image.setTo(5);
  }
  const cv::Mat small = HugePageAllocator::zeros(8, 8, CV_16UC3);
  EXPECT_EQ(cv::norm(small, cv::NORM_INF), 0);
  cv::Mat::setDefaultAllocator(previous);
}

// Only whole huge pages inside the range, only of an image that alone holds
// continuous pixels from this allocator.
TEST(HugePageAllocatorTest, ReleasePagesTakesWholePagesOfASoleOwner) {
  HugePageAllocator allocator;
  constexpr size_t kPage = HugePageAllocator::kHugePage;
  const auto make = [&] {
    cv::Mat image;
    image.allocator = &allocator;
    image.create(3300, 2048, CV_8UC1);  // three huge pages and a part
    image.setTo(7);
    return image;
  };
  // Nonzero bytes in [begin, end) of the image's pixels.
  const auto nonZero = [](const cv::Mat& image, size_t begin, size_t end) {
    const cv::Mat flat(1, static_cast<int>(end - begin), CV_8UC1,
                       const_cast<uchar*>(image.data) + begin);
    return static_cast<size_t>(cv::countNonZero(flat));
  };

  cv::Mat image = make();
  const size_t total = image.total();
  HugePageAllocator::releasePages(image, 1, 2 * kPage + 5);
  EXPECT_EQ(nonZero(image, 0, kPage), kPage);
  EXPECT_EQ(nonZero(image, kPage, 2 * kPage), 0u);
  EXPECT_EQ(nonZero(image, 2 * kPage, total), total - 2 * kPage);
  HugePageAllocator::releasePages(image, 2 * kPage, total);  // to the end
  EXPECT_EQ(nonZero(image, 2 * kPage, 3 * kPage), 0u);
  EXPECT_EQ(nonZero(image, 3 * kPage, total), total - 3 * kPage);
  HugePageAllocator::releasePages(image, 5, 2);  // empty range
  EXPECT_EQ(nonZero(image, 0, kPage), kPage);

  cv::Mat shared = make();
  const cv::Mat other = shared;
  cv::Mat view = make()(cv::Rect(0, 0, 2000, 3000));
  std::vector<uint8_t> pixels(total, 7);
  cv::Mat user(3300, 2048, CV_8UC1, pixels.data());
  for (const cv::Mat* kept : {&shared, &view, &user}) {
    HugePageAllocator::releasePages(*kept, 0, total);
    EXPECT_EQ(cv::countNonZero(*kept), kept->rows * kept->cols);
  }
}

}  // namespace
}  // namespace tav
