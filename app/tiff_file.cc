// The tiles are compressed first, all levels at once on the OpenMP threads:
// each thread differences a tile as the horizontal predictor does, encodes it
// through a TIFF of its own in memory (the library's codec) and keeps the
// compressed bytes. The
// file is then written in two passes on one thread: the image directories,
// with their tile offset and size arrays held back, then, reopened for
// update, each level's tiles from the smallest level up, filling in its
// arrays in place as it goes.
#include "app/tiff_file.h"

#include <errno.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "app/atomic_file.h"

namespace tav {

const char kMosaicPlaneCitation[] = "mosaic plane (one unit per pixel)";

namespace {

// ZSTD level of the tiles: level 3 takes half as long again for a file 4%
// larger than level 1's; negative levels save little time and lose a third
// of the compression.
constexpr int kZstdLevel = 1;
constexpr int kDeflateLevel = 6;

// libtiff messages go to a string (the first error) instead of stderr.
int keepFirstMessage(TIFF*, void* user, const char*, const char* fmt,
                     va_list ap) {
  auto* message = static_cast<std::string*>(user);
  if (message != nullptr && message->empty()) {
    char text[512];
    std::vsnprintf(text, sizeof(text), fmt, ap);
    *message = text;
  }
  return 1;
}

int dropMessage(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Open options that route errors into *message (or drop them when null)
// and drop warnings.
class TiffOpenOptions {
 public:
  explicit TiffOpenOptions(std::string* message)
      : options_(TIFFOpenOptionsAlloc()) {
    TIFFOpenOptionsSetErrorHandlerExtR(options_, keepFirstMessage, message);
    TIFFOpenOptionsSetWarningHandlerExtR(options_, dropMessage, nullptr);
  }
  ~TiffOpenOptions() { TIFFOpenOptionsFree(options_); }
  TiffOpenOptions(const TiffOpenOptions&) = delete;
  TiffOpenOptions& operator=(const TiffOpenOptions&) = delete;
  TIFFOpenOptions* get() const { return options_; }

 private:
  TIFFOpenOptions* options_;
};

// A growable file in memory, for encoding single tiles.
struct MemoryFile {
  std::vector<unsigned char> bytes;
  uint64_t pos = 0;
};

tmsize_t memoryRead(thandle_t handle, void* buffer, tmsize_t size) {
  auto* file = static_cast<MemoryFile*>(handle);
  if (size < 0 || file->pos >= file->bytes.size()) return 0;
  uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(size),
                                  file->bytes.size() - file->pos);
  std::memcpy(buffer, file->bytes.data() + file->pos, n);
  file->pos += n;
  return static_cast<tmsize_t>(n);
}

tmsize_t memoryWrite(thandle_t handle, void* buffer, tmsize_t size) {
  auto* file = static_cast<MemoryFile*>(handle);
  if (size < 0) return -1;
  const uint64_t end = file->pos + static_cast<uint64_t>(size);
  if (end > file->bytes.size()) file->bytes.resize(end);
  std::memcpy(file->bytes.data() + file->pos, buffer,
              static_cast<size_t>(size));
  file->pos = end;
  return size;
}

toff_t memorySeek(thandle_t handle, toff_t offset, int whence) {
  auto* file = static_cast<MemoryFile*>(handle);
  if (whence == SEEK_CUR)
    offset += file->pos;
  else if (whence == SEEK_END)
    offset += file->bytes.size();
  file->pos = offset;
  return offset;
}

toff_t memorySize(thandle_t handle) {
  return static_cast<MemoryFile*>(handle)->bytes.size();
}

// An open descriptor, which closing the TIFF handle leaves open.
struct DescriptorFile {
  int fd;
};

tmsize_t descriptorRead(thandle_t handle, void* buffer, tmsize_t size) {
  int fd = static_cast<DescriptorFile*>(handle)->fd;
  auto* out = static_cast<unsigned char*>(buffer);
  tmsize_t done = 0;
  while (done < size) {
    ssize_t n = ::read(fd, out + done, static_cast<size_t>(size - done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += n;
  }
  return done;
}

tmsize_t descriptorWrite(thandle_t handle, void* buffer, tmsize_t size) {
  const int fd = static_cast<DescriptorFile*>(handle)->fd;
  return writeAll(fd, buffer, static_cast<size_t>(size)) ? size : -1;
}

toff_t descriptorSeek(thandle_t handle, toff_t offset, int whence) {
  off_t at = ::lseek(static_cast<DescriptorFile*>(handle)->fd,
                     static_cast<off_t>(offset), whence);
  return at < 0 ? static_cast<toff_t>(-1) : static_cast<toff_t>(at);
}

toff_t descriptorSize(thandle_t handle) {
  struct stat st;
  if (fstat(static_cast<DescriptorFile*>(handle)->fd, &st) != 0) return 0;
  return static_cast<toff_t>(st.st_size);
}

int closeNothing(thandle_t) { return 0; }
int mapNothing(thandle_t, void**, toff_t*) { return 0; }
void unmapNothing(thandle_t, void*, toff_t) {}

uint16_t tileCompression() {
  return TIFFIsCODECConfigured(COMPRESSION_ZSTD) ? COMPRESSION_ZSTD
                                                 : COMPRESSION_ADOBE_DEFLATE;
}

// The tags every level shares: size, sample layout, tiles, compression.
bool setImageTags(TIFF* tif, int width, int height, int tileSize,
                  uint16_t compression, uint16_t predictor) {
  return TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width)) &&
         TIFFSetField(tif, TIFFTAG_IMAGELENGTH,
                      static_cast<uint32_t>(height)) &&
         TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8) &&
         TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1) &&
         TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT) &&
         TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK) &&
         TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
         TIFFSetField(tif, TIFFTAG_TILEWIDTH,
                      static_cast<uint32_t>(tileSize)) &&
         TIFFSetField(tif, TIFFTAG_TILELENGTH,
                      static_cast<uint32_t>(tileSize)) &&
         TIFFSetField(tif, TIFFTAG_COMPRESSION, compression) &&
         TIFFSetField(tif, TIFFTAG_PREDICTOR, predictor);
}

