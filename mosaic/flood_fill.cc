#include "mosaic/flood_fill.h"

#include <cstring>
#include <vector>

#include "sys/report.h"

namespace tav {

namespace {

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighs = 0x8080808080808080ull;

uint64_t load8(const uint8_t* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof(w));
  return w;
}

// The first x in [x, end) with (row[x] == v) != equal, or end: skips a run of
// pixels that hold v (equal) or that do not (!equal), eight at a time.
int skipRun(const uint8_t* row, int x, int end, uint8_t v, bool equal) {
  const uint64_t pattern = kOnes * v;
  for (; end - x >= 8; x += 8) {
    const uint64_t d = load8(row + x) ^ pattern;  // zero bytes hold v
    const bool allV = d == 0;
    const bool noV = ((d - kOnes) & ~d & kHighs) == 0;
    if (equal ? !allV : !noV) break;
  }
  while (x < end && (row[x] == v) == equal) x++;
  return x;
}

}  // namespace

void floodFill4(cv::Mat& image, cv::Point seed, uint8_t value) {
  if (image.type() != CV_8UC1)
    preconditionFailed("tav::floodFill4", "the image is not CV_8UC1");
  const int rows = image.rows, cols = image.cols;
  if (seed.x < 0 || seed.y < 0 || seed.x >= cols || seed.y >= rows) return;
  const uint8_t target = image.ptr<uint8_t>(seed.y)[seed.x];
  if (target == value) return;
  // Scanline fill: a popped point grows into the whole run of target pixels
  // around it, which is set; every run of target pixels touching it in the
  // rows above and below is pushed by its first pixel. Runs already set hold
  // `value`, so nothing is filled twice.
  std::vector<cv::Point> stack;
  stack.push_back(seed);
  while (!stack.empty()) {
    const cv::Point p = stack.back();
    stack.pop_back();
    uint8_t* row = image.ptr<uint8_t>(p.y);
    if (row[p.x] != target) continue;
    int left = p.x;
    while (left > 0 && row[left - 1] == target) left--;
    const int end = skipRun(row, p.x, cols, target, true);  // past the run
    std::memset(row + left, value, static_cast<size_t>(end - left));
    for (const int y : {p.y - 1, p.y + 1}) {
      if (y < 0 || y >= rows) continue;
      const uint8_t* next = image.ptr<uint8_t>(y);
      for (int x = left;;) {
        x = skipRun(next, x, end, target, false);
        if (x == end) break;
        stack.push_back(cv::Point(x, y));
        x = skipRun(next, x, end, target, true);
      }
    }
  }
}

}  // namespace tav
