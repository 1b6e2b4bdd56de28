/*
 * Holds a camera layout, made here as a CamLayout_Impl, and a vector of owned warps with one slot
 * per camera. The count the class reports is always read from the layout, so copies sharing the
 * layout agree on it. Copying shares the layout and clones the warps. A count change empties every
 * warp slot. writeXML walks the cameras in order and lets the layout and each warp write their own
 * part.
 */
#include "pose/camera_matrix.h"

#include <fstream>
#include <stdexcept>

#include "pose/cam_layout_impl.h"
#include "sys/report.h"

namespace tav {

CameraMatrix::CameraMatrix(uint32_t n)
    : layout_(std::make_shared<CamLayout_Impl>(n)),
      cameraCount_(n),
      warps_(n) {}

// The layout pointer is shared, so neighbours or a count set through either copy show in both; an
// empty slot stays null in the copy.
CameraMatrix::CameraMatrix(const CameraMatrix& other)
    : layout_(other.layout_), cameraCount_(other.cameraCount_) {
  warps_.reserve(other.warps_.size());
  for (const std::unique_ptr<Warp>& warp : other.warps_)
    warps_.push_back(warp ? warp->clone() : nullptr);
}

CameraMatrix& CameraMatrix::operator=(const CameraMatrix& other) {
  if (this != &other) {
    // The copy is built first, so a clone that throws leaves this matrix unchanged.
    CameraMatrix copy(other);
    layout_ = std::move(copy.layout_);
    cameraCount_ = copy.cameraCount_;
    warps_ = std::move(copy.warps_);
  }
  return *this;
}

CameraMatrix::~CameraMatrix() = default;

uint32_t CameraMatrix::getCameraCount() const {
  return layout_->getCameraCount();
}

std::vector<const Warp*> CameraMatrix::getWarps() const {
  // Sized by the layout: a copy sharing the layout may have changed its count
  // behind this matrix's back, and users index the array by the layout.
  std::vector<const Warp*> warps(layout_->getCameraCount(), nullptr);
  // Bounded by both sizes: cameras of the layout beyond the slot vector stay null, and slots
  // beyond the layout's count are left out.
  for (size_t i = 0; i < warps.size() && i < warps_.size(); i++)
    warps[i] = warps_[i].get();
  return warps;
}

Warp* CameraMatrix::getWarp(uint32_t i) {
  return i < warps_.size() ? warps_[i].get() : nullptr;
}

const Warp* CameraMatrix::getWarp(uint32_t i) const {
  return i < warps_.size() ? warps_[i].get() : nullptr;
}

void CameraMatrix::setWarp(uint32_t i, std::unique_ptr<Warp> warp) {
  if (i >= warps_.size()) {
    throw std::out_of_range("tav::CameraMatrix::setWarp(): camera " +
                            std::to_string(i) + " out of range");
  }
  warps_[i] = std::move(warp);
}

void CameraMatrix::setCameraCount(uint32_t n) {
  // Compares with the layout's count, so when a copy sharing the layout already set n, this matrix
  // keeps its warps and slot vector as they are.
  if (layout_->getCameraCount() == n) return;
  layout_->setCameraCount(n);
  warps_.clear();
  warps_.resize(n);
  cameraCount_ = n;
}

int64_t CameraMatrix::findCameraWithoutWarp() const {
  const uint32_t n = layout_->getCameraCount();
  for (uint32_t i = 0; i < n; i++) {
    // getWarp also gives null past the slot vector, so such a camera counts as one without a warp.
    if (getWarp(i) == nullptr) return i;
  }
  return -1;
}

void CameraMatrix::saveXML(const std::string& path) const {
  // Binary mode writes each newline as is, and trunc drops the old contents of an existing file.
  std::ofstream file(path, std::ios::out | std::ios::trunc | std::ios::binary);
  if (!file.is_open()) {
    report("tav::CameraMatrix::saveXML", "Cannot open file '" + path + "'.");
    return;
  }
  writeXML(file);
}

std::ostream& CameraMatrix::writeXML(std::ostream& os) const {
  const uint32_t n = layout_->getCameraCount();
  os << "<?xml version=\"1.0\"?>\n"
     << "<camera-matrix>\n"
     << "\t<camcount>" << n << "</camcount>\n"
     << "\t<layout>\n";
  for (uint32_t i = 0; i < n; i++) {
    os << "\t\t<camera id=\"" << i << "\">\n";
    layout_->print(i, os, 3);
    if (const Warp* warp = getWarp(i)) warp->writeXML(os, 3);
    os << "\t\t</camera>\n";
  }
  os << "\t</layout>\n"
     << "</camera-matrix>\n";
  return os;
}

}  // namespace tav
