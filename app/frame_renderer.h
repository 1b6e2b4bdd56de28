// FrameRenderer: the render pipeline for frames of one dataset.
#ifndef TAV_APP_FRAME_RENDERER_H_
#define TAV_APP_FRAME_RENDERER_H_

#include <cstdint>
#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "app/frame_prefetch.h"
#include "pose/cam_layout.h"
#include "pose/camera_matrix.h"
#include "video/m_video.h"

namespace tav {

// What a rendered frame is, beyond its pixels: where its canvas lies in the
// mosaic plane and which cameras had an image.
struct FrameInfo {
  uint32_t frame = 0;
  // The canvas in world (mosaic-plane) coordinates: output pixel (c, r)
  // shows world point (c + canvas.x, r + canvas.y).
  cv::Rect canvas;
  // Cameras whose image was read for this frame (not empty, not flagged).
  std::vector<uint32_t> camerasPresent;
};

// Renders frames of one dataset through one camera matrix: reads the frame's
// camera images, turns them upright, optionally equalizes them, and composes
// the mosaic (plain or blended). The dataset reader and the frame buffers are
// kept between frames, so rendering a sequence reopens nothing.
//
// Owns its reader; shares the camera matrix. Not thread-safe: one renderer
// per thread (each may share the same camera matrix, which is only read).
class FrameRenderer {
 public:
  // Opens the dataset with MVideo::openOrDie and checks that its camera count
  // agrees with the matrix. Failures print their message and end the run
  // with status 1 (sys/report.h fatal path). The matrix must have a warp for
  // every camera.
  FrameRenderer(std::shared_ptr<const CameraMatrix> matrix,
                const std::string& datasetPath, bool blend, bool fixlight);
  // The same over a frame read ahead (app/frame_prefetch.h): its reader
  // replaces the one the renderer would open, and render() of that frame
  // takes its images instead of reading them again. `ahead` may be null.
  FrameRenderer(std::shared_ptr<const CameraMatrix> matrix,
                const std::string& datasetPath, bool blend, bool fixlight,
                std::unique_ptr<PrefetchedFrame> ahead);
  ~FrameRenderer();

  FrameRenderer(const FrameRenderer&) = delete;
  FrameRenderer& operator=(const FrameRenderer&) = delete;

  // Renders one frame and returns the mosaic. Prints "Frame N...", then with
  // fixlight "    Fixing lighting...", then "    Warping..." to standard
  // output. A frame before the dataset's first frame prints its message and
  // ends the run with status 1; a frame past the last renders empty cameras.
  // Runtime errors (unsupported image types, image-library errors)
  // propagate.
  cv::Mat render(uint32_t frame);

  // render() for the last frame this renderer renders: the camera images
  // give their memory back as they are warped (see
  // MosaicBuilder::buildMosaicReleasing), so the mosaic's fresh pages are
  // ones this process has just used. A later render() reads afresh.
  cv::Mat renderLast(uint32_t frame);

  // The frame rendered last by render(): its number, canvas and cameras.
  const FrameInfo& lastFrame() const { return last_; }

 private:
  cv::Mat render(uint32_t frame, bool last);

  std::shared_ptr<const CameraMatrix> matrix_;
  std::shared_ptr<CamLayout> layout_;
  std::vector<const Warp*> warps_;
  CamLayout::CameraPairList pairs_;
  uint32_t count_;
  bool blend_;
  bool fixlight_;
  std::unique_ptr<MVideo> video_;
  std::unique_ptr<PrefetchedFrame> ahead_;
  uint32_t firstFrame_;
  std::vector<cv::Mat> images_;
  std::vector<uint8_t> badFlags_;
  FrameInfo last_;
};

}  // namespace tav

#endif  // TAV_APP_FRAME_RENDERER_H_
