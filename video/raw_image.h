// Reading of raw camera files, shared by the dataset readers.
//
// A raw camera file has no header: the image rows follow one another from the
// top row down, each row `width` bytes, one unsigned byte per pixel, left
// pixel first. Only the first width x height bytes are read; anything after
// them is ignored. The functions keep no state and may be called from any
// thread on distinct images.
#ifndef TAV_VIDEO_RAW_IMAGE_H_
#define TAV_VIDEO_RAW_IMAGE_H_

#include <opencv2/core.hpp>
#include <string>

namespace tav {

enum class RawReadResult {
  kRead,        // all width x height bytes were read
  kCannotOpen,  // the file did not open; `image` is left empty
  kShort,       // the file ended early or a read failed; see readRawImage
};

// Makes `image` a `rows` x `cols` CV_8UC1 image. Its pixel buffer is kept
// (contents unchanged) when the matrix alone owns a continuous buffer of that
// size and type; otherwise it gets a new, uninitialised buffer, so that views
// and copies sharing the old pixels are never written through.
void prepareRawImage(cv::Mat& image, int rows, int cols);

// Reads the raw file at `path` into `image` (`height` rows x `width` columns,
// CV_8UC1, buffer handling of prepareRawImage) with as few reads as the
// system allows (normally one). Only a regular file (after following links)
// is opened: anything else (a FIFO, a device, a directory) never blocks and
// reads as a file whose first read fails (kShort, every row 0). When fewer than
// width x height bytes arrive, the rows from the first incomplete one on are
// set to 0 (the partly read row included), as a row-by-row reader stopping at
// its first short row would leave them, and kShort is returned. Prints nothing.
RawReadResult readRawImage(const std::string& path, int width, int height,
                           cv::Mat& image);

}  // namespace tav

#endif  // TAV_VIDEO_RAW_IMAGE_H_
