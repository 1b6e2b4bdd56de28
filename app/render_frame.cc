#include "app/render_frame.h"

#include <memory>
#include <string>

#include "app/frame_renderer.h"
#include "app/pgm_file.h"
#include "pose/camera_matrix_parser.h"
#include "sys/report.h"

namespace tav {

int renderFrame(const RenderOptions& options) {
  CameraMatrixParser parser;
  parser.parse(*options.posePath);
  FrameRenderer renderer(parser.getCompleteCameraMatrix(), *options.datasetPath,
                         options.blend, options.fixlight);
  cv::Mat mosaic = renderer.render(options.frame);

  const std::string name = outputName(options.frame);
  std::string error;
  if (!writePgmAtomically(name, mosaic, &error)) {
    report("main", "Cannot write the mosaic to '" + name + "': " + error + ".");
    return 1;
  }
  return 0;
}

}  // namespace tav
