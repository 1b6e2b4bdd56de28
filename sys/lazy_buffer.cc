#include "sys/lazy_buffer.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace tav {

namespace {

// The page table entries of the pages from `first` on, one 64-bit word per
// page as /proc/self/pagemap gives them (bit 63: present, bit 62: swapped
// out). False when they cannot be read.
bool readPageMap(const uint8_t* first, size_t pages, uint64_t* entries) {
  const int fd = open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const size_t bytes = pages * sizeof(uint64_t);
  const off_t at =
      static_cast<off_t>(reinterpret_cast<uintptr_t>(first) /
                         LazyBuffer::pageSize() * sizeof(uint64_t));
  size_t done = 0;
  while (done < bytes) {
    const ssize_t n = pread(fd, reinterpret_cast<uint8_t*>(entries) + done,
                            bytes - done, at + static_cast<off_t>(done));
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
  return done == bytes;
}

constexpr uint64_t kMapped = uint64_t{3} << 62;  // present or swapped out

// Whether the page map tells touched pages from untouched ones here: a page
// just written must show as mapped, one never touched must not (a system
// that hides the map, or shows every page alike, fails this).
bool pageMapWorks() {
  static const bool works = [] {
    const size_t page = LazyBuffer::pageSize();
    void* p = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return false;
    uint8_t* bytes = static_cast<uint8_t*>(p);
    *static_cast<volatile uint8_t*>(bytes) = 1;
    uint64_t entries[2] = {0, 0};
    const bool ok = readPageMap(bytes, 2, entries) &&
                    (entries[0] & kMapped) != 0 && (entries[1] & kMapped) == 0;
    munmap(p, 2 * page);
    return ok;
  }();
  return works;
}

}  // namespace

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

std::vector<uint8_t> LazyBuffer::touchedPages(size_t begin, size_t end) const {
  end = std::min(end, size_);
  if (begin >= end) return {};
  const size_t page = pageSize();
  const size_t first = begin / page, last = (end - 1) / page;
  const size_t pages = last - first + 1;
  std::vector<uint8_t> flags(pages, 1);
  std::vector<uint64_t> entries(pages);
  if (!pageMapWorks() ||
      !readPageMap(data_ + first * page, pages, entries.data()))
    return flags;
  for (size_t i = 0; i < pages; i++)
    flags[i] = (entries[i] & kMapped) != 0 ? 1 : 0;
  return flags;
}

}  // namespace tav
