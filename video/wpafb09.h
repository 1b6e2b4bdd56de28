// WPAFB09: the MVideo reader of the WPAFB 2009 dataset layout.
//
// One flat directory holds one raw file per camera and frame, named
//   <14 non-blanks>-<2 digits><6-digit frame>-<2-digit camera>-VIS.raw
// (the extension in any letter case), e.g. 20091021203422-01000100-02-VIS.raw
// for camera 2 of frame 100. The frame number stands at characters 17 to 22
// of the name. The reader scans the directory once when it opens, keeps a
// table from (frame, camera) to file name, and reads one raw file (4872 x
// 3248 bytes, video/raw_image.h) per camera and frame on request; nothing is
// cached between reads.
//
// Names the pattern accepts but that cannot be placed in the table are
// skipped: a name whose characters 17 to 22 do not hold the frame number the
// pattern reads (a sign, blanks or shifted digits) is ignored altogether, and
// a name whose camera number lies outside 0 to N-1 widens the frame range but
// gets no table cell.
//
// Thread safety: one thread at a time (MVideo).
#ifndef TAV_VIDEO_WPAFB09_H_
#define TAV_VIDEO_WPAFB09_H_

#include <cstdint>
#include <string>
#include <vector>

#include "video/m_video.h"

namespace tav {

class WPAFB09 : public MVideo {
 public:
  static constexpr int kWidth = 4872;
  static constexpr int kHeight = 3248;

  // Opens the directory `path` and stands at frame frameOffset + the first
  // frame found. Throws std::runtime_error("tav::WPAFB09::openVideo(): The
  // path is not a directory.") when it is not a directory; prints
  // "***tav::WPAFB09::openVideo(): No WPAFB09 frames in this path!" when no
  // name is found (every camera then reads as missing).
  WPAFB09(const std::string& path, uint32_t frameOffset);
  ~WPAFB09() override;

  // Listing filter (tav_ListFilter): non-zero when `name` has the pattern's
  // four fields and the extension "raw" in any letter case. The text between
  // the camera number and the extension is not examined.
  static int fileFilter(const char* directory, const char* name);
  // True when `path` is a directory holding at least one accepted name.
  static bool isDataset(const std::string& path);

  // Empty image and flag 1, silently, when the frame position is outside the
  // range or the table has no file for this camera and frame; else getFrame.
  void getCameraImage(uint32_t camera, cv::Mat& image, uint8_t* flag) override;
  void skipFrames(uint32_t n) override;
  bool atEnd() const override;

  // Reads the raw file at `path` into `image` (getHeight() x getWidth(),
  // CV_8UC1; buffer handling of MVideo::getCameraImage). When it does not
  // open: prints "***tav::WPAFB09::getFrame(): Cannot open file '<path>'.",
  // leaves `image` empty, flag 1. When it is shorter than the image or a read
  // fails: prints "***tav::WPAFB09::getFrame(): I/O error reading '<path>'.",
  // rows from the first incomplete one on are 0, flag 1. Otherwise flag 0.
  void getFrame(const std::string& path, cv::Mat& image, uint8_t* flag) const;

  // Smallest and largest frame number found; 4294967295 and 0 when none.
  uint32_t firstFrame() const { return firstFrame_; }
  uint32_t lastFrame() const { return lastFrame_; }
  // The accepted names, in directory-listing order.
  const std::vector<std::string>& fileNames() const { return fileNames_; }

 protected:
  void openVideo() override;
  void closeVideo() override;

 private:
  uint32_t firstFrame_ = 4294967295u;
  uint32_t lastFrame_ = 0;
  std::vector<std::string> fileNames_;
  // (lastFrame_ - firstFrame_ + 1) rows of tableColumns_ cells, row-major:
  // index into fileNames_, or -1 when that camera has no file for that frame.
  // Empty while no frame is known.
  std::vector<int32_t> frameTable_;
  uint32_t tableColumns_ = 0;
};

}  // namespace tav

#endif  // TAV_VIDEO_WPAFB09_H_
