// tav_warm_pages: touches memory and frees it again, so that the next
// process finds fresh pages the host backs already.
//
//   tav_warm_pages MEGABYTES
//
// A virtual machine that hands freed memory back to its host (free page
// reporting) does so for blocks that stayed free for a couple of seconds;
// the first touch of such a page then waits for the host, many times longer
// than the write itself. How many of its fresh pages a run finds backed
// decides much of its time, and varies from run to run.
// bench/render_bench.sh runs this before every timed run when
// TAV_BENCH_WARM_MB is set, so that its figures show the program's own
// work without that variation.
#include <sys/mman.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  const long megabytes = argc == 2 ? std::strtol(argv[1], nullptr, 10) : 0;
  if (megabytes <= 0) {
    std::fprintf(stderr, "Usage: tav_warm_pages MEGABYTES\n");
    return 2;
  }
  const size_t length = static_cast<size_t>(megabytes) << 20;
  void* block = mmap(nullptr, length, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) {
    std::perror("tav_warm_pages");
    return 1;
  }
  // Huge pages, as the renderer's large images get.
  madvise(block, length, MADV_HUGEPAGE);
  volatile char* bytes = static_cast<char*>(block);
  for (size_t i = 0; i < length; i += 4096) bytes[i] = 1;
  munmap(block, length);
  return 0;
}
