/*
 * Parses the arguments of tav_wa_render_frames into BatchOptions in one left-to-right pass. Flags
 * set booleans, and value options consume the next argument and check it on the spot. Any other
 * argument becomes the dataset path, so the last bare argument wins. Every rejection goes through
 * fail(), which reports the message and sets exit status 1. The required frame range, pose and
 * dataset are checked only after the whole line has been read.
 */
#include "app/batch_options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "sys/report.h"

namespace tav {

const char kBatchUsageText[] =
    "Usage:\n\ntav_wa_render_frames [options] -frames <first>:<last> -pose "
    "<pose.xml> <path>\n\n  renders every frame of the range, as "
    "tav_wa_render_mosaic would, into <dir>/%06d.pgm\n\n  where the [options] "
    "are:\n\n    -blend          Blend seams between images\n    -fixlight  "
    "     Equalize the intensity of mosaic images\n    -format F       "
    "Output format: pgm (default), or tiff for a tiled GeoTIFF\n         "
    "           <dir>/%06d.tif with a sidecar <dir>/%06d.json\n    -jobs N     "
    "    Frames "
    "rendered at once (default: one per core)\n    -out <dir>      Output "
    "directory (default: the current directory)\n    -skip-existing  Skip "
    "frames whose output file already exists complete\n    -tiles <dir>    "
    "Also write each frame as viewer tiles into <dir>\n    -tiles-png      "
    "Lossless PNG tiles (default: JPEG)\n";

namespace {

// A whole unsigned 32-bit decimal number, nothing else.
bool parseUint32(const char* text, uint32_t* value) {
  // Requiring a digit first rejects an empty text, leading blanks and signs, which strtoull would
  // otherwise accept ("-1" would wrap to its maximum).
  if (*text < '0' || *text > '9') return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text, &end, 10);
  // The 32-bit limit needs its own check because unsigned long long is wider: "4294967296" parses
  // but is refused here.
  if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull) return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

// Returns false so that callers can write `return fail(...)` in one step.
bool fail(int* exitStatus, const std::string& text) {
  report("main", text);
  *exitStatus = 1;
  return false;
}

}  // namespace

bool scanBatchCommandLine(int argc, const char* const* argv,
                          BatchOptions* options, int* exitStatus) {
  *exitStatus = 0;
  // With no arguments at all, only the usage text is printed and *exitStatus stays 0.
  if (argc < 2) {
    say(std::string(kBatchUsageText) + "\n");
    return false;
  }
  bool haveFrames = false, havePose = false, haveDataset = false;
  for (int i = 1; i < argc; i++) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "-blend") {
      options->blend = true;
    } else if (arg == "-fixlight") {
      options->fixlight = true;
    } else if (arg == "-skip-existing") {
      options->skipExisting = true;
    } else if (arg == "-tiles-png") {
      options->tilesPng = true;
    } else if (arg == "-jobs" || arg == "-out" || arg == "-frames" ||
               arg == "-pose" || arg == "-format" || arg == "-tiles") {
      // A value option given as the last argument is an error, rather than being taken as the
      // dataset path.
      if (!hasValue) return fail(exitStatus, arg + " needs a value.");
      const std::string value = argv[++i];
      if (arg == "-jobs") {
        uint32_t jobs = 0;
        // Zero is refused here, even though BatchOptions uses 0 to mean one worker per core.
        if (!parseUint32(value.c_str(), &jobs) || jobs < 1 || jobs > 256)
          return fail(exitStatus, "Cannot use '" + value +
                                      "' as the number of jobs (1 to 256).");
        options->jobs = jobs;
      } else if (arg == "-format") {
        if (value != "pgm" && value != "tiff")
          return fail(exitStatus, "Cannot use '" + value +
                                      "' as the output format (pgm or tiff).");
        options->format =
            value == "tiff" ? OutputFormat::kTiff : OutputFormat::kPgm;
      } else if (arg == "-out") {
        options->outDir = value;
      } else if (arg == "-tiles") {
        if (value.empty()) return fail(exitStatus, "-tiles needs a value.");
        options->tilesDir = value;
      } else if (arg == "-pose") {
        options->posePath = value;
        havePose = true;
      } else {
        // Splits at the first colon: "10:20" gives first 10 and last 20. "20:10" fails the order
        // check, and "10:" and ":20" fail at parseUint32's digit check on the empty half.
        size_t colon = value.find(':');
        if (colon == std::string::npos ||
            !parseUint32(value.substr(0, colon).c_str(), &options->first) ||
            !parseUint32(value.substr(colon + 1).c_str(), &options->last) ||
            options->first > options->last)
          return fail(exitStatus, "Cannot read the frame range '" + value +
                                      "' (FIRST:LAST, FIRST <= LAST).");
        haveFrames = true;
      }
    } else {
      options->datasetPath = arg;
      haveDataset = true;
    }
  }
  if (!haveFrames || !havePose || !haveDataset)
    return fail(exitStatus,
                "Need to specify the pose datafile, the frame range, as well "
                "as the dataset directory.");
  // A PNG choice means nothing without a tiles folder, so it is refused alone. Checking after the
  // loop makes the order of the two options irrelevant.
  if (options->tilesPng && options->tilesDir.empty())
    return fail(exitStatus, "-tiles-png needs -tiles <dir>.");
  return true;
}

}  // namespace tav
