/*
 * Turns one rendered frame into its output files under the configured output directory, choosing
 * names and contents by the output format. For PGM it writes only the image; for TIFF it writes a
 * JSON sidecar and then the TIFF, both atomically, and removes the sidecar if the TIFF fails.
 * isComplete checks the same files, so completed frames can be recognised.
 */
#include "app/frame_writer.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <sstream>

#include "app/atomic_file.h"
#include "app/batch_renderer.h"
#include "app/command_line.h"
#include "app/pgm_file.h"
#include "app/tiff_file.h"
#include "sys/path.h"

namespace tav {

namespace {

// The frame's output name with another extension ("000007.pgm" ->
// "000007.tif").
std::string frameFileName(uint32_t frame, const char* extension) {
  std::string name = outputName(frame);
  // Keeps everything up to and including the last dot: "000007.pgm" has its dot at 6, so "000007."
  // plus "tif". With no dot, npos + 1 wraps to 0 and the name is the bare extension.
  return name.substr(0, name.rfind('.') + 1) + extension;
}

bool writeText(int fd, const std::string& text, std::string* error) {
  if (writeAll(fd, text.data(), text.size())) return true;
  *error = std::strerror(errno);
  return false;
}

}  // namespace

FrameWriter::FrameWriter(const BatchOptions& options) : options_(options) {}

std::string FrameWriter::imagePath(uint32_t frame) const {
  return joinPath(options_.outDir, options_.format == OutputFormat::kTiff
                                       ? frameFileName(frame, "tif")
                                       : outputName(frame));
}

std::string FrameWriter::sidecarPath(uint32_t frame) const {
  return joinPath(options_.outDir, frameFileName(frame, "json"));
}

bool FrameWriter::isComplete(uint32_t frame) const {
  if (options_.format == OutputFormat::kPgm)
    return BatchRenderer::isCompletePgm(imagePath(frame));
  struct stat st;
  // The cheap sidecar stat comes first and short-circuits before the TIFF is opened. An empty or
  // non-regular sidecar counts as incomplete.
  return stat(sidecarPath(frame).c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         st.st_size > 0 && isCompleteTiff(imagePath(frame));
}

bool FrameWriter::write(const cv::Mat& mosaic, const FrameInfo& info,
                        std::string* error) const {
  const std::string image = imagePath(info.frame);
  if (options_.format == OutputFormat::kPgm)
    return writePgmAtomically(image, mosaic, error);
  const std::string sidecar = sidecarPath(info.frame);
  const std::string text =
      sidecarText(info, mosaic.cols, mosaic.rows, options_);
  if (!writeFileAtomically(
          sidecar,
          [&text](int fd, std::string* reason) {
            return writeText(fd, text, reason);
          },
          error)) {
    *error = "the sidecar '" + sidecar + "': " + *error;
    return false;
  }
  if (writeTiffAtomically(image, mosaic, info.canvas.tl(), error)) return true;
  ::unlink(sidecar.c_str());
  return false;
}

std::string FrameWriter::sidecarText(const FrameInfo& info, int width,
                                     int height, const BatchOptions& options) {
  std::ostringstream text;
  // Width and height come from the mosaic itself. The origin is the canvas's top-left corner.
  text << "{\"frame\": " << info.frame << ", \"width\": " << width
       << ", \"height\": " << height
       << ",\n \"origin\": {\"x\": " << info.canvas.x
       << ", \"y\": " << info.canvas.y << "},\n \"cameras_present\": [";
  for (size_t i = 0; i < info.camerasPresent.size(); i++)
    text << (i > 0 ? ", " : "") << info.camerasPresent[i];
  text << "],\n \"render_options\": {\"blend\": "
       << (options.blend ? "true" : "false")
       << ", \"fixlight\": " << (options.fixlight ? "true" : "false") << "}}\n";
  return text.str();
}

}  // namespace tav
