// LazyBuffer: zero until written; clear() zeroes exactly its range, whole
// pages and the partial pages at either end alike, and nothing beyond it.
#include "sys/lazy_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace tav {
namespace {

TEST(LazyBufferTest, ClearZeroesExactlyItsRange) {
  const size_t page = LazyBuffer::pageSize();
  LazyBuffer buffer;
  buffer.reset(10 * page + 123);
  ASSERT_NE(buffer.data(), nullptr);
  EXPECT_EQ(buffer.size(), 10 * page + 123);
  for (size_t i = 0; i < buffer.size(); i += 97) EXPECT_EQ(buffer.data()[i], 0);

  struct Case {
    size_t begin, end;
  } cases[] = {
      {0, buffer.size()},                    // everything, partial last page
      {page / 2, 3 * page + 5},              // partial pages at both ends
      {2 * page, 4 * page},                  // whole pages only
      {page + 1, page + 9},                  // inside one page
      {9 * page + 7, buffer.size() + page},  // clipped at the end
      {5 * page, 5 * page},                  // empty
  };
  for (const Case& c : cases) {
    std::memset(buffer.data(), 0xA5, buffer.size());
    buffer.clear(c.begin, c.end);
    for (size_t i = 0; i < buffer.size(); i++) {
      const bool cleared = i >= c.begin && i < c.end;
      ASSERT_EQ(buffer.data()[i], cleared ? 0 : 0xA5)
          << "byte " << i << " of clear(" << c.begin << ", " << c.end << ")";
    }
  }
  buffer.reset(0);
  EXPECT_EQ(buffer.data(), nullptr);
  EXPECT_EQ(buffer.size(), 0u);
}

}  // namespace
}  // namespace tav
