/*
 * Computes an OpenMP chunk size of about one huge page of rows, and zeroes images in such chunks
 * so that zeroing fresh pages is spread across threads.
 */
#include "sys/page_rows.h"

#include <omp.h>

#include <cstring>

#include "sys/huge_page_allocator.h"

namespace tav {

namespace {

// Below this many bytes a clear stays on the calling thread.
constexpr size_t kMinParallelBytes = size_t(1) << 20;

}  // namespace

int hugePageRows(const cv::Mat& image) {
  // A single-row image, or a step of 0, has no stride to divide by.
  const size_t step = image.rows > 1 ? image.step[0] : 0;
  if (step == 0) return 1;
  const size_t rows = HugePageAllocator::kHugePage / step;
  if (rows < 1) return 1;
  return rows > static_cast<size_t>(image.rows) ? image.rows
                                                : static_cast<int>(rows);
}

void zeroRows(cv::Mat& image) {
  if (image.empty()) return;
  if (image.dims > 2) {
    image.setTo(cv::Scalar::all(0));
    return;
  }
  const int rows = image.rows;
  const size_t rowBytes = static_cast<size_t>(image.cols) * image.elemSize();
  const bool parallel =
      rowBytes * static_cast<size_t>(rows) >= kMinParallelBytes &&
      !omp_in_parallel();
  const int chunk = hugePageRows(image);
#pragma omp parallel for schedule(dynamic, chunk) if (parallel)
  // Rows are cleared one by one because a view's step can exceed rowBytes, so its rows are not
  // contiguous.
  for (int r = 0; r < rows; r++) std::memset(image.ptr(r), 0, rowBytes);
}

}  // namespace tav
