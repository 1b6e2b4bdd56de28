#include "app/render_frame.h"

#include <omp.h>

#include <memory>
#include <string>

#include "app/frame_prefetch.h"
#include "app/frame_renderer.h"
#include "app/pgm_file.h"
#include "pose/camera_matrix_parser.h"
#include "sys/huge_page_allocator.h"
#include "sys/report.h"

namespace tav {

namespace {

// The mosaic of the frame; the reader and the camera images are released
// on return.
cv::Mat renderMosaic(const RenderOptions& options) {
  // With a second core, the camera files are read while the pose file is
  // parsed.
  std::unique_ptr<FramePrefetch> prefetch;
  if (omp_get_max_threads() > 1)
    prefetch =
        std::make_unique<FramePrefetch>(*options.datasetPath, options.frame);
  CameraMatrixParser parser;
  parser.parse(*options.posePath);
  std::shared_ptr<CameraMatrix> matrix = parser.getCompleteCameraMatrix();
  std::unique_ptr<PrefetchedFrame> ahead;
  if (prefetch != nullptr) {
    ahead = prefetch->take();
    prefetch.reset();
  }
  FrameRenderer renderer(matrix, *options.datasetPath, options.blend,
                         options.fixlight, std::move(ahead));
  return renderer.renderLast(options.frame);
}

}  // namespace

int renderFrame(const RenderOptions& options) {
  cv::Mat mosaic = renderMosaic(options);

  // The file takes as many fresh pages in the page cache as the mosaic has
  // pixels. Memory this process used is backed by the host already, fresh
  // memory often is not (a first touch of it costs many times a copy), so
  // the file gets the kept blocks, then the mosaic's pages as they are
  // written.
  HugePageAllocator::releaseKept();
  const std::string name = outputName(options.frame);
  std::string error;
  if (!writePgmAtomicallyReleasing(name, &mosaic, &error)) {
    report("main", "Cannot write the mosaic to '" + name + "': " + error + ".");
    return 1;
  }
  return 0;
}

}  // namespace tav
