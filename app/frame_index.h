// FrameIndex: the list of frames in a viewer folder (frames.json).
#ifndef TAV_APP_FRAME_INDEX_H_
#define TAV_APP_FRAME_INDEX_H_

#include <cstdint>
#include <string>
#include <vector>

namespace tav {

// One rendered frame as the viewer sees it: its tile pyramid is
// <frame %06d>.dzi, its canvas is width x height pixels whose pixel (0, 0)
// shows world (mosaic-plane) point (x, y).
struct FrameEntry {
  uint32_t frame = 0;
  int width = 0;
  int height = 0;
  int x = 0;
  int y = 0;
  std::string format;             // tile file extension: "jpg" or "png"
  std::vector<uint32_t> cameras;  // cameras that had an image

  bool operator==(const FrameEntry& o) const {
    return frame == o.frame && width == o.width && height == o.height &&
           x == o.x && y == o.y && format == o.format && cameras == o.cameras;
  }
};

// Keeps DIR/frames.json: {"frames": [...]} with one entry a line, sorted by
// frame number. Updates are read-merge-write under an exclusive lock on
// DIR/.frames.lock, written under a temporary name and renamed into place, so
// several threads or processes may add frames to one folder at once and a
// reader sees either the old or the new list, never a part. Holds only the
// folder name: may be used from several threads.
class FrameIndex {
 public:
  explicit FrameIndex(std::string dir);

  // Adds `entry` to the list or replaces the entry of the same frame.
  // Returns false with a one-line reason in *error when the folder cannot be
  // locked, read or written; the list is then unchanged.
  bool update(const FrameEntry& entry, std::string* error) const;

  // The text of a list (entries in the given order).
  static std::string format(const std::vector<FrameEntry>& entries);

  // The entries of a frames.json text; lines that are not entries as
  // format() writes them are skipped.
  static std::vector<FrameEntry> parse(const std::string& text);

 private:
  std::string dir_;
};

}  // namespace tav

#endif  // TAV_APP_FRAME_INDEX_H_
