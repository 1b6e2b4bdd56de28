// HugePageAllocator: a cv::MatAllocator that backs images of 2 MB and more
// with transparent huge pages.
//
// A mosaic canvas or a camera image is written once, soon after it is
// allocated; with 4 KB pages every first touch costs a page fault (and the
// kernel zeroes each page separately). Blocks from this allocator are
// 2 MB-aligned anonymous mappings marked with madvise(MADV_HUGEPAGE), so
// the kernel maps them in 2 MB pages where it can. A released block stays
// mapped for the next image of about its size (at most a quarter larger);
// the first allocation that finds none returns every kept block to the
// system first. Like any allocator's, a new image's pixels are undefined
// (a reused block holds its last image's pixels). Smaller images, and
// images over user data, go to OpenCV's standard allocator.
//
// Thread-safe (the kept blocks are guarded by a mutex). install() makes it the
// default allocator of every cv::Mat created afterwards; call it at the start
// of main, before any image exists.
#ifndef TAV_SYS_HUGE_PAGE_ALLOCATOR_H_
#define TAV_SYS_HUGE_PAGE_ALLOCATOR_H_

#include <opencv2/core.hpp>

namespace tav {

class HugePageAllocator : public cv::MatAllocator {
 public:
  // Images at least this large (in bytes) get huge pages.
  static constexpr size_t kHugePage = size_t(2) << 20;

  // Makes one process-wide instance the default cv::Mat allocator.
  static void install();

  // A new image of zeros from the default allocator. A block this allocator
  // maps afresh is zero already (the kernel zeroes pages as they are first
  // touched), so it is not written again; any other block is cleared.
  static cv::Mat zeros(int rows, int cols, int type);

  // Returns every kept block to the system. A process about to write a
  // large file calls it once its images are released: the page cache then
  // takes pages the process just used, which the host backs already, not
  // fresh ones.
  static void releaseKept();

  // Returns to the system the huge pages that lie wholly inside bytes
  // [begin, end) of the image's pixels; their pixels read as zero afterwards.
  // Does nothing unless the image is continuous, its pixels come from this
  // allocator and no other header shares them. For an image on its way out,
  // released as it is written.
  static void releasePages(const cv::Mat& image, size_t begin, size_t end);

  cv::UMatData* allocate(int dims, const int* sizes, int type, void* data0,
                         size_t* step, cv::AccessFlag flags,
                         cv::UMatUsageFlags usage) const override;
  bool allocate(cv::UMatData* data, cv::AccessFlag flags,
                cv::UMatUsageFlags usage) const override;
  void deallocate(cv::UMatData* data) const override;
};

}  // namespace tav

#endif  // TAV_SYS_HUGE_PAGE_ALLOCATOR_H_
