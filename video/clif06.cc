/*
 * Scans a flat directory once at open to find the smallest and largest frame number among the
 * names the filter accepts, then reads each camera image under a name built from the camera and
 * the current frame position. openVideo clears the range through closeVideo before the scan, sets
 * the fixed geometry and adds the first frame found to the position. skipFrames and atEnd both
 * measure against lastFrame_, and getFrame turns the raw read result into a report and a 0/1 flag.
 */
#include "video/clif06.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>

#include "sys/path.h"
#include "sys/report.h"
#include "sys/sys.h"
#include "video/raw_image.h"

namespace tav {

namespace {

// Starting the minimum here and the maximum at 0 makes any found frame replace both, and leaves
// lastFrame_ < firstFrame_ when nothing was found.
constexpr uint32_t kNoFrame = 4294967295u;
// Frame number characters of a name: 6 characters from index 7.
constexpr size_t kFrameStart = 7;
constexpr size_t kFrameLength = 6;

bool scanName(const char* name, int* camera, int* frame) {
  // "%06d" also takes signs and fewer digits, so a match alone does not prove the fixed frame
  // characters hold the number. For example, "000003-000012.raw" gives camera 3 and frame 12.
  return std::sscanf(name, "%06d-%06d.", camera, frame) == 2;
}

// The frame number of an accepted name from its fixed characters, provided
// they hold the number the pattern read; false for names too short for
// those characters or holding something else there.
bool nameFrame(const std::string& name, uint32_t* frame) {
  int camera = 0;
  int scanned = 0;
  if (name.size() < kFrameStart + kFrameLength ||
      !scanName(name.c_str(), &camera, &scanned) || scanned < 0)
    return false;
  // For "000003-000012.raw" this is "000012", which must parse to the scanned 12.
  std::string digits = name.substr(kFrameStart, kFrameLength);
  uint32_t value =
      static_cast<uint32_t>(std::strtoul(digits.c_str(), nullptr, 10));
  if (value != static_cast<uint32_t>(scanned)) return false;
  *frame = value;
  return true;
}

}  // namespace

CLIF06::CLIF06(const std::string& path, uint32_t frameOffset)
    : MVideo(path, frameOffset) {
  openVideo();
}

CLIF06::~CLIF06() = default;

int CLIF06::fileFilter(const char*, const char* name) {
  int camera = 0;
  int frame = 0;
  if (!scanName(name, &camera, &frame)) return 0;
  return strcasecmp(fileExtension(name).c_str(), "raw") == 0;
}

bool CLIF06::isDataset(const std::string& path) {
  if (!tav_isDir(path.c_str())) return false;
  uint32_t count = 0;
  char** list = tav_listDir(path.c_str(), &count, fileFilter);
  tav_freeList(list, count);
  return count > 0;
}

void CLIF06::openVideo() {
  if (!tav_isDir(path().c_str()))
    raise("tav::CLIF06::openVideo(): The path is not a directory.");
  closeVideo();

  uint32_t count = 0;
  char** list = tav_listDir(path().c_str(), &count, fileFilter);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t frame;
    if (!nameFrame(list[i], &frame)) continue;
    if (frame < firstFrame_) firstFrame_ = frame;
    if (frame > lastFrame_) lastFrame_ = frame;
  }
  tav_freeList(list, count);

  if (lastFrame_ < firstFrame_)
    report("tav::CLIF06::openVideo", "No CLIF06 frames in this path!");

  setGeometry(kWidth, kHeight, 1, CV_8U);
  setFramePosition(getFrameNumber() + firstFrame_);
}

void CLIF06::closeVideo() {
  firstFrame_ = kNoFrame;
  lastFrame_ = 0;
}

void CLIF06::getCameraImage(uint32_t camera, cv::Mat& image, uint8_t* flag) {
  char name[32];
  std::snprintf(name, sizeof(name), "%06u-%06u.raw", camera, getFrameNumber());
  getFrame(joinPath(path(), name), image, flag);
}

void CLIF06::skipFrames(uint32_t n) {
  uint32_t position = getFrameNumber() + n;
  // Clamping to one past the last frame makes atEnd true; for example, last 20, position 18 and n
  // 5 give 21.
  if (position > lastFrame_) position = lastFrame_ + 1;
  setFramePosition(position);
}

bool CLIF06::atEnd() const { return getFrameNumber() > lastFrame_; }

void CLIF06::getFrame(const std::string& path, cv::Mat& image,
                      uint8_t* flag) const {
  RawReadResult result = readRawImage(path, getWidth(), getHeight(), image);
  if (result == RawReadResult::kCannotOpen) {
    report("tav::CLIF06::getFrame", "Cannot open file '" + path + "'.");
  } else if (result == RawReadResult::kShort) {
    report("tav::CLIF06::getFrame", "I/O error reading '" + path + "'.");
  }
  // Only a complete read gives flag 0.
  if (flag != nullptr) *flag = result == RawReadResult::kRead ? 0 : 1;
}

}  // namespace tav
