#include "sys/lazy_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace tav {

LazyBuffer::~LazyBuffer() { reset(0); }

size_t LazyBuffer::pageSize() {
  static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

void LazyBuffer::reset(size_t bytes) {
  if (data_ != nullptr) munmap(data_, mapped_);
  data_ = nullptr;
  size_ = mapped_ = 0;
  if (bytes == 0) return;
  const size_t page = pageSize();
  const size_t mapped = (bytes + page - 1) / page * page;
  void* p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
#ifdef MADV_NOHUGEPAGE
  madvise(p, mapped, MADV_NOHUGEPAGE);
#endif
  data_ = static_cast<uint8_t*>(p);
  size_ = bytes;
  mapped_ = mapped;
}

void LazyBuffer::clear(size_t begin, size_t end) {
  end = std::min(end, size_);
  if (begin >= end) return;
  const size_t page = pageSize();
  const size_t first = (begin + page - 1) / page * page;  // whole pages
  const size_t last = std::max(first, end / page * page);
  if (last > first &&
      madvise(data_ + first, last - first, MADV_DONTNEED) == 0) {
    std::memset(data_ + begin, 0, std::min(first, end) - begin);
    if (last < end) std::memset(data_ + last, 0, end - last);
    return;
  }
  std::memset(data_ + begin, 0, end - begin);
}

}  // namespace tav
