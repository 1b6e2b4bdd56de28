// TileWriter: a rendered frame as a zoomable tile pyramid for the viewer.
#ifndef TAV_APP_TILE_WRITER_H_
#define TAV_APP_TILE_WRITER_H_

#include <opencv2/core.hpp>
#include <string>

#include "app/frame_renderer.h"

namespace tav {

enum class TileFormat { kJpeg, kPng };

// Writes frames into a viewer folder DIR:
//   DIR/%06d.dzi                       the pyramid's descriptor (XML)
//   DIR/%06d_files/<level>/<col>_<row>.<jpg|png>
//   DIR/frames.json                    the frames present (FrameIndex)
//   DIR/index.html, viewer.js, openseadragon.min.js   the viewer
// Level L of a W x H frame is ceil(W / 2^(M - L)) x ceil(H / 2^(M - L))
// pixels, M = ceil(log2(max(W, H))): level M is the frame itself, level 0 a
// single pixel; each level is the one above averaged over 2 x 2 pixels.
// Tiles are kTileSize pixels square (smaller at the right and bottom edges)
// plus kOverlap pixels of their neighbours on each inner side. JPEG tiles
// keep the grey levels of the frame within a few levels; PNG tiles are exact.
//
// A frame's tiles are written under a temporary folder and renamed into
// place, then its descriptor, then its frames.json entry, so a viewer never
// opens a frame whose tiles are incomplete. Holds only its settings: one
// writer may serve several threads; writeFrame encodes the tiles on the
// calling thread's OpenMP team.
class TileWriter {
 public:
  static constexpr int kTileSize = 256;
  static constexpr int kOverlap = 1;
  // JPEG quality: full-resolution tiles stay within about two grey levels
  // on average of the frame, also where it is detailed.
  static constexpr int kJpegQuality = 90;

  TileWriter(std::string dir, TileFormat format);

  // Creates DIR when it is missing (not its parents) and writes the viewer's
  // files into it, each renamed into place. Returns false with a one-line
  // reason in *error when that fails.
  bool writeViewer(std::string* error) const;

  // Writes the pyramid of an 8-bit or 16-bit (scaled to 8 bits) one-channel
  // `mosaic` whose canvas and number are `info`, replacing an earlier
  // pyramid of the same frame, and records it in frames.json. Returns false
  // with a one-line reason in *error when the image type is not supported or
  // a write fails; nothing of the frame is left half written then.
  bool writeFrame(const cv::Mat& mosaic, const FrameInfo& info,
                  std::string* error) const;

  // True when the frame's descriptor is in DIR (written after its tiles).
  bool hasFrame(uint32_t frame) const;

  // The number of levels of a width x height pyramid (M + 1 above).
  static int levelCount(int width, int height);

 private:
  std::string dir_;
  TileFormat format_;
};

}  // namespace tav

#endif  // TAV_APP_TILE_WRITER_H_
