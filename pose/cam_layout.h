// CamLayout: how the cameras of the rig relate to each other.
#ifndef TAV_POSE_CAM_LAYOUT_H_
#define TAV_POSE_CAM_LAYOUT_H_

#include <cstdint>
#include <opencv2/core.hpp>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace tav {

// For each camera, its neighbour list (cameras whose images overlap it in the
// mosaic, in insertion order; duplicates and one-sided entries stay) and its
// adjustment list (the operations that turn its raw image into the
// orientation its warp expects, in the order they are applied).
//
// Abstract interface; CamLayout_Impl (pose/cam_layout_impl.h) is the one
// implementation. A layout is shared through std::shared_ptr by the camera
// matrix and its users; it is filled by the pose-file reader and only read
// afterwards. Reading a layout from several threads at once is safe; changing
// it is not.
//
// Camera indices (i, j, from, to) are below getCameraCount(); out-of-range
// indices are outside the contract, except where an operation says otherwise.
class CamLayout {
 public:
  // Adjustment operation codes.
  enum Operation : int32_t {
    kRot90Cw = 0,   // "rot90cw": quarter turn clockwise
    kRot90Ccw = 1,  // "rot90ccw": quarter turn counter-clockwise
    kHFlip = 2,     // "hflip": mirror left-right
  };
  static constexpr int32_t kOperationCount = 3;

  using NeighborList = std::vector<uint32_t>;
  using NeighborIterator = NeighborList::iterator;
  using ConstNeighborIterator = NeighborList::const_iterator;
  using AdjustmentList = std::vector<int32_t>;
  using CameraPair = std::pair<uint32_t, uint32_t>;
  using CameraPairList = std::vector<CameraPair>;
  using CameraPath = std::vector<uint32_t>;

  virtual ~CamLayout() = default;

  // Gives the layout n cameras. When n differs from the current count, every
  // neighbour list and every adjustment list is dropped (n empty lists);
  // otherwise nothing changes.
  virtual void setCameraCount(uint32_t n) = 0;
  virtual uint32_t getCameraCount() const = 0;

  // A copy of camera i's neighbour list.
  virtual NeighborList getNeighbors(uint32_t i) const = 0;
  // Iterators over camera i's neighbour list.
  virtual NeighborIterator neighborsBegin(uint32_t i) = 0;
  virtual NeighborIterator neighborsEnd(uint32_t i) = 0;
  virtual ConstNeighborIterator neighborsBegin(uint32_t i) const = 0;
  virtual ConstNeighborIterator neighborsEnd(uint32_t i) const = 0;

  // A copy of camera i's adjustment list.
  virtual AdjustmentList getAdjustments(uint32_t i) const = 0;

  // Appends j to camera i's neighbour list (j is not checked here).
  virtual void addNeighbor(uint32_t i, uint32_t j) = 0;
  // Appends op to camera i's adjustment list. An op outside 0..2 raises
  // std::runtime_error "***tav::CamLayout::addAdjustment(): No such
  // operation <op>" and changes nothing.
  virtual void addAdjustment(uint32_t i, int32_t op) = 0;

  // The operation code of an adjustment name (exact, case-sensitive). An
  // unknown name prints "tav::CamLayout::opFromString(): No such key
  // '<name>'" (no asterisks) and ends the run with status 1.
  virtual int32_t opFromString(const std::string& name) const = 0;
  // The name of an operation code; a code outside 0..2 raises
  // std::runtime_error "***tav::CamLayout::opToString(): No such operation
  // <op>".
  virtual std::string opToString(int32_t op) const = 0;

  // Appends to `pairs`, for each camera i upwards and each neighbour j of i
  // in list order, the pair (i, j) when i < j. A pair only the higher camera
  // lists does not appear; a pair listed twice appears twice.
  virtual void getNeighborPairs(CameraPairList& pairs) const = 0;
  virtual CameraPairList getNeighborPairs() const = 0;

  // A shortest neighbour path from, ..., to (breadth-first over the lists in
  // list order), put in front of what `path` held. `path` is left as it was
  // when `to` cannot be reached (or from/to are out of range); the path from
  // a camera to itself is that camera alone. Neighbour entries that are not
  // camera indices are skipped.
  virtual void findPath(uint32_t from, uint32_t to, CameraPath& path) const = 0;
  virtual CameraPath findPath(uint32_t from, uint32_t to) const = 0;

  // The cheapest neighbour path (Dijkstra; costs(i, j) is the cost of the
  // step from i to its neighbour j), put in front of what `path` held, with
  // its cost in `total`. Unreachable: `total` is the largest finite value of
  // the cost type and nothing is added; from == to: `total` is 0 and nothing
  // is added. A cost matrix smaller than N x N raises std::runtime_error
  // "***tav::CamLayout::findCheapestPath(): Cost matrix is smaller than the
  // camera count".
  virtual void findCheapestPath(uint32_t from, uint32_t to,
                                const cv::Mat_<float>& costs, CameraPath& path,
                                float& total) const = 0;
  virtual void findCheapestPath(uint32_t from, uint32_t to,
                                const cv::Mat_<double>& costs, CameraPath& path,
                                double& total) const = 0;
  virtual CameraPath findCheapestPath(uint32_t from, uint32_t to,
                                      const cv::Mat_<float>& costs,
                                      float& total) const = 0;
  virtual CameraPath findCheapestPath(uint32_t from, uint32_t to,
                                      const cv::Mat_<double>& costs,
                                      double& total) const = 0;

  // Reorients images[i] in place for every camera i below both the camera
  // count and images.size(): the pixels of applying i's adjustments in list
  // order. The list is first composed into one of the eight orientations, so
  // the image is moved at most twice (a mirror and a quarter turn), and not
  // at all when the list composes to no change. Empty images stay empty.
  // When the orientation holds a quarter turn, unsupported image types raise
  // the runtime errors of rotateImageCW / rotateImageCCW.
  virtual void applyAdjustments(std::vector<cv::Mat>& images) const = 0;

  // Writes camera i's elements, each line preceded by `indent` tabs:
  //   <neighbors>1 5 </neighbors>
  //   <adjustments>rot90cw,hflip</adjustments>
  virtual std::ostream& print(uint32_t i, std::ostream& os,
                              int indent) const = 0;
};

}  // namespace tav

#endif  // TAV_POSE_CAM_LAYOUT_H_
