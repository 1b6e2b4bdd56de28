#include "app/frame_renderer.h"

#include "equalize/scale_equalizer_poly.h"
#include "mosaic/blended_mosaic.h"
#include "mosaic/mosaic_builder.h"
#include "sys/report.h"

namespace tav {

FrameRenderer::FrameRenderer(std::shared_ptr<const CameraMatrix> matrix,
                             const std::string& datasetPath, bool blend,
                             bool fixlight)
    : FrameRenderer(std::move(matrix), datasetPath, blend, fixlight, nullptr) {}

FrameRenderer::FrameRenderer(std::shared_ptr<const CameraMatrix> matrix,
                             const std::string& datasetPath, bool blend,
                             bool fixlight,
                             std::unique_ptr<PrefetchedFrame> ahead)
    : matrix_(std::move(matrix)),
      layout_(matrix_->getLayout()),
      warps_(matrix_->getWarps()),
      pairs_(layout_->getNeighborPairs()),
      count_(layout_->getCameraCount()),
      blend_(blend),
      fixlight_(fixlight),
      images_(count_),
      badFlags_(count_, 0) {
  if (ahead != nullptr) {
    video_ = std::move(ahead->video);
    firstFrame_ = ahead->firstFrame;
    ahead_ = std::move(ahead);
  } else {
    video_ = MVideo::openOrDie(datasetPath, 0);
    firstFrame_ = video_->getFrameNumber();
  }
  if (count_ != video_->getCameraCount())
    fatal("main",
          "The camera count in the pose file does not agree with the camera "
          "count in the dataset.");
}

FrameRenderer::~FrameRenderer() = default;

cv::Mat FrameRenderer::render(uint32_t frame) { return render(frame, false); }

cv::Mat FrameRenderer::renderLast(uint32_t frame) {
  return render(frame, true);
}

cv::Mat FrameRenderer::render(uint32_t frame, bool last) {
  if (firstFrame_ > frame)
    fatal("main",
          "The requested frame is less than the smallest possible frame "
          "number in the dataset.");
  std::unique_ptr<PrefetchedFrame> ahead = std::move(ahead_);
  if (ahead != nullptr && ahead->frame != frame) ahead.reset();
  if (ahead == nullptr) {
    // The reader only moves forward; a frame behind its position needs a
    // fresh start at the first frame.
    if (video_->getFrameNumber() > frame) video_->reopen();
    video_->skipFrames(frame - video_->getFrameNumber());
  }
  say("Frame " + std::to_string(frame) + "...\n");

  // Cameras without an image for this frame carry an empty image and flag 1.
  if (ahead != nullptr) {
    images_.swap(ahead->images);
    badFlags_.swap(ahead->badFlags);
    ahead.reset();
  } else {
    video_->getFrames(images_, &badFlags_);
  }
  layout_->applyAdjustments(images_);

  if (fixlight_) {
    say("    Fixing lighting...\n");
    ScaleEqualizer_Poly equalizer;
    equalizer.equalize(images_, warps_, badFlags_, count_, pairs_);
  }

  say("    Warping...\n");
  // Both builders compose the canvas of the same camera bounds. It is taken
  // after the message, where the builders take it, so that a canvas refused
  // as too large prints what it printed before.
  last_.frame = frame;
  last_.canvas = MosaicBuilder().mosaicBounds(images_, warps_, count_);
  last_.camerasPresent.clear();
  for (uint32_t i = 0; i < count_; i++)
    if (badFlags_[i] == 0 && !images_[i].empty())
      last_.camerasPresent.push_back(i);
  // The blend releases each camera image once merged: the reader allocates
  // the next frame's images afresh.
  if (blend_)
    return BlendedMosaic().buildMosaicReleasing(images_, warps_, count_);
  if (last)
    return MosaicBuilder().buildMosaicReleasing(images_, warps_, count_);
  return MosaicBuilder().buildMosaic(images_, warps_, count_);
}

}  // namespace tav