// One tile of one level, and its compressed bytes.
struct Tile {
  int level;
  int x, y;  // top-left pixel
  std::vector<unsigned char> bytes;
};

// Encodes tiles, already differenced, through a TIFF in memory whose image is
// a column of `count` tiles, so that the codec's state is made once and
// reused: tile i goes in as that image's tile i, and its compressed bytes are
// taken out of the memory file, which then shrinks back to the header for the
// next tile.
class TileEncoder {
 public:
  TileEncoder(int tileSize, uint16_t compression, int count)
      : tileSize_(tileSize), options_(&error_) {
    tif_ = TIFFClientOpenExt("tile", "wl", &memory_, memoryRead, memoryWrite,
                             memorySeek, closeNothing, memorySize, mapNothing,
                             unmapNothing, options_.get());
    ok_ = tif_ != nullptr &&
          setImageTags(tif_, tileSize, tileSize * count, tileSize, compression,
                       PREDICTOR_NONE) &&
          (compression != COMPRESSION_ZSTD ||
           TIFFSetField(tif_, TIFFTAG_ZSTD_LEVEL, kZstdLevel)) &&
          (compression != COMPRESSION_ADOBE_DEFLATE ||
           TIFFSetField(tif_, TIFFTAG_ZIPQUALITY, kDeflateLevel));
    header_ = memory_.bytes.size();
  }
  ~TileEncoder() {
    if (tif_ != nullptr) TIFFCleanup(tif_);
  }
  TileEncoder(const TileEncoder&) = delete;
  TileEncoder& operator=(const TileEncoder&) = delete;

  // Compresses the tileSize x tileSize pixels as tile `index` into *bytes.
  bool encode(int index, const unsigned char* pixels,
              std::vector<unsigned char>* bytes) {
    const tmsize_t size = static_cast<tmsize_t>(tileSize_) * tileSize_;
    ok_ = ok_ && TIFFWriteEncodedTile(tif_, static_cast<uint32_t>(index),
                                      const_cast<unsigned char*>(pixels),
                                      size) == size;
    if (!ok_) return false;
    const uint64_t offset =
        TIFFGetStrileOffset(tif_, static_cast<uint32_t>(index));
    const uint64_t count =
        TIFFGetStrileByteCount(tif_, static_cast<uint32_t>(index));
    ok_ = count > 0 && offset + count <= memory_.bytes.size();
    if (!ok_) {
      if (error_.empty()) error_ = "the TIFF library encoded an empty tile";
      return false;
    }
    bytes->assign(memory_.bytes.begin() + offset,
                  memory_.bytes.begin() + offset + count);
    memory_.bytes.resize(header_);
    return true;
  }

