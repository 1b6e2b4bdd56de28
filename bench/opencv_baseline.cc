// tav_opencv_baseline: the plain render done with the image library's own
// resampling, for speed comparisons only.
//
//   tav_opencv_baseline -frame N -pose pose.xml DATASET
//
// Reads the dataset and the pose file with the project's readers, sizes the
// canvas as the renderer does, and warps each camera into it with
// cv::warpAffine / cv::warpPerspective (bilinear, inverse map, transparent
// border) or, for mesh warps, cv::remap with a dense map computed from the
// mesh; writes NNNNNN.pgm with cv::imwrite. Pixels differ slightly from the
// renderer's (the library interpolates in fixed point). Large images come
// from an allocator that asks for transparent huge pages, the library at its
// best on a machine where first touches of 4 KB pages are dear (the
// renderer's own allocator, sys/huge_page_allocator.h).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "mosaic/mosaic_builder.h"
#include "pose/camera_matrix_parser.h"
#include "sys/huge_page_allocator.h"
#include "video/m_video.h"
#include "warp/affine.h"
#include "warp/homography.h"

namespace {

// Inverse map of pixels in `window` (canvas pixels) for one camera: world ->
// source through the warp's inverse.
void denseMap(const tav::Warp& inverse, const cv::Rect& window,
              const cv::Point& canvasCorner, cv::Mat& mapX, cv::Mat& mapY) {
  mapX.create(window.size(), CV_32FC1);
  mapY.create(window.size(), CV_32FC1);
#pragma omp parallel for schedule(static)
  for (int r = 0; r < window.height; r++) {
    float* mx = mapX.ptr<float>(r);
    float* my = mapY.ptr<float>(r);
    for (int c = 0; c < window.width; c++) {
      double sx, sy;
      inverse.warpPoint(sx, sy, c + window.x + canvasCorner.x,
                        r + window.y + canvasCorner.y);
      mx[c] = static_cast<float>(sx);
      my[c] = static_cast<float>(sy);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  tav::HugePageAllocator::install();
  tav::RenderOptions options;
  if (!tav::scanCommandLine(argc, argv, &options)) return 2;
  tav::CameraMatrixParser parser;
  parser.parse(*options.posePath);
  auto matrix = parser.getCompleteCameraMatrix();
  auto layout = matrix->getLayout();
  const std::vector<const tav::Warp*> warps = matrix->getWarps();
  const uint32_t count = layout->getCameraCount();

  auto video = tav::MVideo::openOrDie(*options.datasetPath, 0);
  video->skipFrames(options.frame - video->getFrameNumber());
  std::vector<cv::Mat> images(count);
  std::vector<uint8_t> flags(count);
  video->getFrames(images, &flags);
  layout->applyAdjustments(images);

  tav::MosaicBuilder builder;
  const cv::Rect canvas = builder.mosaicBounds(images, warps, count);
  cv::Mat mosaic = cv::Mat::zeros(canvas.size(), CV_8UC1);
  cv::Mat mapX, mapY;
  for (uint32_t i = 0; i < count; i++) {
    if (images[i].empty()) continue;
    cv::Rect window =
        tav::MosaicBuilder::pixelBounds(*warps[i], images[i].size());
    window.x -= canvas.x;  // world -> canvas pixel
    window.y -= canvas.y;
    window &= cv::Rect(0, 0, canvas.width, canvas.height);
    if (window.empty()) continue;
    cv::Mat dst = mosaic(window);
    std::unique_ptr<tav::Warp> inverse = warps[i]->inverse();
    // Inverse map in window pixels: window pixel -> world -> source.
    auto source = [&](double c, double r) {
      double sx, sy;
      inverse->warpPoint(sx, sy, c + window.x + canvas.x,
                         r + window.y + canvas.y);
      return cv::Point2f(static_cast<float>(sx), static_cast<float>(sy));
    };
    const int flagsInv = cv::INTER_LINEAR | cv::WARP_INVERSE_MAP;
    if (dynamic_cast<const tav::Affine*>(warps[i])) {
      cv::Point2f p0 = source(0, 0), px = source(1, 0), py = source(0, 1);
      cv::Mat m = (cv::Mat_<double>(2, 3) << px.x - p0.x, py.x - p0.x, p0.x,
                   px.y - p0.y, py.y - p0.y, p0.y);
      cv::warpAffine(images[i], dst, m, dst.size(), flagsInv,
                     cv::BORDER_TRANSPARENT);
    } else if (dynamic_cast<const tav::Homography*>(warps[i])) {
      const float w = static_cast<float>(window.width),
                  h = static_cast<float>(window.height);
      cv::Point2f from[4] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
      cv::Point2f to[4] = {source(0, 0), source(w, 0), source(w, h),
                           source(0, h)};
      cv::warpPerspective(images[i], dst, cv::getPerspectiveTransform(from, to),
                          dst.size(), flagsInv, cv::BORDER_TRANSPARENT);
    } else {
      denseMap(*inverse, window, canvas.tl(), mapX, mapY);
      cv::remap(images[i], dst, mapX, mapY, cv::INTER_LINEAR,
                cv::BORDER_TRANSPARENT);
    }
  }
  char name[32];
  std::snprintf(name, sizeof(name), "%06d.pgm",
                static_cast<int32_t>(options.frame));
  return cv::imwrite(name, mosaic) ? 0 : 1;
}
