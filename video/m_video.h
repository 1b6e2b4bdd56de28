// Multi-camera video: the abstract reader of a wide-area dataset directory.
//
// A dataset directory holds one raw image file per camera and frame; a frame
// is the set of the N camera images that share one frame number. An MVideo
// keeps a frame position (the frame number that the next getFrames delivers),
// delivers one frame set per call and lets the caller skip forward. All
// frame-position arithmetic is modulo 2^32.
//
// Concrete readers: WPAFB09 (video/wpafb09.h) and CLIF06 (video/clif06.h).
// openOrDie() picks the one that understands a directory. A reader opens its
// directory in its constructor and stays open until destroyed; close(),
// open(), openSwap() and reopen() re-run the scan.
//
// Ownership: the reader owns its path and scan result, never the images; the
// frame set (images and bad flags) belongs to the caller.
// Thread safety: one thread at a time; nothing is locked.
#ifndef TAV_VIDEO_M_VIDEO_H_
#define TAV_VIDEO_M_VIDEO_H_

#include <cstdint>
#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace tav {

class MVideo {
  // The virtual operations are declared in their fixed slot order: the three
  // reader hooks first, then the destructor and the common operations.
 protected:
  // Scans the directory at path(): sets the reader's frame range and the
  // image geometry, then adds the first frame number to the frame position.
  // Throws std::runtime_error when the path is not a directory.
  virtual void openVideo() = 0;
  // Forgets the scan.
  virtual void closeVideo() = 0;

 public:
  // Reads the image of `camera` at the current frame position into `image`
  // (8-bit, one channel), or leaves `image` empty when the camera has no
  // readable file. When `flag` is given it becomes 1 for a missing or damaged
  // image and 0 for one read in full. The frame position does not move.
  // `image` keeps its pixel buffer when it alone owns a continuous buffer of
  // the right size and type; otherwise it gets a new one, so other matrices
  // sharing its old pixels never see the new frame.
  virtual void getCameraImage(uint32_t camera, cv::Mat& image,
                              uint8_t* flag) = 0;

  virtual ~MVideo();

  // Closes, then opens the directory `path` with the camera count kept.
  // The frame position ends at the first frame of the new scan. Throws
  // std::runtime_error when `path` is not a directory.
  virtual void open(const std::string& path);
  // As open(), but takes the caller's text over: afterwards `path` holds
  // what the reader held after closing (the empty text).
  virtual void openSwap(std::string& path);

  virtual int getWidth() const;
  virtual int getHeight() const;
  virtual int getChannels() const;
  // OpenCV depth code of the samples (0 = CV_8U).
  virtual int getDepth() const;
  virtual uint32_t getCameraCount() const;
  // The frame position: the frame number the next getFrames delivers.
  virtual uint32_t getFrameNumber() const;

  // Frame position, camera count and image geometry 0, path empty; the scan
  // is forgotten.
  virtual void close();

  // getFrames(), then every delivered image with more than one channel is
  // converted BGR -> grey. Returns what getFrames returned.
  virtual bool getFramesGray(std::vector<cv::Mat>& images,
                             std::vector<uint8_t>* flags = nullptr);
  // getFrames(), then every delivered image with other than three channels
  // is converted grey -> BGR (cv::Exception for images with neither one nor
  // three channels). Returns what getFrames returned.
  virtual bool getFramesColor(std::vector<cv::Mat>& images,
                              std::vector<uint8_t>* flags = nullptr);
  // Reads one frame set at the frame position: `images` (and `flags` when
  // given) are resized to getCameraCount() entries and entry i receives
  // getCameraImage(i, ...), for several cameras at once on the OpenMP
  // threads (getCameraImage must allow concurrent calls for different
  // cameras); messages come out in camera order. Returns true when at least one
  // camera delivered an image (data and at least one element); the position
  // then advances by one. Otherwise returns false and advances only when not
  // atEnd(). Never fails as a whole: missing or damaged cameras are flagged
  // (messages as the reader gives them).
  virtual bool getFrames(std::vector<cv::Mat>& images,
                         std::vector<uint8_t>* flags = nullptr);
  // Opens the same path again (openSwap with a copy of the path).
  virtual void reopen();

  // Frame position += n (modulo 2^32); a result beyond the last frame
  // becomes the last frame + 1.
  virtual void skipFrames(uint32_t n) = 0;
  // True when the frame position is past the last frame.
  virtual bool atEnd() const = 0;

  // Returns the reader for the dataset directory `path`, standing at frame
  // frameOffset + its first frame: CLIF06 when that layout's names are found,
  // else WPAFB09. When neither layout is found (also for the empty path),
  // prints "***tav::MVideo::openOrDie(): Cannot read video '<path>'." and
  // ends the run with status 1 (tav::fatal). A directory that vanishes
  // between the test and the reader's construction throws the reader's
  // std::runtime_error.
  static std::unique_ptr<MVideo> openOrDie(const std::string& path,
                                           uint32_t frameOffset);

  MVideo(const MVideo&) = delete;
  MVideo& operator=(const MVideo&) = delete;

 protected:
  // Frame position = frameOffset, camera count 6, geometry 0. The reader's
  // constructor then runs its own openVideo().
  MVideo(const std::string& path, uint32_t frameOffset);

  const std::string& path() const { return path_; }
  void setFramePosition(uint32_t position) { framePosition_ = position; }
  void setGeometry(int width, int height, int channels, int depth);

 private:
  uint32_t framePosition_;
  std::string path_;
  uint32_t cameraCount_;
  int width_ = 0;
  int height_ = 0;
  int channels_ = 0;
  int depth_ = 0;
};

}  // namespace tav

#endif  // TAV_VIDEO_M_VIDEO_H_
