// Writing the mosaic as a binary PGM file, atomically.
#ifndef TAV_APP_PGM_FILE_H_
#define TAV_APP_PGM_FILE_H_

#include <opencv2/core.hpp>
#include <string>

namespace tav {

// Writes an 8-bit or 16-bit one-channel image as binary PGM ("P5\n<width>
// <height>\n<maxval>\n" and the rows; 16-bit samples big-endian), the same
// bytes as the image library's PGM encoder. The file is written under a
// temporary name in the same directory (createTemporaryFor, which also
// removes what killed runs left) and renamed into place, so `path`
// holds either the complete image or whatever it held before (nothing, when
// it did not exist). Returns false and sets *error to a one-line reason when
// the image type is not supported or any write fails; the temporary file is
// removed then.
bool writePgmAtomically(const std::string& path, const cv::Mat& image,
                        std::string* error);

// As writePgmAtomically, and gives the image's memory back as it goes: once
// a stretch of rows is in the file, the huge pages under it are returned to
// the system (HugePageAllocator::releasePages), so that the file's pages can
// reuse memory that is backed already. *image is empty on return, whatever
// the result. An image that shares its pixels keeps them.
bool writePgmAtomicallyReleasing(const std::string& path, cv::Mat* image,
                                 std::string* error);

}  // namespace tav

#endif  // TAV_APP_PGM_FILE_H_
