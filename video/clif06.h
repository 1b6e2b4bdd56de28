// CLIF06: the MVideo reader of the CLIF 2006 dataset layout.
//
// One flat directory holds one raw file per camera and frame, named
// "%06u-%06u.raw" from the camera number (0 to N-1) and the frame number,
// e.g. 000003-000012.raw for camera 3 of frame 12. The scan only finds the
// frame range (from characters 7 to 12 of every accepted name); each camera
// image is then opened under the name built from the camera and the frame
// position, so a name accepted with a capital extension is still read under
// the lower-case one. Raw files hold 2672 rows of 4008 bytes
// (video/raw_image.h).
//
// Names the pattern accepts whose characters 7 to 12 do not hold the frame
// number the pattern reads (names shorter than 13 characters, signs, fewer
// digits) are skipped.
//
// Thread safety: one thread at a time (MVideo).
#ifndef TAV_VIDEO_CLIF06_H_
#define TAV_VIDEO_CLIF06_H_

#include <cstdint>
#include <string>

#include "video/m_video.h"

namespace tav {

class CLIF06 : public MVideo {
 public:
  static constexpr int kWidth = 4008;
  static constexpr int kHeight = 2672;

  // Opens the directory `path` and stands at frame frameOffset + the first
  // frame found. Throws std::runtime_error("tav::CLIF06::openVideo(): The
  // path is not a directory.") when it is not a directory; prints
  // "***tav::CLIF06::openVideo(): No CLIF06 frames in this path!" when no
  // name is found.
  CLIF06(const std::string& path, uint32_t frameOffset);
  ~CLIF06() override;

  // Listing filter (tav_ListFilter): non-zero when sscanf with "%06d-%06d."
  // assigns both numbers and the extension is "raw" in any letter case.
  static int fileFilter(const char* directory, const char* name);
  // True when `path` is a directory holding at least one accepted name.
  static bool isDataset(const std::string& path);

  // getFrame of <path>/<camera>-<frame position>.raw ("%06u-%06u.raw"); no
  // range test, so a missing file reports that it cannot be opened.
  void getCameraImage(uint32_t camera, cv::Mat& image, uint8_t* flag) override;
  void skipFrames(uint32_t n) override;
  bool atEnd() const override;

  // Reads the raw file at `path` into `image` (getHeight() x getWidth(),
  // CV_8UC1; buffer handling of MVideo::getCameraImage). When it does not
  // open: prints "***tav::CLIF06::getFrame(): Cannot open file '<path>'.",
  // leaves `image` empty, flag 1. When it is shorter than the image or a read
  // fails: prints "***tav::CLIF06::getFrame(): I/O error reading '<path>'.",
  // rows from the first incomplete one on are 0, flag 1. Otherwise flag 0.
  void getFrame(const std::string& path, cv::Mat& image, uint8_t* flag) const;

  // Smallest and largest frame number found; 4294967295 and 0 when none.
  uint32_t firstFrame() const { return firstFrame_; }
  uint32_t lastFrame() const { return lastFrame_; }

 protected:
  void openVideo() override;
  void closeVideo() override;

 private:
  uint32_t firstFrame_ = 4294967295u;
  uint32_t lastFrame_ = 0;
};

}  // namespace tav

#endif  // TAV_VIDEO_CLIF06_H_
