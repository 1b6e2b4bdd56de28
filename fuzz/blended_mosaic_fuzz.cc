// Fuzz target: the whole blended mosaic of a fuzzed pose file, as a render
// with -blend -fixlight does it, on small camera images.
//
// The bytes are a pose file (read from memory). When it reads completely and
// has at most eight cameras, each camera gets a small 8-bit image with a
// pattern of its own, reoriented by the layout's adjustments; the images are
// equalized over the neighbour pairs through their warps, and the blended
// mosaic is built when its canvas stays small. Fatal outcomes and runtime
// errors with a message are accepted outcomes; crashes, sanitizer reports,
// leaks, other exceptions and a mosaic of the wrong size or type are
// findings.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <opencv2/core.hpp>
#include <stdexcept>
#include <vector>

#include "equalize/scale_equalizer_poly.h"
#include "fuzz/fuzz_env.h"
#include "mosaic/blended_mosaic.h"
#include "mosaic/mosaic_builder.h"
#include "pose/camera_matrix.h"
#include "pose/camera_matrix_parser.h"

namespace tav {
namespace fuzz {
namespace {

constexpr uint32_t kMaxCameras = 8;
// Canvases above this many pixels are bounded but not built, so that one
// input cannot take seconds.
constexpr int64_t kMaxCanvasPixels = 1 << 16;
constexpr int kImageRows = 12, kImageCols = 16;

void blendLikeTheDriver(const CameraMatrix& matrix) {
  const std::shared_ptr<CamLayout> layout = matrix.getLayout();
  const uint32_t n = layout->getCameraCount();
  if (n == 0 || n > kMaxCameras) return;

  std::vector<cv::Mat> images(n);
  for (uint32_t i = 0; i < n; i++) {
    images[i].create(kImageRows, kImageCols, CV_8UC1);
    for (int r = 0; r < kImageRows; r++)
      for (int c = 0; c < kImageCols; c++)
        images[i].at<uint8_t>(r, c) =
            static_cast<uint8_t>(40 + 9 * i + r * 5 + c * 3);
  }
  layout->applyAdjustments(images);

  const std::vector<const Warp*> warps = matrix.getWarps();
  const std::vector<uint8_t> bad(n, 0);
  ScaleEqualizer_Poly().equalize(images, warps, bad, n,
                                 layout->getNeighborPairs());

  // May throw "The mosaic does not fit in integer pixel coordinates."
  const cv::Rect canvas = MosaicBuilder().mosaicBounds(images, warps, n);
  if (int64_t{canvas.width} * canvas.height > kMaxCanvasPixels) return;
  const cv::Mat mosaic = BlendedMosaic().buildMosaic(images, warps, n);
  if (mosaic.type() != CV_8UC1 || mosaic.size() != canvas.size()) std::abort();
}

}  // namespace
}  // namespace fuzz
}  // namespace tav

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tav::fuzz::installFuzzEnv();
  try {
    tav::CameraMatrixParser parser;
    parser.parseBuffer(reinterpret_cast<const char*>(data), size);
    std::shared_ptr<tav::CameraMatrix> matrix =
        parser.getCompleteCameraMatrix();
    if (matrix) tav::fuzz::blendLikeTheDriver(*matrix);
  } catch (const tav::fuzz::FatalExit&) {
  } catch (const std::runtime_error& e) {
    tav::fuzz::acceptRuntimeError(e);
  }
  return 0;
}