  const std::string& error() const { return error_; }

 private:
  int tileSize_;
  std::string error_;
  TiffOpenOptions options_;
  MemoryFile memory_;
  TIFF* tif_ = nullptr;
  size_t header_ = 0;
  bool ok_ = false;
};

// Copies the tile at (x, y) of `level` into a tileSize x tileSize buffer,
// zeros past the image's edges, with the file's horizontal differencing
// applied: each pixel minus its left neighbour in the tile (modulo 256), the
// first of each row as it is. This one pass does what the TIFF library's
// predictor would do in two (a copy and a byte-serial loop); the encoder then
// compresses these bytes as they are.
void copyTileDifferenced(const cv::Mat& level, int x, int y, int tileSize,
                         unsigned char* out) {
  const int w = std::min(tileSize, level.cols - x);
  const int h = std::min(tileSize, level.rows - y);
  for (int r = 0; r < tileSize; r++) {
    unsigned char* row = out + static_cast<size_t>(r) * tileSize;
    if (r >= h) {
      std::memset(row, 0, tileSize);
      continue;
    }
    const unsigned char* in = level.ptr<unsigned char>(y + r) + x;
    row[0] = in[0];
    for (int c = 1; c < w; c++)
      row[c] = static_cast<unsigned char>(in[c] - in[c - 1]);
    if (w < tileSize) {
      row[w] = static_cast<unsigned char>(-in[w - 1]);
      std::memset(row + w + 1, 0, tileSize - w - 1);
    }
  }
}

bool compressTiles(const std::vector<cv::Mat>& levels, int tileSize,
                   uint16_t compression, std::vector<Tile>* tiles,
                   std::string* error) {
  for (size_t l = 0; l < levels.size(); l++)
    for (int y = 0; y < levels[l].rows; y += tileSize)
      for (int x = 0; x < levels[l].cols; x += tileSize)
        tiles->push_back(Tile{static_cast<int>(l), x, y, {}});
  const int count = static_cast<int>(tiles->size());
  if (uint64_t{static_cast<uint32_t>(count)} * static_cast<uint32_t>(tileSize) >
      INT32_MAX) {
    *error = "the image has too many tiles";
    return false;
  }
  bool ok = true;
#pragma omp parallel reduction(&& : ok)
  {
    std::vector<unsigned char> pixels(static_cast<size_t>(tileSize) * tileSize);
    TileEncoder encoder(tileSize, compression, count);
#pragma omp for schedule(dynamic)
    for (int i = 0; i < count; i++) {
      Tile& tile = (*tiles)[i];
      copyTileDifferenced(levels[tile.level], tile.x, tile.y, tileSize,
                          pixels.data());
      ok = encoder.encode(i, pixels.data(), &tile.bytes) && ok;
    }
    if (!ok) {
#pragma omp critical
      if (error->empty())
        *error = "cannot compress a tile: " +
                 (encoder.error().empty() ? std::string("unknown reason")
                                          : encoder.error());
    }
  }
  return ok;
}

bool setGeoTags(TIFF* tif, cv::Point origin) {
  registerGeoTiffTags();
  double scale[3] = {1.0, 1.0, 0.0};
  double tiepoint[6] = {0.0,
                        0.0,
                        0.0,
                        static_cast<double>(origin.x),
                        -static_cast<double>(origin.y),
                        0.0};
  const int citationLength =
      static_cast<int>(std::strlen(kMosaicPlaneCitation)) + 1;
  uint16_t keys[16] = {
      1,
      1,
      0,
      3,  // directory version 1, revision 1.0, three keys
      1024,
      0,
      1,
      32767,  // GTModelTypeGeoKey: user-defined
      1025,
      0,
      1,
      2,  // GTRasterTypeGeoKey: RasterPixelIsPoint
      1026,
      static_cast<uint16_t>(kTiffTagGeoAsciiParams),
      static_cast<uint16_t>(citationLength),
      0,  // GTCitationGeoKey
  };
  const std::string ascii = std::string(kMosaicPlaneCitation) + "|";
  return TIFFSetField(tif, kTiffTagModelPixelScale, 3, scale) &&
         TIFFSetField(tif, kTiffTagModelTiepoint, 6, tiepoint) &&
         TIFFSetField(tif, kTiffTagGeoKeyDirectory, 16, keys) &&
         TIFFSetField(tif, kTiffTagGeoAsciiParams, ascii.c_str());
}

