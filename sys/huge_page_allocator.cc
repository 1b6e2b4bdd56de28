#include "sys/huge_page_allocator.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace tav {
namespace {

// Blocks released by deallocate, kept mapped (and so already paged in) for
// the next allocation of about their size: a render allocates images of the
// same few sizes over and over (per camera, per stage, per pyramid level),
// and a fresh block costs the kernel's zeroing of every page it touches.
struct FreeBlock {
  void* start;
  size_t length;
};

std::mutex& cacheMutex() {
  static std::mutex mutex;
  return mutex;
}

std::vector<FreeBlock>& cache() {
  static std::vector<FreeBlock> blocks;
  return blocks;
}

constexpr size_t kMaxCachedBlocks = 32;

// Set by every allocation of the thread: whether its block is a fresh
// mapping, which reads as zero.
thread_local bool lastBlockFresh = false;

// Returns every kept block to the system (the cache's mutex held).
void unmapAll(std::vector<FreeBlock>& blocks) {
  for (const FreeBlock& block : blocks) munmap(block.start, block.length);
  blocks.clear();
}

// A cached block of at least `length` bytes and at most a quarter more
// (the smallest such), removed from the cache; or, when there is none, a
// null block after every cached one was unmapped, so that memory no
// longer used is returned before more is asked for.
FreeBlock takeCached(size_t length) {
  std::lock_guard<std::mutex> lock(cacheMutex());
  std::vector<FreeBlock>& blocks = cache();
  size_t best = blocks.size();
  for (size_t i = 0; i < blocks.size(); i++) {
    const size_t have = blocks[i].length;
    if (have >= length && have - length <= length / 4 &&
        (best == blocks.size() || have < blocks[best].length)) {
      best = i;
    }
  }
  if (best < blocks.size()) {
    const FreeBlock found = blocks[best];
    blocks.erase(blocks.begin() + static_cast<std::ptrdiff_t>(best));
    return found;
  }
  unmapAll(blocks);
  return FreeBlock{nullptr, 0};
}

}  // namespace

void HugePageAllocator::releaseKept() {
  std::lock_guard<std::mutex> lock(cacheMutex());
  unmapAll(cache());
}

void HugePageAllocator::releasePages(const cv::Mat& image, size_t begin,
                                     size_t end) {
  const cv::UMatData* data = image.u;
  if (data == nullptr || !image.isContinuous() || data->refcount != 1 ||
      dynamic_cast<const HugePageAllocator*>(data->currAllocator) == nullptr)
    return;
  end = std::min(end, image.total() * image.elemSize());
  if (begin >= end) return;
  // Whole huge pages only, and only inside the block.
  const uintptr_t block = reinterpret_cast<uintptr_t>(data->origdata);
  const uintptr_t pixels = reinterpret_cast<uintptr_t>(image.data);
  const uintptr_t from =
      std::max(block, (pixels + begin + kHugePage - 1) / kHugePage * kHugePage);
  const uintptr_t to =
      std::min(block + data->size, (pixels + end) / kHugePage * kHugePage);
  if (from < to)
    madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

void HugePageAllocator::install() {
  static HugePageAllocator allocator;
  cv::Mat::setDefaultAllocator(&allocator);
}

cv::Mat HugePageAllocator::zeros(int rows, int cols, int type) {
  lastBlockFresh = false;
  cv::Mat image(rows, cols, type);
  const bool fresh =
      lastBlockFresh && image.u != nullptr &&
      dynamic_cast<const HugePageAllocator*>(image.u->currAllocator) != nullptr;
  if (!fresh) image.setTo(cv::Scalar::all(0));
  return image;
}

cv::UMatData* HugePageAllocator::allocate(int dims, const int* sizes, int type,
                                          void* data0, size_t* step,
                                          cv::AccessFlag flags,
                                          cv::UMatUsageFlags usage) const {
  size_t total = CV_ELEM_SIZE(type);
  for (int i = 0; i < dims; i++) total *= static_cast<size_t>(sizes[i]);
  lastBlockFresh = false;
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
  const FreeBlock cached = takeCached(length);
  if (cached.start != nullptr) {
    cv::UMatData* data = new cv::UMatData(this);
    data->data = data->origdata = static_cast<uchar*>(cached.start);
    data->size = cached.length;
    return data;
  }
  // One huge page more than needed, then the ends trimmed so that the block
  // starts on a huge-page boundary.
  void* raw = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) {
    CV_Error_(cv::Error::StsNoMem, ("Failed to allocate %llu bytes",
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
  lastBlockFresh = true;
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
  {
    std::lock_guard<std::mutex> lock(cacheMutex());
    std::vector<FreeBlock>& blocks = cache();
    if (blocks.size() == kMaxCachedBlocks) {
      munmap(blocks.front().start, blocks.front().length);
      blocks.erase(blocks.begin());
    }
    blocks.push_back(FreeBlock{data->origdata, data->size});
  }
  delete data;
}

}  // namespace tav
