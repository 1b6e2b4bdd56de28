// CameraMatrixParser: reads a pose file into a CameraMatrix.
#ifndef TAV_POSE_CAMERA_MATRIX_PARSER_H_
#define TAV_POSE_CAMERA_MATRIX_PARSER_H_

#include <cstddef>
#include <istream>
#include <memory>
#include <string>

#include "pose/camera_matrix.h"

namespace tav {

// Reads the `camera-matrix` XML document (see CameraMatrix::saveXML for the
// canonical form) into a CameraMatrix: `camera-matrix` starts a new, empty
// matrix; `camcount` sets its camera count; `camera id="i"` selects camera i,
// to which the following `neighbors`, `adjustments` and warp elements
// (`affine`, `homography`, `affarray`, `combowarp` holding a `homography` and
// an `affarray`) apply. Unknown elements are ignored.
//
// Errors in the document print a message on standard output and end the run
// with status 1 through tav::fatal / tav::fatalExit (sys/report.h), except:
//   - a `camera` without a usable id prints "***tav::CameraMatrixParser::
//     parseCameraElement(): No id in the camera element!" and parsing goes on;
//   - a `camera` id, `camcount` or `affarray` size that is not a whole number
//     raises std::runtime_error "Cannot convert '<text>' to uint." (or
//     "to int." for the size), which reaches the caller of parse().
// Malformed XML and unreadable files end the run as XMLParser says.
//
// A document is refused (message, status 1) where it would make the reader
// use a camera index that is missing or not below the camera count, use a
// camera matrix before any `camera-matrix` element, list a neighbour that is
// not a camera index, or size tables beyond kMaxCameraCount cameras or an
// `affarray` size outside 1..kMaxAffArraySize. What a file builds before the
// error stays in the matrix.
//
// Handle over a private implementation. Not thread-safe; one parse at a time.
class CameraMatrixParser {
 public:
  // Largest camera count accepted from a pose file.
  static constexpr uint32_t kMaxCameraCount = 4096;
  // Largest affine-array size accepted from a pose file: the mesh tables
  // take some 350 bytes per cell, about 370 MB at this size.
  static constexpr int kMaxAffArraySize = 1024;

  CameraMatrixParser();
  ~CameraMatrixParser();
  CameraMatrixParser(const CameraMatrixParser&) = delete;
  CameraMatrixParser& operator=(const CameraMatrixParser&) = delete;

  // Parses the pose file at `path`.
  void parse(const std::string& path);
  // Parses a pose document read from a stream or held in memory.
  void parse(std::istream& stream);
  void parseBuffer(const char* data, size_t size);

  // The matrix built by the last `camera-matrix` element, shared with the
  // parser; null when the document had none.
  std::shared_ptr<CameraMatrix> getCameraMatrix() const;

  // The matrix, checked for rendering: when the document had no
  // `camera-matrix` element, prints "***tav::CameraMatrixParser::
  // getCompleteCameraMatrix(): The pose file has no camera-matrix element."
  // and when camera i has no warp (no warp element, an unnamed camera, or a
  // `combowarp` without its `affarray`), prints "***tav::CameraMatrixParser::
  // getCompleteCameraMatrix(): Camera <i> has no warp."; either ends the run
  // with status 1.
  std::shared_ptr<CameraMatrix> getCompleteCameraMatrix() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tav

#endif  // TAV_POSE_CAMERA_MATRIX_PARSER_H_