// Writes the directories of every level with their tile arrays held back.
bool writeDirectories(int fd, bool big, const std::vector<cv::Mat>& levels,
                      cv::Point origin, int tileSize, uint16_t compression,
                      std::string* error) {
  DescriptorFile file{fd};
  TiffOpenOptions options(error);
  TIFF* tif = TIFFClientOpenExt("tiff", big ? "w8l" : "wl", &file,
                                descriptorRead, descriptorWrite, descriptorSeek,
                                closeNothing, descriptorSize, mapNothing,
                                unmapNothing, options.get());
  if (tif == nullptr) return false;
  bool ok = true;
  for (size_t l = 0; ok && l < levels.size(); l++) {
    ok = setImageTags(tif, levels[l].cols, levels[l].rows, tileSize,
                      compression, PREDICTOR_HORIZONTAL) &&
         TIFFSetField(tif, TIFFTAG_SUBFILETYPE,
                      l == 0 ? 0 : FILETYPE_REDUCEDIMAGE) &&
         (l != 0 || setGeoTags(tif, origin)) &&
         TIFFWriteCheck(tif, 1, "writeDirectories") &&
         TIFFDeferStrileArrayWriting(tif) && TIFFWriteDirectory(tif);
  }
  TIFFClose(tif);
  return ok;
}

// Appends the tiles, smallest level first, and fills in each level's tile
// arrays.
bool writeTiles(int fd, const std::vector<cv::Mat>& levels,
                const std::vector<Tile>& tiles, std::string* error) {
  if (::lseek(fd, 0, SEEK_SET) != 0) {
    *error = std::strerror(errno);
    return false;
  }
  DescriptorFile file{fd};
  TiffOpenOptions options(error);
  TIFF* tif = TIFFClientOpenExt(
      "tiff", "r+", &file, descriptorRead, descriptorWrite, descriptorSeek,
      closeNothing, descriptorSize, mapNothing, unmapNothing, options.get());
  if (tif == nullptr) return false;
  bool ok = true;
  size_t end = tiles.size();
  for (int l = static_cast<int>(levels.size()) - 1; ok && l >= 0; l--) {
    size_t begin = end;
    while (begin > 0 && tiles[begin - 1].level == l) begin--;
    ok = TIFFSetDirectory(tif, static_cast<tdir_t>(l));
    for (size_t i = begin; ok && i < end; i++) {
      const tmsize_t size = static_cast<tmsize_t>(tiles[i].bytes.size());
      ok = TIFFWriteRawTile(tif, static_cast<uint32_t>(i - begin),
                            const_cast<unsigned char*>(tiles[i].bytes.data()),
                            size) == size;
    }
    ok = ok && TIFFForceStrileArrayWriting(tif);
    end = begin;
  }
  ok = TIFFFlush(tif) && ok;
  TIFFClose(tif);
  if (!ok && error->empty()) *error = "cannot write the TIFF file";
  return ok;
}

}  // namespace

