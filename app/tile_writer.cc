// The pyramid is built top-down: each level halves the one above with a
// 2 x 2 box filter (the last row or column of an odd size is repeated), rows
// split over the OpenMP team. Then every tile of every level is one item of
// a dynamic parallel loop, so the small levels do not wait for the big one.
#include "app/tile_writer.h"

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <opencv2/imgcodecs.hpp>
#include <thread>
#include <vector>

#include "app/atomic_file.h"
#include "app/frame_index.h"
#include "app/viewer_files.h"
#include "sys/path.h"

namespace tav {

namespace {

// Pads the frame number to six digits, so frame 42 with "_files" gives "000042_files"; larger
// numbers simply get more digits, and 32 bytes hold any uint32_t with these suffixes.
std::string frameName(uint32_t frame, const char* suffix) {
  char name[32];
  std::snprintf(name, sizeof(name), "%06u%s", frame, suffix);
  return name;
}

// A name no other writer uses at the same moment, in the same folder.
std::string uniqueSuffix() {
  // The atomic counter keeps concurrent writers in one process apart, and the process id keeps
  // separate processes apart.
  static std::atomic<unsigned> counter{0};
  return std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

// True only when every byte was written and fclose succeeded; fclose runs even after a short
// write, so the handle is always released.
bool writeFile(const std::string& path, const void* data, size_t size) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(data, 1, size, file) == size;
  return std::fclose(file) == 0 && written;
}

// Writes `path` under a temporary name and renames it into place.
bool replaceFile(const std::string& path, const void* data, size_t size,
                 std::string* error) {
  // Filled either by writeFileAtomically itself or by the lambda's strerror text.
  std::string reason;
  const bool ok = writeFileAtomically(
      path,
      [&](int fd, std::string* why) {
        if (writeAll(fd, data, size)) return true;
        *why = std::strerror(errno);
        return false;
      },
      &reason);
  if (!ok) *error = "cannot write '" + path + "': " + reason;
  return ok;
}

void removeTree(const std::string& path) {
  // FTW_DEPTH visits a folder's contents before the folder, so remove() finds each folder already
  // empty; FTW_PHYS removes symbolic links without following them; failures are ignored; 16 bounds
  // the descriptors nftw keeps open.
  nftw(
      path.c_str(),
      [](const char* name, const struct stat*, int, struct FTW*) {
        std::remove(name);
        return 0;
      },
      16, FTW_DEPTH | FTW_PHYS);
}

// The next level: 2 x 2 means, rounded half up; an odd last row or column
// is paired with itself.
cv::Mat halve(const cv::Mat& src) {
  // Sizes round up: a 5 x 3 source gives 3 x 2, and for x = 2 both x0 and x1 are column 4, so that
  // pixel counts twice; the +2 rounds half up, e.g. 1+2+2+2 = 7 gives (7+2)>>2 = 2.
  cv::Mat dst((src.rows + 1) / 2, (src.cols + 1) / 2, CV_8UC1);
  const int lastRow = src.rows - 1, lastCol = src.cols - 1;
#pragma omp parallel for schedule(static)
  for (int y = 0; y < dst.rows; y++) {
    const uint8_t* a = src.ptr<uint8_t>(std::min(2 * y, lastRow));
    const uint8_t* b = src.ptr<uint8_t>(std::min(2 * y + 1, lastRow));
    uint8_t* out = dst.ptr<uint8_t>(y);
    for (int x = 0; x < dst.cols; x++) {
      const int x0 = 2 * x, x1 = std::min(2 * x + 1, lastCol);
      out[x] = static_cast<uint8_t>((a[x0] + a[x1] + b[x0] + b[x1] + 2) >> 2);
    }
  }
  return dst;
}

struct Tile {
  int level;
  int col;
  int row;
};

}  // namespace

TileWriter::TileWriter(std::string dir, TileFormat format)
    : dir_(std::move(dir)), format_(format) {}

int TileWriter::levelCount(int width, int height) {
  // Counts halvings of the long side until it reaches 1, e.g. 5 -> 3 -> 2 -> 1 gives 4 levels; a 1
  // x 1 frame has a single level.
  int levels = 1;
  for (int size = std::max(width, height); size > 1; size = (size + 1) / 2)
    levels++;
  return levels;
}

bool TileWriter::hasFrame(uint32_t frame) const {
  // The descriptor is written only after the tiles are renamed into place, so its presence implies
  // complete tiles.
  return ::access(joinPath(dir_, frameName(frame, ".dzi")).c_str(), F_OK) == 0;
}

bool TileWriter::writeViewer(std::string* error) const {
  // Creates only the last path component; an existing folder is accepted.
  if (::mkdir(dir_.c_str(), 0755) != 0 && errno != EEXIST) {
    *error = "cannot create '" + dir_ + "': " + std::strerror(errno);
    return false;
  }
  for (size_t i = 0; i < kViewerFileCount; i++) {
    const ViewerFile& f = kViewerFiles[i];
    if (!replaceFile(joinPath(dir_, f.name), f.data, f.size, error))
      return false;
  }
  return true;
}

bool TileWriter::writeFrame(const cv::Mat& mosaic, const FrameInfo& info,
                            std::string* error) const {
  if (mosaic.channels() != 1 ||
      (mosaic.depth() != CV_8U && mosaic.depth() != CV_16U) || mosaic.empty()) {
    *error = "tiles are written of one-channel 8-bit or 16-bit images only";
    return false;
  }
  const char* extension = format_ == TileFormat::kJpeg ? "jpg" : "png";
  const std::string filesName = frameName(info.frame, "_files");
  const std::string files = joinPath(dir_, filesName);
  const std::string temp =
      joinPath(dir_, "." + filesName + ".tmp" + uniqueSuffix());

  // Step 1: the levels, the frame itself last.
  const int levels = levelCount(mosaic.cols, mosaic.rows);
  std::vector<cv::Mat> pyramid(levels);
  // An 8-bit mosaic is shared, not copied; 16-bit values are scaled by 1/257 so 65535 maps to 255.
  if (mosaic.depth() == CV_8U)
    pyramid[levels - 1] = mosaic;
  else
    mosaic.convertTo(pyramid[levels - 1], CV_8U, 1.0 / 257.0);
  // Index levels - 1 is full resolution and index 0 the single pixel, each built from the one just
  // above.
  for (int level = levels - 2; level >= 0; level--)
    pyramid[level] = halve(pyramid[level + 1]);

  // Step 2: the folders and the list of tiles.
  std::vector<Tile> tiles;
  // The first failing mkdir ends the loop, so errno still describes it when the error is reported.
  bool ok = ::mkdir(temp.c_str(), 0755) == 0;
  for (int level = 0; ok && level < levels; level++) {
    ok = ::mkdir(joinPath(temp, std::to_string(level)).c_str(), 0755) == 0;
    // Ceiling division: 600 columns with 256-pixel tiles give 3 tiles.
    const int cols = (pyramid[level].cols + kTileSize - 1) / kTileSize;
    const int rows = (pyramid[level].rows + kTileSize - 1) / kTileSize;
    for (int row = 0; row < rows; row++)
      for (int col = 0; col < cols; col++) tiles.push_back({level, col, row});
  }
  if (!ok) {
    *error = "cannot create '" + temp + "': " + std::strerror(errno);
    removeTree(temp);
    return false;
  }

  // Step 3: the tiles, on every thread of the team.
  const std::vector<int> params =
      format_ == TileFormat::kJpeg
          ? std::vector<int>{cv::IMWRITE_JPEG_QUALITY, kJpegQuality}
          : std::vector<int>{cv::IMWRITE_PNG_COMPRESSION, 1};
  const std::string dotExtension = std::string(".") + extension;
  std::atomic<bool> failed{false};
  std::mutex errorLock;
  std::string firstError;
#pragma omp parallel
  {
    // Each thread reuses its own encode buffer across its tiles.
    std::vector<uchar> bytes;
#pragma omp for schedule(dynamic, 4)
    for (size_t i = 0; i < tiles.size(); i++) {
      // An OpenMP loop cannot break, so after a failure the remaining items just return early.
      if (failed) continue;
      const Tile& t = tiles[i];
      const cv::Mat& image = pyramid[t.level];
      // Inner sides take kOverlap extra pixels: tile column 1 of a 600-wide level spans x 255 to
      // 513, column 0 starts at 0.
      const int x0 = std::max(0, t.col * kTileSize - kOverlap);
      const int y0 = std::max(0, t.row * kTileSize - kOverlap);
      const int x1 = std::min(image.cols, (t.col + 1) * kTileSize + kOverlap);
      const int y1 = std::min(image.rows, (t.row + 1) * kTileSize + kOverlap);
      const std::string path =
          joinPath(temp, std::to_string(t.level) + "/" + std::to_string(t.col) +
                             "_" + std::to_string(t.row) + dotExtension);
      bool done = false;
      // An exception from imencode counts as a failed tile, not an escape from the parallel
      // region.
      try {
        done = cv::imencode(dotExtension,
                            image(cv::Range(y0, y1), cv::Range(x0, x1)), bytes,
                            params) &&
               writeFile(path, bytes.data(), bytes.size());
      } catch (const cv::Exception&) {
      }
      // exchange lets only the first failing thread record its message.
      if (!done && !failed.exchange(true)) {
        std::lock_guard<std::mutex> lock(errorLock);
        firstError = "cannot write '" + path + "'";
      }
    }
  }
  if (failed) {
    *error = firstError;
    removeTree(temp);
    return false;
  }

  // Step 4: swap the new tiles in, then the descriptor, then the list entry.
  const std::string old =
      joinPath(dir_, "." + filesName + ".old" + uniqueSuffix());
  // Fails when there is no earlier pyramid, in which case nothing needs restoring later.
  const bool hadOld = std::rename(files.c_str(), old.c_str()) == 0;
  if (std::rename(temp.c_str(), files.c_str()) != 0) {
    *error = "cannot rename '" + temp + "' to '" + files +
             "': " + std::strerror(errno);
    removeTree(temp);
    // Puts the earlier pyramid back so a failed rename leaves the frame as it was.
    if (hadOld) std::rename(old.c_str(), files.c_str());
    return false;
  }
  // The earlier tiles are deleted only after the new folder is in place.
  if (hadOld) removeTree(old);
  const std::string descriptor =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<Image xmlns=\"http://schemas.microsoft.com/deepzoom/2008\" Format=\"" +
      std::string(extension) + "\" Overlap=\"" + std::to_string(kOverlap) +
      "\" TileSize=\"" + std::to_string(kTileSize) + "\">\n  <Size Width=\"" +
      std::to_string(mosaic.cols) + "\" Height=\"" +
      std::to_string(mosaic.rows) + "\"/>\n</Image>\n";
  // Written after the tiles, so a viewer reading the descriptor finds every tile it names.
  if (!replaceFile(joinPath(dir_, frameName(info.frame, ".dzi")),
                   descriptor.data(), descriptor.size(), error))
    return false;

  FrameEntry entry;
  entry.frame = info.frame;
  entry.width = mosaic.cols;
  entry.height = mosaic.rows;
  entry.x = info.canvas.x;
  entry.y = info.canvas.y;
  entry.format = extension;
  entry.cameras = info.camerasPresent;
  // The frames.json entry comes last, listing the frame only once its tiles and descriptor exist.
  return FrameIndex(dir_).update(entry, error);
}

}  // namespace tav
