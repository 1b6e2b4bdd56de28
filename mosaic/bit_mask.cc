#include "mosaic/bit_mask.h"

#include <cstring>

#include "sys/huge_page_allocator.h"
#include "sys/page_rows.h"
#include "sys/report.h"

namespace tav {

namespace {

// Eight pixels, 0 or 255, of every byte of bits.
struct ByteSpread {
  uint64_t pixels[256];
  ByteSpread() {
    for (int b = 0; b < 256; b++) {
      uint64_t v = 0;
      for (int i = 0; i < 8; i++)
        if ((b >> i) & 1) v |= uint64_t{0xFF} << (8 * i);
      pixels[b] = v;
    }
  }
};

const ByteSpread kSpread;

// Bit i of the result set when byte i of v (little-endian) is not zero.
inline uint8_t nonZeroBits(uint64_t v) {
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
  // The high bit of every byte: set when the byte is not zero.
  const uint64_t high = (((v & kLow7) + kLow7) | v) & ~kLow7;
  // Gathers the eight high bits into the top byte, byte i's bit to bit
  // 56 + i: the products of the spread bits do not collide or carry.
  return static_cast<uint8_t>(((high >> 7) * 0x0102040810204080ULL) >> 56);
}

// Sets pixel x of a row of bits.
inline void setPixel(uint8_t* bits, int x) {
  bits[x / 8] |= static_cast<uint8_t>(1 << (x % 8));
}

// Pixel x of a row of bits as 255 or 0.
inline uint8_t pixelOf(const uint8_t* bits, int x) {
  return ((bits[x / 8] >> (x % 8)) & 1) ? 255 : 0;
}

}  // namespace

BitMask::BitMask(int rows, int cols) : rows_(rows), cols_(cols) {
  if (rows < 0 || cols < 0)
    preconditionFailed("tav::BitMask::BitMask", "negative size");
  const int bytes = (cols + 7) / 8;
  if (rows > 0 && bytes > 0)
    bits_ = HugePageAllocator::zeros(rows, bytes, CV_8UC1);
}

bool BitMask::holds(const cv::Rect& rect) const {
  return rect.x >= 0 && rect.y >= 0 && rect.width >= 0 && rect.height >= 0 &&
         rect.x <= cols_ - rect.width && rect.y <= rows_ - rect.height;
}

void BitMask::setWhere(const cv::Mat& mask, cv::Point corner) {
  if (mask.type() != CV_8UC1 ||
      !holds(cv::Rect(corner.x, corner.y, mask.cols, mask.rows)))
    preconditionFailed("tav::BitMask::setWhere",
                       "the mask must be CV_8UC1 and lie inside");
  if (mask.empty()) return;
  const int rows = mask.rows, cols = mask.cols, x0 = corner.x;
  const bool parallel = static_cast<long long>(rows) * cols >= (1 << 16);
  const int chunk = hugePageRows(bits_);
#pragma omp parallel for schedule(dynamic, chunk) if (parallel)
  for (int r = 0; r < rows; r++) {
    const uint8_t* m = mask.ptr<uint8_t>(r);
    uint8_t* out = bits_.ptr<uint8_t>(r + corner.y);
    int c = 0;
    // Up to the first whole byte of bits, pixel by pixel.
    for (; c < cols && (x0 + c) % 8 != 0; c++)
      if (m[c] != 0) setPixel(out, x0 + c);
    for (; c + 8 <= cols; c += 8) {
      uint64_t v;
      std::memcpy(&v, m + c, 8);
      out[(x0 + c) / 8] |= nonZeroBits(v);
    }
    for (; c < cols; c++)
      if (m[c] != 0) setPixel(out, x0 + c);
  }
}

void BitMask::readRow(int y, int x, int n, uint8_t* out) const {
  const uint8_t* bits = bits_.ptr<uint8_t>(y);
  int i = 0;
  for (; i < n && (x + i) % 8 != 0; i++) out[i] = pixelOf(bits, x + i);
  for (; i + 8 <= n; i += 8)
    std::memcpy(out + i, &kSpread.pixels[bits[(x + i) / 8]], 8);
  for (; i < n; i++) out[i] = pixelOf(bits, x + i);
}

cv::Mat BitMask::read(const cv::Rect& rect) const {
  if (!holds(rect))
    preconditionFailed("tav::BitMask::read", "the rectangle lies outside");
  cv::Mat out(rect.height, rect.width, CV_8UC1);
  // In chunks of about a huge page of rows across the threads: the rows of
  // a large `out` are fresh pages.
  const int rows = rect.height;
  const bool parallel = static_cast<long long>(rows) * rect.width >= (1 << 16);
  const int chunk = hugePageRows(out);
#pragma omp parallel for schedule(dynamic, chunk) if (parallel)
  for (int r = 0; r < rows; r++)
    readRow(rect.y + r, rect.x, rect.width, out.ptr<uint8_t>(r));
  return out;
}

}  // namespace tav
