// The render pipeline of one frame.
#ifndef TAV_APP_RENDER_FRAME_H_
#define TAV_APP_RENDER_FRAME_H_

#include "app/command_line.h"

namespace tav {

// Renders the frame that the options name and writes it to outputName(frame)
// in the current directory. Progress lines go to standard output. Returns the
// process status (0 on success). Errors in the pose file or the dataset end
// the process with status 1 after their message; runtime errors (conversions,
// unsupported image types, image-library errors) propagate to the caller, and
// no output file is left behind in either case.
int renderFrame(const RenderOptions& options);

}  // namespace tav

#endif  // TAV_APP_RENDER_FRAME_H_
