// Fuzz target: what a dataset directory can hand the readers. One input
// drives three things:
//   - both file-name filters on arbitrary names;
//   - the raw camera-file read of a small image (arbitrary width and height
//     up to 40, arbitrary file length), checked against the bytes: complete
//     rows hold the file's bytes, the rest is 0, the result says which; and
//     a reused pixel buffer never writes through an older view of it;
//   - a dataset directory holding files with the fuzzed names, opened as the
//     driver opens it, moved by an arbitrary frame offset and skip, and asked
//     for one camera (possibly out of range).
// A fatal outcome ("Cannot read video") is accepted; crashes, sanitizer
// reports, leaks, exceptions and broken checks are findings.
#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "fuzz/fuzz_env.h"
#include "video/clif06.h"
#include "video/m_video.h"
#include "video/raw_image.h"
#include "video/wpafb09.h"

namespace tav {
namespace fuzz {
namespace {

constexpr int kMaxSide = 40;
constexpr size_t kMaxRawBytes = 2048;
constexpr int kMaxNames = 12;
constexpr size_t kMaxNameLength = 40;

// A private scratch directory, removed at exit (the name is never freed, so
// that the exit handler can still use it).
const std::string& scratch() {
  static const std::string* dir = [] {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tav_fuzz_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    std::atexit([] { std::filesystem::remove_all(scratch()); });
    return new std::string(pattern);
  }();
  return *dir;
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool usableName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

void checkRawRead(const std::string& bytes, int width, int height) {
  const std::string path = scratch() + "/raw";
  writeFile(path, bytes);
  cv::Mat image;
  RawReadResult result = readRawImage(path, width, height, image);
  const size_t total = static_cast<size_t>(width) * static_cast<size_t>(height);
  if (result !=
      (bytes.size() >= total ? RawReadResult::kRead : RawReadResult::kShort))
    std::abort();
  if (image.rows != height || image.cols != width || image.type() != CV_8UC1)
    std::abort();
  for (int r = 0; r < height; r++) {
    const bool complete = static_cast<size_t>(r + 1) * width <= bytes.size();
    for (int c = 0; c < width; c++) {
      const uint8_t expected =
          complete
              ? static_cast<uint8_t>(bytes[static_cast<size_t>(r) * width + c])
              : 0;
      if (image.at<uint8_t>(r, c) != expected) std::abort();
    }
  }

  // A second read into the same matrix must not change pixels an older
  // view still shares.
  cv::Mat view = image;
  const cv::Mat before = image.clone();
  std::string other(bytes.rbegin(), bytes.rend());
  writeFile(path, other);
  readRawImage(path, width, height, image);
  if (total > 0 && cv::norm(view, before, cv::NORM_INF) != 0) std::abort();
}

void checkDataset(const std::vector<std::string>& names, uint32_t offset,
                  uint32_t skip, uint32_t camera) {
  const std::string dir = scratch() + "/data";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directory(dir);
  for (const std::string& name : names) {
    if (usableName(name)) writeFile(dir + "/" + name, "");
  }

  std::unique_ptr<MVideo> video;
  try {
    video = MVideo::openOrDie(dir, offset);
  } catch (const FatalExit&) {
    return;  // no accepted name
  }
  if (video->getCameraCount() != 6) std::abort();
  if (const WPAFB09* wpafb = dynamic_cast<const WPAFB09*>(video.get())) {
    for (const std::string& name : wpafb->fileNames()) {
      if (!WPAFB09::fileFilter(dir.c_str(), name.c_str())) std::abort();
    }
  }
  video->skipFrames(skip);
  video->atEnd();
  cv::Mat image;
  uint8_t flag = 2;
  video->getCameraImage(camera, image, &flag);
  // Every fuzzed file is empty: an image, if any, is all zeros and flagged.
  if (flag != 1) std::abort();
  if (!image.empty() &&
      (image.rows != video->getHeight() || image.cols != video->getWidth() ||
       cv::countNonZero(image) != 0))
    std::abort();
}

}  // namespace
}  // namespace fuzz
}  // namespace tav

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tav::fuzz::installFuzzEnv();
  FuzzedDataProvider input(data, size);
  const int width = input.ConsumeIntegralInRange<int>(0, tav::fuzz::kMaxSide);
  const int height = input.ConsumeIntegralInRange<int>(0, tav::fuzz::kMaxSide);
  const uint32_t offset = input.ConsumeIntegral<uint32_t>();
  const uint32_t skip = input.ConsumeIntegral<uint32_t>();
  const uint32_t camera = input.ConsumeIntegral<uint8_t>();
  const std::string raw =
      input.ConsumeRandomLengthString(tav::fuzz::kMaxRawBytes);
  std::vector<std::string> names;
  while (input.remaining_bytes() > 0 &&
         names.size() < static_cast<size_t>(tav::fuzz::kMaxNames))
    names.push_back(input.ConsumeRandomLengthString(tav::fuzz::kMaxNameLength));

  for (const std::string& name : names) {
    tav::WPAFB09::fileFilter("", name.c_str());
    tav::CLIF06::fileFilter("", name.c_str());
  }
  tav::fuzz::checkRawRead(raw, width, height);
  tav::fuzz::checkDataset(names, offset, skip, camera);
  return 0;
}
