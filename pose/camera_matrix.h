// CameraMatrix: the camera rig of a mosaic, as the pose file stores it.
#ifndef TAV_POSE_CAMERA_MATRIX_H_
#define TAV_POSE_CAMERA_MATRIX_H_

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "pose/cam_layout.h"
#include "warp/warp.h"

namespace tav {

// The number of cameras, the camera layout (neighbours and image adjustments)
// and one warp per camera that maps the camera's source pixels into the
// world (mosaic plane). A warp slot is empty until a warp is stored.
//
// Ownership: the layout is shared (std::shared_ptr) with copies of the matrix
// and with users that took it; the warps are owned by the matrix. The matrix
// itself is held through std::shared_ptr by the pose-file reader and the
// driver. A copy shares the layout and holds clones of the warps.
//
// Invariant: getCameraCount() == getLayout()->getCameraCount(), as long as the
// count is changed through this class only.
//
// Thread safety: const operations may run concurrently; the rest must not.
class CameraMatrix {
 public:
  // A new layout for n cameras (empty lists) and n empty warp slots.
  explicit CameraMatrix(uint32_t n = 0);
  CameraMatrix(const CameraMatrix& other);
  CameraMatrix& operator=(const CameraMatrix& other);
  ~CameraMatrix();

  std::shared_ptr<CamLayout> getLayout() const { return layout_; }

  // The layout's camera count.
  uint32_t getCameraCount() const;

  // The warp array: one entry per camera of the layout, null for an empty
  // slot. The pointers stay owned by the matrix and valid until its warps
  // change (setWarp, setCameraCount, assignment, destruction).
  std::vector<const Warp*> getWarps() const;

  // The warp of camera i; null for an empty slot or i out of range.
  Warp* getWarp(uint32_t i);
  const Warp* getWarp(uint32_t i) const;

  // Stores the warp in slot i, releasing what the slot held. Throws
  // std::out_of_range for i >= the camera count.
  void setWarp(uint32_t i, std::unique_ptr<Warp> warp);

  // Nothing changes when the layout already has n cameras. Otherwise the
  // layout's setCameraCount(n) runs (dropping every neighbour and
  // adjustment), every warp is released and n empty slots remain.
  void setCameraCount(uint32_t n);

  // The first camera (below the camera count) whose slot is empty, or -1
  // when every camera has a warp.
  int64_t findCameraWithoutWarp() const;

  // Writes the pose file in its canonical form (tabs for indentation):
  //   <?xml version="1.0"?>
  //   <camera-matrix>
  //   	<camcount>N</camcount>
  //   	<layout>
  //   		<camera id="i">   neighbors, adjustments and the warp (if any),
  //   		</camera>          each at indent 3
  //   	</layout>
  //   </camera-matrix>
  // When the file cannot be opened, prints "***tav::CameraMatrix::saveXML():
  // Cannot open file '<path>'." and returns without writing; the program
  // goes on. Write errors are not reported.
  void saveXML(const std::string& path) const;
  // The same document written to a stream.
  std::ostream& writeXML(std::ostream& os) const;

 private:
  std::shared_ptr<CamLayout> layout_;
  uint32_t cameraCount_ = 0;
  std::vector<std::unique_ptr<Warp>> warps_;
};

}  // namespace tav

#endif  // TAV_POSE_CAMERA_MATRIX_H_
