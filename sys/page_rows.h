// Row loops over large images whose pages may be touched for the first time.
//
// The kernel zeroes a fresh page (a whole 2 MB block for the huge-page
// allocator's images) in the thread that first touches it, and on these
// machines that costs more than the loop's own work. A row loop that gives
// each thread one contiguous block of rows leaves all of it to one thread
// when the fresh pages lie in one part of the image, such as the part of a
// canvas that no camera has written yet. Handing out chunks of about one
// huge page of rows in turn (schedule(dynamic, hugePageRows(image))) spreads
// it. Both functions may be called from any thread.
#ifndef TAV_SYS_PAGE_ROWS_H_
#define TAV_SYS_PAGE_ROWS_H_

#include <opencv2/core.hpp>

namespace tav {

// Rows of `image` that span about one huge page: at least 1.
int hugePageRows(const cv::Mat& image);

// Sets every element of `image` (any type, possibly a view) to 0, in
// chunks of hugePageRows rows across the OpenMP threads when the image is
// large and no parallel region is active.
void zeroRows(cv::Mat& image);

}  // namespace tav

#endif  // TAV_SYS_PAGE_ROWS_H_
