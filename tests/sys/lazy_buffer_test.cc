// LazyBuffer: zero until written; clear() zeroes exactly its range, whole
// pages and the partial pages at either end alike, and nothing beyond it;
// touchedPages tells the pages that may hold data from those that read as
// zero untouched.
#include "sys/lazy_buffer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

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

TEST(LazyBufferTest, TouchedPagesFlagWhatMayHoldData) {
  const size_t page = LazyBuffer::pageSize();
  LazyBuffer buffer;
  buffer.reset(8 * page + 100);
  buffer.data()[2 * page + 5] = 1;                      // written
  buffer.data()[5 * page] = 0;                          // written, still zero
  volatile uint8_t read = buffer.data()[6 * page + 1];  // only read
  (void)read;
  buffer.data()[7 * page + 9] = 3;
  buffer.clear(7 * page, 8 * page);  // handed back: untouched again

  // Whole buffer, then a range from the middle of page 2 to inside page 6;
  // either the system tells the pages apart or every flag is 1.
  struct Case {
    size_t begin, end;
    std::vector<uint8_t> touched;
  } cases[] = {
      {0, buffer.size() + page, {0, 0, 1, 0, 0, 1, 1, 0, 0}},
      {2 * page + 7, 6 * page + 2, {1, 0, 0, 1, 1}},
      {3 * page, 3 * page, {}},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> flags = buffer.touchedPages(c.begin, c.end);
    const std::vector<uint8_t> all(c.touched.size(), 1);
    EXPECT_TRUE(flags == c.touched || flags == all)
        << "range " << c.begin << " .. " << c.end;
  }
  // Where the page map can be read it tells them apart: the search for a
  // warp's bytes depends on that for its speed (not its result).
  if (access("/proc/self/pagemap", R_OK) == 0) {
    EXPECT_EQ(buffer.touchedPages(0, page), std::vector<uint8_t>{0});
  }
}

}  // namespace
}  // namespace tav
