// The command line of tav_wa_render_frames:
//   tav_wa_render_frames [-blend] [-fixlight] [-format pgm|tiff] [-jobs N]
//                        [-out DIR] [-skip-existing] [-tiles DIR [-tiles-png]]
//                        -frames FIRST:LAST
//                        -pose <pose.xml> <path>
#ifndef TAV_APP_BATCH_OPTIONS_H_
#define TAV_APP_BATCH_OPTIONS_H_

#include <cstdint>
#include <string>

namespace tav {

// The file format of the rendered frames.
enum class OutputFormat { kPgm, kTiff };

struct BatchOptions {
  bool blend = false;
  bool fixlight = false;
  bool skipExisting = false;
  OutputFormat format = OutputFormat::kPgm;
  unsigned jobs = 0;  // 0: one worker per core
  std::string outDir = ".";
  std::string tilesDir;  // empty: no tiles
  bool tilesPng = false;
  uint32_t first = 0;
  uint32_t last = 0;
  std::string posePath;
  std::string datasetPath;
};

// The usage text of tav_wa_render_frames.
extern const char kBatchUsageText[];

// Scans the arguments. Returns true when a batch should run; otherwise prints
// the usage text (no argument: returns 0 via *exitStatus) or a "***main(): "
// message naming the fault and sets *exitStatus to 1, returning false.
bool scanBatchCommandLine(int argc, const char* const* argv,
                          BatchOptions* options, int* exitStatus);

}  // namespace tav

#endif  // TAV_APP_BATCH_OPTIONS_H_
