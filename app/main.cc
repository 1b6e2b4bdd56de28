// tav_wa_render_mosaic: renders one frame of a wide-area dataset into a
// mosaic PGM file.
#include <signal.h>

#include <exception>

#include "app/command_line.h"
#include "app/render_frame.h"
#include "sys/huge_page_allocator.h"
#include "sys/report.h"

int main(int argc, char** argv) {
  // Past the file-size limit a write then fails with EFBIG and is reported,
  // instead of the signal ending the run silently.
  signal(SIGXFSZ, SIG_IGN);
  try {
    tav::HugePageAllocator::install();
    tav::RenderOptions options;
    if (!tav::scanCommandLine(argc, argv, &options)) return 0;
    return tav::renderFrame(options);
  } catch (const std::exception& e) {
    // Conversion errors, unsupported image types, image-library errors and
    // allocation failures all end here.
    tav::reportError("main", e.what());
    return 1;
  }
}
