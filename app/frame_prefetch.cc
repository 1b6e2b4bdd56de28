#include "app/frame_prefetch.h"

#include <atomic>
#include <cstdlib>
#include <sstream>
#include <utility>

namespace tav {

namespace {

// The prefetch under way, for the fatal handler.
std::atomic<FramePrefetch*> g_running{nullptr};

}  // namespace

FramePrefetch::FramePrefetch(const std::string& datasetPath, uint32_t frame)
    : previousHandler_(nullptr) {
  g_running.store(this);
  previousHandler_ = setFatalHandler(&FramePrefetch::waitThenExit);
  thread_ = std::thread(&FramePrefetch::read, this, datasetPath, frame);
}

FramePrefetch::~FramePrefetch() {
  wait();
  setFatalHandler(previousHandler_);
  g_running.store(nullptr);
}

std::unique_ptr<PrefetchedFrame> FramePrefetch::take() {
  wait();
  return std::move(frame_);
}

void FramePrefetch::wait() {
  if (thread_.joinable()) thread_.join();
}

void FramePrefetch::waitThenExit(int status) {
  FramePrefetch* running = g_running.load();
  FatalHandler previous = nullptr;
  if (running != nullptr) {
    running->wait();
    previous = running->previousHandler_;
  }
  if (previous != nullptr) previous(status);
  std::exit(status);
}

void FramePrefetch::read(const std::string& datasetPath, uint32_t frame) {
  // Messages go to a log that only tells whether there were any; a fatal
  // ending throws instead of ending the run.
  std::ostringstream log;
  setThreadOutput(&log);
  setThreadFatalDeferred(true);
  try {
    auto read = std::make_unique<PrefetchedFrame>();
    read->video = MVideo::openOrDie(datasetPath, 0);
    read->firstFrame = read->video->getFrameNumber();
    read->frame = frame;
    if (frame >= read->firstFrame) {
      read->video->skipFrames(frame - read->firstFrame);
      read->video->getFrames(read->images, &read->badFlags);
      if (log.tellp() == 0) frame_ = std::move(read);
    }
  } catch (...) {
    // A failed read is dropped; the renderer's own read reports it.
  }
  setThreadFatalDeferred(false);
  setThreadOutput(nullptr);
}

}  // namespace tav
