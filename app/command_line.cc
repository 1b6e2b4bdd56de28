/*
 * Parses the arguments of tav_wa_render_mosaic in one pass and names its output file. Unknown
 * arguments become the dataset path, so the last one wins. A value option at the end of the line
 * stops the scan, which leaves the final check to report what is missing.
 */
#include "app/command_line.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sys/report.h"

namespace tav {

const char kUsageText[] =
    "Usage:\n\ntav_wa_render_mosaic [options] -frame <#> -pose <pose.xml> "
    "<path>\n\n  where the required parameters are:\n\n    -frame #     The "
    "frame to be rendered (uint)\n    -pose <path> Path to the mosaic "
    "parameters xml file\n    <path>       Path to the wide area dataset\n\n "
    " where the [options] are:\n\n    -blend       Blend seams between "
    "images\n    -fixlight    Equalize the intensity of mosaic images\n";

bool scanCommandLine(int argc, const char* const* argv,
                     RenderOptions* options) {
  // Fewer than two arguments after the program's name.
  if (argc - 1 < 2) {
    say(std::string(kUsageText) + "\n");
    return false;
  }
  for (int i = 1; i < argc; i++) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "-frame") == 0) {
      if (i + 1 >= argc) break;
      const char* value = argv[++i];
      char* end = nullptr;
      // Where long is 64 bits, "4294967338" converts whole and keeps its low 32 bits, giving frame
      // 42.
      long number = std::strtol(value, &end, 10);
      // The low 32 bits of the converted value, read as unsigned.
      options->frame =
          static_cast<uint32_t>(static_cast<unsigned long>(number));
      // A partly numeric value such as "12x" is rejected, and the frame is reset so that the final
      // check also reports it.
      if (*end != '\0') {
        report("main",
               std::string("Cannot convert '") + value + "' to integer.");
        options->frame = kFrameNotGiven;
      }
    } else if (std::strcmp(arg, "-blend") == 0) {
      options->blend = true;
    } else if (std::strcmp(arg, "-fixlight") == 0) {
      options->fixlight = true;
    } else if (std::strcmp(arg, "-pose") == 0) {
      if (i + 1 >= argc) break;
      options->posePath = argv[++i];
    } else {
      options->datasetPath = arg;
    }
  }
  if (!options->datasetPath || options->frame == kFrameNotGiven ||
      !options->posePath) {
    report("main",
           "Need to specify the pose datafile, frame number, as well as the "
           "dataset directory.");
    return false;
  }
  return true;
}

std::string outputName(uint32_t frame) {
  char name[32];
  // Frame 4294967295 is read as -1 and gives "-00001.pgm".
  std::snprintf(name, sizeof(name), "%06d.pgm", static_cast<int32_t>(frame));
  return name;
}

}  // namespace tav
