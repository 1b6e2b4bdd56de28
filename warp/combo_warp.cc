/*
 * Implements the ComboWarp handle and its Impl, which chain an affine array stage and a homography
 * stage. The handle's setters swap the caller's stage into the stored one, and getAffArray copies
 * the array out into a new handle. Impl keeps its own inverted flag next to the flags of both
 * stages. outline and getProjectedTriangles take the array's node positions through the homography
 * to give the drawing data. writeXML nests the XML of both stages.
 */
#include "warp/combo_warp.h"

#include <utility>

#include "imgwarp/warper_instances.h"

namespace tav {

// ---- ComboWarp (handle)
// ------------------------------------------------------

ComboWarp::ComboWarp() : Warp(std::make_unique<Impl<double>>()) {}

ComboWarp::ComboWarp(std::unique_ptr<Impl<double>> impl)
    : Warp(std::move(impl)) {}

ComboWarp::ComboWarp(const ComboWarp& other) = default;

ComboWarp& ComboWarp::operator=(const ComboWarp& other) = default;

std::unique_ptr<Warp> ComboWarp::clone() const {
  return std::make_unique<ComboWarp>(*this);
}

void ComboWarp::setHomography(Homography& h) {
  impl().homography().swapParams(h.impl());
}

void ComboWarp::setAffArray(AffArray& a) { impl().array().swap(a.impl()); }

AffArray ComboWarp::getAffArray() const {
  // The Impl copy constructor copies the stored array stage, so later changes to this ComboWarp do
  // not reach the returned handle.
  return AffArray(std::make_unique<AffArray::Impl<double>>(impl().array()));
}

// ---- ComboWarp::Impl
// ---------------------------------------------------------

template <typename T>
ComboWarp::Impl<T>::Impl(const Homography::Impl<T>& homography,
                         const AffArray::Impl<T>& array)
    : homography_(homography), array_(array) {}

template <typename T>
void ComboWarp::Impl<T>::invert() {
  // The flag is toggled whatever happens below, and warpPoint reads it to choose the order of the
  // two stages.
  inverted_ = !inverted_;
  array_.invert();
  homography_.invert();
}

template <typename T>
void ComboWarp::Impl<T>::setIdentity() {
  homography_.setIdentity();
  array_.setIdentity();
}

template <typename T>
std::unique_ptr<Warp::Impl<T>> ComboWarp::Impl<T>::clone() const {
  return std::make_unique<Impl>(*this);
}

template <typename T>
std::shared_ptr<ImageWarperImpl<T>> ComboWarp::Impl<T>::getImageWarper() const {
  return homPamWarperImpl();
}

template <typename T>
Polygon ComboWarp::Impl<T>::outline(const cv::Size& /*size*/) const {
  // The forward homography: after invert() the stored one is its inverse
  // (unless that inversion failed on a singular matrix and left it forward).
  Homography::Impl<T> forward = homography_;
  if (inverted_) forward.invertSilently();
  std::vector<cv::Point2d> vertices;
  array_.boundaryPoints(vertices);
  for (cv::Point2d& p : vertices) {
    T x, y;
    forward.warpPoint(x, y, p.x, p.y);
    p = cv::Point2d(x, y);
  }
  return Polygon(vertices);
}

template <typename T>
void ComboWarp::Impl<T>::getProjectedTriangles(std::vector<WarpTriangle>& out,
                                               const cv::Size& srcSize) const {
  // Only the triangles appended from here on are projected, and entries already in out stay as
  // they were.
  const size_t first = out.size();
  array_.getTriangles(out);
  const T* h = homography_.params();
  const T width = srcSize.width;
  const T height = srcSize.height;
  for (size_t i = first; i < out.size(); ++i) {
    for (WarpVertex& v : out[i].vertex) {
      // Node world position -> mosaic plane.
      homography_.warpPoint(v.x, v.y, v.x, v.y);
      // Reciprocal denominator at the source pixel (u W, v H).
      const T l = 1 / (h[6] * v.u * width + h[7] * v.v * height + h[8]);
      // For example, with W = 640, H = 480, (h6, h7, h8) = (0.001, 0, 1) and a vertex at u = 0.5,
      // the denominator is 1.32, L is about 0.758, and u becomes about 0.379.
      v.u = v.u * l;
      v.v = v.v * l;
      v.w = l;
    }
  }
}

template <typename T>
std::ostream& ComboWarp::Impl<T>::writeXML(std::ostream& os, int indent) const {
  for (int i = 0; i < indent; ++i) os << '\t';
  os << "<combowarp>\n";
  homography_.writeXML(os, indent + 1);
  array_.writeXML(os, indent + 1);
  for (int i = 0; i < indent; ++i) os << '\t';
  os << "</combowarp>\n";
  return os;
}

// Only the double instantiation is compiled.
template class ComboWarp::Impl<double>;

}  // namespace tav
