#include "video/wpafb09.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>

#include "sys/path.h"
#include "sys/report.h"
#include "sys/sys.h"
#include "video/raw_image.h"

namespace tav {

namespace {

constexpr uint32_t kNoFrame = 4294967295u;
// Frame number characters of a name: 6 characters from index 17.
constexpr size_t kFrameStart = 17;
constexpr size_t kFrameLength = 6;

// The four fields of a name; the literal after the camera is not checked
// (sscanf stops assigning there).
struct NameFields {
  int first = 0;
  int frame = 0;
  int camera = 0;
};

bool scanName(const char* name, NameFields* fields) {
  char prefix[15];
  return std::sscanf(name, "%14s-%02d%06d-%02d-VIS.", prefix, &fields->first,
                     &fields->frame, &fields->camera) == 4;
}

// The frame number of an accepted name, taken from its fixed characters and
// cross-checked against what the pattern read, so that the range and the
// table index agree. False for names whose fixed characters hold something
// else (then the pattern's number could lie outside the table).
bool nameFrame(const std::string& name, const NameFields& fields,
               uint32_t* frame) {
  if (name.size() < kFrameStart + kFrameLength || fields.frame < 0)
    return false;
  std::string digits = name.substr(kFrameStart, kFrameLength);
  uint32_t value =
      static_cast<uint32_t>(std::strtoul(digits.c_str(), nullptr, 10));
  if (value != static_cast<uint32_t>(fields.frame)) return false;
  *frame = value;
  return true;
}

}  // namespace

WPAFB09::WPAFB09(const std::string& path, uint32_t frameOffset)
    : MVideo(path, frameOffset) {
  openVideo();
}

WPAFB09::~WPAFB09() = default;

int WPAFB09::fileFilter(const char*, const char* name) {
  NameFields fields;
  if (!scanName(name, &fields)) return 0;
  return strcasecmp(fileExtension(name).c_str(), "raw") == 0;
}

bool WPAFB09::isDataset(const std::string& path) {
  if (!tav_isDir(path.c_str())) return false;
  uint32_t count = 0;
  char** list = tav_listDir(path.c_str(), &count, fileFilter);
  tav_freeList(list, count);
  return count > 0;
}

void WPAFB09::openVideo() {
  if (!tav_isDir(path().c_str()))
    raise("tav::WPAFB09::openVideo(): The path is not a directory.");
  closeVideo();

  uint32_t count = 0;
  char** list = tav_listDir(path().c_str(), &count, fileFilter);
  fileNames_.assign(list, list + count);
  tav_freeList(list, count);

  // Frame range of the usable names.
  for (const std::string& name : fileNames_) {
    NameFields fields;
    uint32_t frame;
    if (!scanName(name.c_str(), &fields) || !nameFrame(name, fields, &frame))
      continue;
    if (frame < firstFrame_) firstFrame_ = frame;
    if (frame > lastFrame_) lastFrame_ = frame;
  }

  if (lastFrame_ < firstFrame_) {
    report("tav::WPAFB09::openVideo", "No WPAFB09 frames in this path!");
  } else {
    tableColumns_ = getCameraCount();
    size_t rows = static_cast<size_t>(lastFrame_ - firstFrame_) + 1;
    frameTable_.assign(rows * tableColumns_, -1);
    // In listing order, so that of two names for one cell the later wins.
    for (size_t j = 0; j < fileNames_.size(); ++j) {
      NameFields fields;
      uint32_t frame;
      if (!scanName(fileNames_[j].c_str(), &fields) ||
          !nameFrame(fileNames_[j], fields, &frame))
        continue;
      if (fields.camera < 0 ||
          static_cast<uint32_t>(fields.camera) >= tableColumns_)
        continue;
      size_t row = frame - firstFrame_;
      frameTable_[row * tableColumns_ + static_cast<size_t>(fields.camera)] =
          static_cast<int32_t>(j);
    }
  }

  setGeometry(kWidth, kHeight, 1, CV_8U);
  setFramePosition(getFrameNumber() + firstFrame_);
}

void WPAFB09::closeVideo() {
  firstFrame_ = kNoFrame;
  lastFrame_ = 0;
  fileNames_.clear();
  fileNames_.shrink_to_fit();
  frameTable_.clear();
  frameTable_.shrink_to_fit();
  tableColumns_ = 0;
}

void WPAFB09::getCameraImage(uint32_t camera, cv::Mat& image, uint8_t* flag) {
  uint32_t position = getFrameNumber();
  if (!frameTable_.empty() && position >= firstFrame_ &&
      position <= lastFrame_ && camera < tableColumns_) {
    size_t row = position - firstFrame_;
    int32_t index = frameTable_[row * tableColumns_ + camera];
    if (index >= 0) {
      getFrame(joinPath(path(), fileNames_[static_cast<size_t>(index)]), image,
               flag);
      return;
    }
  }
  if (flag != nullptr) *flag = 1;
  image.release();
}

void WPAFB09::skipFrames(uint32_t n) {
  uint32_t position = getFrameNumber() + n;
  if (position > lastFrame_) position = lastFrame_ + 1;
  setFramePosition(position);
}

bool WPAFB09::atEnd() const { return getFrameNumber() > lastFrame_; }

void WPAFB09::getFrame(const std::string& path, cv::Mat& image,
                       uint8_t* flag) const {
  RawReadResult result = readRawImage(path, getWidth(), getHeight(), image);
  if (result == RawReadResult::kCannotOpen) {
    report("tav::WPAFB09::getFrame", "Cannot open file '" + path + "'.");
  } else if (result == RawReadResult::kShort) {
    report("tav::WPAFB09::getFrame", "I/O error reading '" + path + "'.");
  }
  if (flag != nullptr) *flag = result == RawReadResult::kRead ? 0 : 1;
}

}  // namespace tav
