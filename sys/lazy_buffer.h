// LazyBuffer: a large zero-filled byte buffer whose pages exist only once
// written.
//
// An image of the whole mosaic canvas of which one pass writes a small part
// (a camera's window) costs, as an ordinary image, the kernel's zeroing and
// the resident memory of every page. A LazyBuffer is an anonymous mapping in
// 4 KB pages (never huge ones, so that what is resident follows the written
// bytes closely): an untouched page reads as zero and holds no memory, and
// clear() hands the pages of a range back to the system, after which they
// read as zero again. Reading an untouched page costs a page fault but no
// memory (the kernel maps its shared zero page).
//
// Which pages may hold data is known without touching them (touchedPages),
// so that a search for written bytes need not fault in the untouched pages.
//
// Not copyable; one thread may use it at a time (the bytes themselves may be
// written by many threads, like any memory).
#ifndef TAV_SYS_LAZY_BUFFER_H_
#define TAV_SYS_LAZY_BUFFER_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tav {

class LazyBuffer {
 public:
  LazyBuffer() = default;
  ~LazyBuffer();
  LazyBuffer(const LazyBuffer&) = delete;
  LazyBuffer& operator=(const LazyBuffer&) = delete;

  // Replaces the buffer by `bytes` zero bytes (none for 0). Throws
  // std::bad_alloc when the system refuses the mapping.
  void reset(size_t bytes);

  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

  // The page size of the buffer's pages.
  static size_t pageSize();

  // Makes bytes [begin, end) of the buffer (clipped to it) zero: the whole
  // pages among them go back to the system, the bytes of the pages they
  // share at either end are set to zero.
  void clear(size_t begin, size_t end);

  // One flag per page of bytes [begin, end) (clipped to the buffer), the
  // first for the page holding `begin`: 0 for a page that nothing has
  // touched since reset() mapped it or clear() handed it back, which reads
  // as zero; 1 for every other page (written, read, swapped out). Where the
  // system does not tell which pages are mapped, every flag is 1.
  std::vector<uint8_t> touchedPages(size_t begin, size_t end) const;

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t mapped_ = 0;  // size_ rounded up to whole pages
};

}  // namespace tav

#endif  // TAV_SYS_LAZY_BUFFER_H_
