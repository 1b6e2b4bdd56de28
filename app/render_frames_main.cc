// tav_wa_render_frames: renders a range of frames of a wide-area dataset,
// several at once, with the same output as tav_wa_render_mosaic per frame.
#include <signal.h>

#include <exception>

#include "app/batch_options.h"
#include "app/batch_renderer.h"
#include "sys/huge_page_allocator.h"
#include "sys/report.h"

int main(int argc, char** argv) {
  // Past the file-size limit a write then fails with EFBIG and is reported,
  // instead of the signal ending the run silently.
  signal(SIGXFSZ, SIG_IGN);
  try {
    tav::HugePageAllocator::install();
    tav::BatchOptions options;
    int status = 0;
    if (!tav::scanBatchCommandLine(argc, argv, &options, &status))
      return status;
    return tav::BatchRenderer(options).run();
  } catch (const std::exception& e) {
    tav::reportError("main", e.what());
    return 1;
  }
}
