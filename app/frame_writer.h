// FrameWriter: the output files of one rendered frame in the batch renderer.
#ifndef TAV_APP_FRAME_WRITER_H_
#define TAV_APP_FRAME_WRITER_H_

#include <cstdint>
#include <opencv2/core.hpp>
#include <string>

#include "app/batch_options.h"
#include "app/frame_renderer.h"

namespace tav {

// Writes a frame's mosaic into the output directory in the chosen format:
//  - pgm: %06d.pgm, the bytes tav_wa_render_mosaic writes;
//  - tiff: %06d.tif (see writeTiffAtomically), its origin the frame's canvas
//    offset, and beside it the sidecar %06d.json that says what the frame is.
// Every file is written under a temporary name and renamed into place. The
// sidecar is written first, so a complete TIFF always has one. Thread-safe.
class FrameWriter {
 public:
  explicit FrameWriter(const BatchOptions& options);

  // The path of the frame's image file.
  std::string imagePath(uint32_t frame) const;

  // True when the frame's output is complete: the image file whole, and with
  // tiff its sidecar present.
  bool isComplete(uint32_t frame) const;

  // Writes the frame's files. Returns false and sets *error to a one-line
  // reason on failure; nothing of this frame is left then, except files an
  // earlier run had completed.
  bool write(const cv::Mat& mosaic, const FrameInfo& info,
             std::string* error) const;

  // The sidecar's text: one JSON object, e.g.
  //   {"frame": 7, "width": 9212, "height": 9106,
  //    "origin": {"x": -4597, "y": -4548}, "cameras_present": [0, 1, 2],
  //    "render_options": {"blend": false, "fixlight": true}}
  // where origin is the mosaic-plane point that pixel (0, 0) shows.
  static std::string sidecarText(const FrameInfo& info, int width, int height,
                                 const BatchOptions& options);

 private:
  std::string sidecarPath(uint32_t frame) const;

  BatchOptions options_;
};

}  // namespace tav

#endif  // TAV_APP_FRAME_WRITER_H_