cv::Mat halveImage(const cv::Mat& image) {
  const int width = (image.cols + 1) / 2, height = (image.rows + 1) / 2;
  const int pairs = image.cols / 2;  // output columns over two input columns
  cv::Mat half(height, width, CV_8UC1);
#pragma omp parallel for schedule(static)
  for (int r = 0; r < height; r++) {
    const unsigned char* a = image.ptr<unsigned char>(2 * r);
    unsigned char* out = half.ptr<unsigned char>(r);
    if (2 * r + 1 < image.rows) {
      const unsigned char* b = image.ptr<unsigned char>(2 * r + 1);
      for (int c = 0; c < pairs; c++)
        out[c] = static_cast<unsigned char>(
            (a[2 * c] + a[2 * c + 1] + b[2 * c] + b[2 * c + 1] + 2) >> 2);
      if (pairs < width)
        out[pairs] =
            static_cast<unsigned char>((a[2 * pairs] + b[2 * pairs] + 1) >> 1);
    } else {
      for (int c = 0; c < pairs; c++)
        out[c] = static_cast<unsigned char>((a[2 * c] + a[2 * c + 1] + 1) >> 1);
      if (pairs < width) out[pairs] = a[2 * pairs];
    }
  }
  return half;
}

void registerGeoTiffTags() {
  static std::once_flag once;
  static TIFFExtendProc parent = nullptr;
  std::call_once(once, [] {
    parent = TIFFSetTagExtender([](TIFF* tif) {
      static const TIFFFieldInfo kFields[] = {
          {kTiffTagModelPixelScale, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_DOUBLE,
           FIELD_CUSTOM, 1, 1, const_cast<char*>("ModelPixelScale")},
          {kTiffTagModelTiepoint, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_DOUBLE,
           FIELD_CUSTOM, 1, 1, const_cast<char*>("ModelTiepoint")},
          {kTiffTagGeoKeyDirectory, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_SHORT,
           FIELD_CUSTOM, 1, 1, const_cast<char*>("GeoKeyDirectory")},
          {kTiffTagGeoAsciiParams, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_ASCII,
           FIELD_CUSTOM, 1, 0, const_cast<char*>("GeoAsciiParams")},
      };
      TIFFMergeFieldInfo(tif, kFields, sizeof(kFields) / sizeof(kFields[0]));
      if (parent != nullptr) parent(tif);
    });
  });
}

bool writeTiffAtomically(const std::string& path, const cv::Mat& image,
                         cv::Point origin, std::string* error,
                         const TiffLayout& layout) {
  if (image.type() != CV_8UC1 || image.empty()) {
    *error = "only non-empty 8-bit one-channel images can be written as TIFF";
    return false;
  }
  registerGeoTiffTags();
  std::vector<cv::Mat> levels{image};
  while (std::max(levels.back().cols, levels.back().rows) >
         layout.overviewLimit)
    levels.push_back(halveImage(levels.back()));

  const uint16_t compression = tileCompression();
  std::vector<Tile> tiles;
  if (!compressTiles(levels, layout.tileSize, compression, &tiles, error))
    return false;
  // Classic TIFF addresses 4 GiB; the directories take a few hundred bytes
  // and 8 per tile each.
  uint64_t size = 0;
  for (const Tile& tile : tiles) size += tile.bytes.size() + 16;
  size += 4096 * levels.size();
  const bool big = size >= (uint64_t{1} << 32);

  return writeFileAtomically(
      path,
      [&](int fd, std::string* reason) {
        return writeDirectories(fd, big, levels, origin, layout.tileSize,
                                compression, reason) &&
               writeTiles(fd, levels, tiles, reason);
      },
      error);
}

bool isCompleteTiff(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const uint64_t fileSize = static_cast<uint64_t>(st.st_size);
  registerGeoTiffTags();
  TiffOpenOptions quiet(nullptr);
  TIFF* tif = TIFFOpenExt(path.c_str(), "r", quiet.get());
  if (tif == nullptr) return false;
  bool ok = true;
  for (;;) {
    ok = TIFFIsTiled(tif);
    const uint32_t tiles = ok ? TIFFNumberOfTiles(tif) : 0;
    for (uint32_t i = 0; ok && i < tiles; i++) {
      int failed = 0;
      const uint64_t offset = TIFFGetStrileOffsetWithErr(tif, i, &failed);
      const uint64_t count = TIFFGetStrileByteCountWithErr(tif, i, &failed);
      ok = !failed && offset > 0 && count > 0 && offset <= fileSize &&
           count <= fileSize - offset;
    }
    if (!ok || TIFFLastDirectory(tif)) break;
    ok = TIFFReadDirectory(tif);
    if (!ok) break;
  }
  TIFFClose(tif);
  return ok;
}

}  // namespace tav
