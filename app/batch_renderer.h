// BatchRenderer: renders a range of frames with several workers.
#ifndef TAV_APP_BATCH_RENDERER_H_
#define TAV_APP_BATCH_RENDERER_H_

#include <string>

#include "app/batch_options.h"

namespace tav {

// Renders every frame of options.first .. options.last into
// options.outDir/%06d.pgm with the same pipeline, messages and bytes as
// tav_wa_render_mosaic (or, with the tiff format, into the files FrameWriter
// names), on `jobs` worker threads. The pose file is read once;
// each worker opens the dataset once and keeps its reader and buffers between
// frames. Each frame's messages are printed as one block followed by a line
// with its time; a failing frame (a frame before the dataset's first frame,
// an unwritable output, an image error) is reported and the batch goes on.
// Errors of the pose file or the dataset as a whole end the run with status 1
// as in the single-frame program. With options.tilesDir, each frame is also
// written as viewer tiles there (TileWriter), and the viewer beside them;
// -skip-existing then skips only frames that have both.
class BatchRenderer {
 public:
  explicit BatchRenderer(BatchOptions options);

  // Runs the batch; returns the exit status: 1 if any frame failed, else 0.
  int run();

  // True when `path` is a regular file (after links) holding a complete
  // binary PGM: a valid header and exactly the pixel bytes it announces.
  // Anything else (a FIFO, a device, a directory) is not complete and is
  // never opened in a way that waits.
  static bool isCompletePgm(const std::string& path);

 private:
  BatchOptions options_;
};

}  // namespace tav

#endif  // TAV_APP_BATCH_RENDERER_H_
