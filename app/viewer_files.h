// The frame viewer's files, built into the program: the page, its script and
// the zoomable-image library, written beside the tiles of a batch run.
#ifndef TAV_APP_VIEWER_FILES_H_
#define TAV_APP_VIEWER_FILES_H_

#include <cstddef>

namespace tav {

struct ViewerFile {
  const char* name;  // file name in the viewer folder
  const unsigned char* data;
  size_t size;
};

extern const ViewerFile kViewerFiles[];
extern const size_t kViewerFileCount;

}  // namespace tav

#endif  // TAV_APP_VIEWER_FILES_H_
