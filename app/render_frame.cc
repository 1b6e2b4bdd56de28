#include "app/render_frame.h"

#include "sys/report.h"

namespace tav {

int renderFrame(const RenderOptions& options) {
  (void)options;
  report("main", "Rendering is not available in this build yet.");
  return 1;
}

}  // namespace tav
