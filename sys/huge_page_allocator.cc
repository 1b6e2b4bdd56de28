#include "sys/huge_page_allocator.h"

#include <sys/mman.h>

#include <cstdint>

namespace tav {

void HugePageAllocator::install() {
  static HugePageAllocator allocator;
  cv::Mat::setDefaultAllocator(&allocator);
}

cv::UMatData* HugePageAllocator::allocate(int dims, const int* sizes, int type,
                                          void* data0, size_t* step,
                                          cv::AccessFlag flags,
                                          cv::UMatUsageFlags usage) const {
  size_t total = CV_ELEM_SIZE(type);
  for (int i = 0; i < dims; i++) total *= static_cast<size_t>(sizes[i]);
  if (data0 != nullptr || step == nullptr || total < kHugePage) {
    return cv::Mat::getStdAllocator()->allocate(dims, sizes, type, data0, step,
                                                flags, usage);
  }
  size_t bytes = CV_ELEM_SIZE(type);
  for (int i = dims - 1; i >= 0; i--) {
    step[i] = bytes;
    bytes *= static_cast<size_t>(sizes[i]);
  }
  const size_t length = (total + kHugePage - 1) / kHugePage * kHugePage;
  // One huge page more than needed, then the ends trimmed so that the block
  // starts on a huge-page boundary.
  void* raw = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) {
    CV_Error_(cv::Error::StsNoMem,
              ("Failed to allocate %llu bytes",
               static_cast<unsigned long long>(total)));
  }
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
  const uintptr_t end = start + length + kHugePage;
  if (aligned > start) munmap(raw, aligned - start);
  if (end > aligned + length) {
    munmap(reinterpret_cast<void*>(aligned + length), end - aligned - length);
  }
  madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
  cv::UMatData* data = new cv::UMatData(this);
  data->data = data->origdata = reinterpret_cast<uchar*>(aligned);
  data->size = length;
  return data;
}

bool HugePageAllocator::allocate(cv::UMatData* /*data*/,
                                 cv::AccessFlag /*flags*/,
                                 cv::UMatUsageFlags /*usage*/) const {
  return false;
}

void HugePageAllocator::deallocate(cv::UMatData* data) const {
  if (data == nullptr) return;
  munmap(data->origdata, data->size);
  delete data;
}

}  // namespace tav
