// HugePageAllocator: large images on fresh, zeroed, huge-page-aligned blocks
// that behave as any cv::Mat (copies, views, release); small images and
// images over user data left to the standard allocator.
#include "sys/huge_page_allocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace tav {
namespace {

TEST(HugePageAllocatorTest, LargeImagesAreAlignedZeroedAndUsable) {
  HugePageAllocator allocator;
  for (const cv::Size size : {cv::Size(2048, 1024), cv::Size(4873, 3249)}) {
    cv::Mat image;
    image.allocator = &allocator;
    image.create(size, CV_8UC1);
    ASSERT_EQ(image.u->currAllocator, &allocator);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(image.data) % HugePageAllocator::kHugePage, 0u);
    EXPECT_EQ(image.step[0], static_cast<size_t>(size.width));
    EXPECT_EQ(cv::countNonZero(image), 0);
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

}  // namespace
}  // namespace tav
