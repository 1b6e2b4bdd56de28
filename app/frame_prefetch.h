// FramePrefetch: reads one frame's camera images on a thread of its own
// while the caller parses the pose file.
//
// The read is the one FrameRenderer makes for a frame on a fresh reader:
// open the dataset, move to the frame, read its cameras. Its messages are
// held back, and a read that printed anything or failed is dropped: the
// renderer then reads the frame itself, in its place in the run, and prints
// what that read prints. A run therefore prints the same lines, in the same
// order, with or without the prefetch.
//
// While the read is under way, a fatal ending on another thread
// (sys/report.h) waits for it before the process exits, so that the exit
// never tears down what the read still uses.
#ifndef TAV_APP_FRAME_PREFETCH_H_
#define TAV_APP_FRAME_PREFETCH_H_

#include <cstdint>
#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <thread>
#include <vector>

#include "sys/report.h"
#include "video/m_video.h"

namespace tav {

// A frame read ahead: the reader, just past the frame, and what it read.
struct PrefetchedFrame {
  std::unique_ptr<MVideo> video;
  // The reader's position when it was opened: the dataset's first frame.
  uint32_t firstFrame = 0;
  uint32_t frame = 0;
  std::vector<cv::Mat> images;
  std::vector<uint8_t> badFlags;
};

class FramePrefetch {
 public:
  // Starts reading `frame` of the dataset at `datasetPath`. One prefetch at
  // a time per process.
  FramePrefetch(const std::string& datasetPath, uint32_t frame);
  // Waits for the read.
  ~FramePrefetch();

  FramePrefetch(const FramePrefetch&) = delete;
  FramePrefetch& operator=(const FramePrefetch&) = delete;

  // Waits for the read; returns the frame when it was read without a
  // message, otherwise nullptr. Once only.
  std::unique_ptr<PrefetchedFrame> take();

 private:
  void read(const std::string& datasetPath, uint32_t frame);
  void wait();
  static void waitThenExit(int status);

  std::unique_ptr<PrefetchedFrame> frame_;
  FatalHandler previousHandler_;
  std::thread thread_;
};

}  // namespace tav

#endif  // TAV_APP_FRAME_PREFETCH_H_
