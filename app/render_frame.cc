#include "app/render_frame.h"

#include <memory>
#include <string>
#include <vector>

#include "app/pgm_file.h"
#include "mosaic/mosaic_builder.h"
#include "pose/camera_matrix_parser.h"
#include "sys/report.h"
#include "video/m_video.h"

namespace tav {

int renderFrame(const RenderOptions& options) {
  if (options.blend || options.fixlight) {
    report("main", "-blend and -fixlight are not available in this build yet.");
    return 1;
  }

  // The pose file: camera matrix, layout, warps and neighbour pairs.
  CameraMatrixParser parser;
  parser.parse(*options.posePath);
  std::shared_ptr<CameraMatrix> matrix = parser.getCompleteCameraMatrix();
  std::shared_ptr<CamLayout> layout = matrix->getLayout();
  const std::vector<const Warp*> warps = matrix->getWarps();
  const uint32_t count = layout->getCameraCount();
  const CamLayout::CameraPairList pairs = layout->getNeighborPairs();

  // The frame set.
  std::vector<cv::Mat> images(count);
  std::vector<uint8_t> badFlags(count, 0);

  std::unique_ptr<MVideo> video = MVideo::openOrDie(*options.datasetPath, 0);
  if (count != video->getCameraCount())
    fatal("main",
          "The camera count in the pose file does not agree with the camera "
          "count in the dataset.");
  if (video->getFrameNumber() > options.frame)
    fatal("main",
          "The requested frame is less than the smallest possible frame "
          "number in the dataset.");
  video->skipFrames(options.frame - video->getFrameNumber());
  say("Frame " + std::to_string(options.frame) + "...\n");

  // Cameras without an image for this frame carry an empty image and flag 1.
  video->getFrames(images, &badFlags);
  layout->applyAdjustments(images);

  say("    Warping...\n");
  MosaicBuilder builder;
  cv::Mat mosaic = builder.buildMosaic(images, warps, count);

  const std::string name = outputName(options.frame);
  std::string error;
  if (!writePgmAtomically(name, mosaic, &error)) {
    report("main", "Cannot write the mosaic to '" + name + "': " + error + ".");
    return 1;
  }
  return 0;
}

}  // namespace tav
