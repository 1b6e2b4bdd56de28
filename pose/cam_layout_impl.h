// CamLayout_Impl: the camera layout held in memory.
#ifndef TAV_POSE_CAM_LAYOUT_IMPL_H_
#define TAV_POSE_CAM_LAYOUT_IMPL_H_

#include <cstdint>
#include <vector>

#include "pose/cam_layout.h"

namespace tav {

// The one implementation of CamLayout: a neighbour list and an adjustment
// list per camera. The contract of every operation is in pose/cam_layout.h.
// Indices are checked where a bad one would touch memory outside the lists:
// the per-camera accessors raise std::out_of_range for i >= camera count.
class CamLayout_Impl : public CamLayout {
 public:
  // n cameras with empty lists.
  explicit CamLayout_Impl(uint32_t n = 0);
  ~CamLayout_Impl() override;

  void setCameraCount(uint32_t n) override;
  uint32_t getCameraCount() const override { return cameraCount_; }

  NeighborList getNeighbors(uint32_t i) const override;
  NeighborIterator neighborsBegin(uint32_t i) override;
  NeighborIterator neighborsEnd(uint32_t i) override;
  ConstNeighborIterator neighborsBegin(uint32_t i) const override;
  ConstNeighborIterator neighborsEnd(uint32_t i) const override;

  AdjustmentList getAdjustments(uint32_t i) const override;

  void addNeighbor(uint32_t i, uint32_t j) override;
  void addAdjustment(uint32_t i, int32_t op) override;

  int32_t opFromString(const std::string& name) const override;
  std::string opToString(int32_t op) const override;

  void getNeighborPairs(CameraPairList& pairs) const override;
  CameraPairList getNeighborPairs() const override;

  void findPath(uint32_t from, uint32_t to, CameraPath& path) const override;
  CameraPath findPath(uint32_t from, uint32_t to) const override;

  void findCheapestPath(uint32_t from, uint32_t to,
                        const cv::Mat_<float>& costs, CameraPath& path,
                        float& total) const override;
  void findCheapestPath(uint32_t from, uint32_t to,
                        const cv::Mat_<double>& costs, CameraPath& path,
                        double& total) const override;
  CameraPath findCheapestPath(uint32_t from, uint32_t to,
                              const cv::Mat_<float>& costs,
                              float& total) const override;
  CameraPath findCheapestPath(uint32_t from, uint32_t to,
                              const cv::Mat_<double>& costs,
                              double& total) const override;

  void applyAdjustments(std::vector<cv::Mat>& images) const override;

  std::ostream& print(uint32_t i, std::ostream& os, int indent) const override;

 private:
  uint32_t cameraCount_ = 0;
  std::vector<NeighborList> neighbors_;
  uint32_t adjustmentCount_ = 0;
  std::vector<AdjustmentList> adjustments_;
};

}  // namespace tav

#endif  // TAV_POSE_CAM_LAYOUT_IMPL_H_
