/*
 * Shared base of the multi-camera readers: it keeps the frame position, camera count and image
 * geometry, and leaves the per-camera reading and the directory scan to the reader's hooks.
 * getFrames sends every camera to getCameraImage, on several OpenMP threads when there is more
 * than one camera, then advances the position. open, openSwap and reopen carry the camera count
 * across close(), which zeroes it, before the reader's openVideo scans again. openOrDie tries each
 * known layout in turn.
 */
#include "video/m_video.h"

#include <omp.h>

#include <opencv2/imgproc.hpp>
#include <utility>

#include "sys/loop_messages.h"
#include "sys/report.h"
#include "video/clif06.h"
#include "video/wpafb09.h"

namespace tav {

namespace {

// Number of cameras of the supported rigs.
constexpr uint32_t kCameraCount = 6;

// A camera image counts as delivered when it has pixels.
bool delivered(const cv::Mat& image) {
  return image.data != nullptr && image.total() > 0;
}

}  // namespace

MVideo::MVideo(const std::string& path, uint32_t frameOffset)
    : framePosition_(frameOffset), path_(path), cameraCount_(kCameraCount) {}

MVideo::~MVideo() = default;

void MVideo::open(const std::string& path) {
  // Copied first: `path` may refer to our own path, which close() clears.
  std::string newPath = path;
  // Saved because close() sets the count to 0; without restoring it, getFrames would resize the
  // frame set to no entries.
  uint32_t cameraCount = cameraCount_;
  close();
  path_ = std::move(newPath);
  cameraCount_ = cameraCount;
  openVideo();
}

void MVideo::openSwap(std::string& path) {
  uint32_t cameraCount = cameraCount_;
  close();
  // After close() the reader's path is empty, so the swap hands that empty text back to the
  // caller.
  path_.swap(path);
  cameraCount_ = cameraCount;
  openVideo();
}

int MVideo::getWidth() const { return width_; }
int MVideo::getHeight() const { return height_; }
int MVideo::getChannels() const { return channels_; }
int MVideo::getDepth() const { return depth_; }
uint32_t MVideo::getCameraCount() const { return cameraCount_; }
uint32_t MVideo::getFrameNumber() const { return framePosition_; }

void MVideo::close() {
  framePosition_ = 0;
  cameraCount_ = 0;
  width_ = height_ = channels_ = depth_ = 0;
  path_.clear();
  // Base state is reset first, then the reader forgets its own scan.
  closeVideo();
}

bool MVideo::getFramesGray(std::vector<cv::Mat>& images,
                           std::vector<uint8_t>* flags) {
  bool result = getFrames(images, flags);
  for (cv::Mat& image : images) {
    if (delivered(image) && image.channels() > 1) {
      cv::Mat grey;
      cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
      image = grey;
    }
  }
  return result;
}

bool MVideo::getFramesColor(std::vector<cv::Mat>& images,
                            std::vector<uint8_t>* flags) {
  bool result = getFrames(images, flags);
  for (cv::Mat& image : images) {
    if (delivered(image) && image.channels() != 3) {
      cv::Mat colour;
      cv::cvtColor(image, colour, cv::COLOR_GRAY2BGR);
      image = colour;
    }
  }
  return result;
}

bool MVideo::getFrames(std::vector<cv::Mat>& images,
                       std::vector<uint8_t>* flags) {
  // Entries that already exist keep their matrices, so getCameraImage can reuse their pixel
  // buffers.
  images.resize(cameraCount_);
  if (flags != nullptr) flags->resize(cameraCount_);
  // The cameras' files are read concurrently (most of a read is the kernel
  // filling fresh pages); their messages come out in camera order.
  const int count = static_cast<int>(cameraCount_);
  LoopMessages messages(cameraCount_);
#pragma omp parallel for schedule(dynamic, \
                                  1) if (count > 1 && !omp_in_parallel())
  for (int i = 0; i < count; ++i) {
    messages.run(static_cast<size_t>(i), [&] {
      // Each iteration writes only images[i] and (*flags)[i]; both vectors were sized before the
      // loop, so no thread reallocates them.
      getCameraImage(static_cast<uint32_t>(i), images[i],
                     flags != nullptr ? &(*flags)[i] : nullptr);
    });
  }
  messages.finish();
  bool any = false;
  for (const cv::Mat& image : images) {
    if (delivered(image)) any = true;
  }
  if (any) {
    ++framePosition_;
    return true;
  }
  // A frame where no camera delivers is still passed over while frames remain; at the end the
  // position stays put, so repeated calls keep returning false.
  if (!atEnd()) ++framePosition_;
  return false;
}

void MVideo::reopen() {
  std::string path = path_;
  openSwap(path);
}

void MVideo::setGeometry(int width, int height, int channels, int depth) {
  width_ = width;
  height_ = height;
  channels_ = channels;
  depth_ = depth;
}

std::unique_ptr<MVideo> MVideo::openOrDie(const std::string& path,
                                          uint32_t frameOffset) {
  // The empty path is never probed and goes straight to the fatal message.
  if (!path.empty()) {
    // CLIF06 first: a directory holding names of both layouts is CLIF06.
    if (CLIF06::isDataset(path))
      return std::make_unique<CLIF06>(path, frameOffset);
    if (WPAFB09::isDataset(path))
      return std::make_unique<WPAFB09>(path, frameOffset);
  }
  fatal("tav::MVideo::openOrDie", "Cannot read video '" + path + "'.");
}

}  // namespace tav
