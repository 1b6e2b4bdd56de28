// The command line of tav_wa_render_mosaic:
//   tav_wa_render_mosaic [options] -frame <#> -pose <pose.xml> <path>
#ifndef TAV_APP_COMMAND_LINE_H_
#define TAV_APP_COMMAND_LINE_H_

#include <cstdint>
#include <optional>
#include <string>

namespace tav {

// The frame value that means "not given" (all 32 bits set).
constexpr uint32_t kFrameNotGiven = 0xFFFFFFFFu;

// The options of one run.
struct RenderOptions {
  uint32_t frame = kFrameNotGiven;
  std::optional<std::string> posePath;
  std::optional<std::string> datasetPath;
  bool blend = false;
  bool fixlight = false;
};

// The usage text, without the extra newline printed after it.
extern const char kUsageText[];

// Scans the arguments into *options, printing the usage text or the
// "Cannot convert" and "Need to specify" messages to standard output as it
// goes. argc and argv are main's: argv[0] is the program's name, and fewer
// than two arguments after it (none, or one such as "--help") print the
// usage text. Returns true when a render should follow; false when the run
// ends here with status 0.
bool scanCommandLine(int argc, const char* const* argv, RenderOptions* options);

// The output file name of a frame: "%06d" of the frame taken as a signed
// 32-bit integer, plus ".pgm" (frame 42 -> "000042.pgm").
std::string outputName(uint32_t frame);

}  // namespace tav

#endif  // TAV_APP_COMMAND_LINE_H_
