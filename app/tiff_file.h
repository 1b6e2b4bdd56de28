// Writing a mosaic as a tiled, compressed, multi-resolution GeoTIFF that GIS
// and imagery tools open, atomically.
#ifndef TAV_APP_TIFF_FILE_H_
#define TAV_APP_TIFF_FILE_H_

#include <opencv2/core.hpp>
#include <string>

namespace tav {

// How writeTiffAtomically lays the file out.
struct TiffLayout {
  int tileSize = 512;  // square tiles, a multiple of 16
  // Overviews halve the image until its long side is at most this.
  int overviewLimit = 1024;
};

// Writes a non-empty 8-bit one-channel image as a TIFF laid out for reading
// regions of any level with few range requests:
//  - the full resolution, then overviews that each halve the level above
//    (sizes rounded up; a pixel is the rounded mean of the up to 2 x 2 pixels
//    of the level above that it covers), until the long side is at most
//    layout.overviewLimit;
//  - tiled (layout.tileSize; edge tiles padded with zeros), ZSTD compressed
//    (DEFLATE where the TIFF library lacks ZSTD) with horizontal
//    differencing; the tiles are compressed on the OpenMP threads;
//  - every image directory at the start of the file, then the tiles of the
//    smallest overview first and the full resolution's last; BigTIFF only
//    when the file would not fit classic TIFF's 4 GiB;
//  - GeoTIFF keys on the full resolution: a user-defined (local) model
//    space, raster type PixelIsPoint, tie point raster (0, 0) -> model
//    (origin.x, -origin.y) and pixel scale (1, 1), so that pixel (c, r)
//    shows mosaic-plane point (origin.x + c, origin.y + r) at model
//    (origin.x + c, -(origin.y + r)): north up, the image upright.
// The file is written under a temporary name and renamed into place (see
// writeFileAtomically). Returns false and sets *error to a one-line reason
// when the image is not supported or any step fails.
bool writeTiffAtomically(const std::string& path, const cv::Mat& image,
                         cv::Point origin, std::string* error,
                         const TiffLayout& layout = TiffLayout());

// True when `path` is a tiled TIFF whose every image directory reads and
// whose every tile lies, non-empty, inside the file.
bool isCompleteTiff(const std::string& path);

// The overview of an 8-bit one-channel image: half its size, rounded up;
// pixel (c, r) is the mean, rounded half up, of the pixels (2c .. 2c+1,
// 2r .. 2r+1) that lie inside the image.
cv::Mat halveImage(const cv::Mat& image);

// Makes the TIFF library know the GeoTIFF tags (pixel scale, tie points, key
// directory, ASCII parameters) by name and type, for writing and for reading
// them back. Safe to call more than once and from several threads.
void registerGeoTiffTags();

// The GeoTIFF tag numbers and the values written for them.
constexpr unsigned kTiffTagModelPixelScale = 33550;
constexpr unsigned kTiffTagModelTiepoint = 33922;
constexpr unsigned kTiffTagGeoKeyDirectory = 34735;
constexpr unsigned kTiffTagGeoAsciiParams = 34737;
// The citation of the local model space (GTCitationGeoKey).
extern const char kMosaicPlaneCitation[];

}  // namespace tav

#endif  // TAV_APP_TIFF_FILE_H_
