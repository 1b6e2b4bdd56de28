// Fuzz target: the pose-file reader on arbitrary bytes, and everything the
// render driver does with what it accepts short of reading a dataset.
//
// The bytes are parsed from memory (no file). A fatal outcome (message and
// status 1) and a runtime error with a message (conversions, affine fits
// that cannot be solved, a warp kind camera 0's warper cannot draw; the
// driver prints them with status 1) are accepted outcomes. A file that reads
// completely is then used like the driver uses it: the layout's neighbour
// pairs, paths and adjustments on small images, every camera's outline, the
// canvas bounds, and a small image resampled through every warp by the warper
// the warp hands out, into a fixed 24 x 24 canvas. The canonical form the
// matrix writes must read back and write again to the same text. Crashes,
// sanitizer reports, leaks, other exceptions and a failed round trip are
// findings.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <opencv2/core.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz/fuzz_env.h"
#include "imgwarp/image_warper.h"
#include "mosaic/mosaic_builder.h"
#include "pose/camera_matrix.h"
#include "pose/camera_matrix_parser.h"

namespace tav {
namespace fuzz {
namespace {

// Cameras beyond this many are checked for completeness but not resampled,
// so that one input cannot take seconds.
constexpr uint32_t kMaxResampledCameras = 16;
// Canvases above this many pixels are bounded but not built.
constexpr int64_t kMaxCanvasPixels = 1 << 20;

// Parses the bytes; null when the document ends the run, raises an error,
// or has no complete camera matrix.
std::shared_ptr<CameraMatrix> readPose(const char* data, size_t size) {
  CameraMatrixParser parser;
  try {
    parser.parseBuffer(data, size);
    return parser.getCompleteCameraMatrix();
  } catch (const FatalExit&) {
    return nullptr;
  } catch (const std::runtime_error& e) {
    acceptRuntimeError(e);
    return nullptr;
  }
}

std::string canonical(const CameraMatrix& matrix) {
  std::ostringstream out;
  matrix.writeXML(out);
  return out.str();
}

void useLikeTheDriver(const CameraMatrix& matrix) {
  const std::shared_ptr<CamLayout> layout = matrix.getLayout();
  const uint32_t n = layout->getCameraCount();
  const CamLayout::CameraPairList pairs = layout->getNeighborPairs();
  for (const auto& pair : pairs) {
    if (pair.first >= n || pair.second >= n || pair.first >= pair.second)
      std::abort();
  }
  if (n == 0 || n > kMaxResampledCameras) return;
  layout->findPath(0, n - 1);

  // Small camera images, reoriented as the layout says.
  std::vector<cv::Mat> images(n);
  for (uint32_t i = 0; i < n; i++) {
    images[i].create(5, 7, CV_8UC1);
    for (int r = 0; r < 5; r++)
      for (int c = 0; c < 7; c++)
        images[i].at<uint8_t>(r, c) = uint8_t(r * 7 + c);
  }
  layout->applyAdjustments(images);

  const std::vector<const Warp*> warps = matrix.getWarps();
  for (uint32_t i = 0; i < n; i++) {
    const Warp::Impl<double>& warp = warps[i]->impl();
    warp.outline(images[i].size());
    const cv::Rect bounds = outlineBounds(warp, images[i].size());
    cv::Mat canvas = cv::Mat::zeros(24, 24, CV_8UC1);
    warp.getImageWarper()->warpImage(images[i], warp, canvas, false,
                                     cv::Point(0, 0), bounds);
    double x = 0, y = 0;
    warp.warpPoint(x, y, 3.5, 2.5);
    warp.inverse();
  }

  // May throw "The mosaic does not fit in integer pixel coordinates."
  MosaicBuilder builder;
  const cv::Rect canvas = builder.mosaicBounds(images, warps, n);
  if (int64_t{canvas.width} * canvas.height <= kMaxCanvasPixels)
    builder.buildMosaic(images, warps, n);
}

}  // namespace
}  // namespace fuzz
}  // namespace tav

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tav::fuzz::installFuzzEnv();
  std::shared_ptr<tav::CameraMatrix> matrix =
      tav::fuzz::readPose(reinterpret_cast<const char*>(data), size);
  if (!matrix) return 0;

  try {
    tav::fuzz::useLikeTheDriver(*matrix);
  } catch (const std::runtime_error& e) {
    tav::fuzz::acceptRuntimeError(e);
  }

  // What the matrix writes reads back to a matrix that writes the same.
  const std::string first = tav::fuzz::canonical(*matrix);
  std::shared_ptr<tav::CameraMatrix> again =
      tav::fuzz::readPose(first.data(), first.size());
  if (!again || tav::fuzz::canonical(*again) != first) std::abort();
  return 0;
}
