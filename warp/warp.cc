/*
 * Implements the Warp handle by forwarding each call to the Impl<double> it owns, and gives Impl
 * its default inverse and outline. Copying and assignment clone the implementation, and inverse
 * clones before inverting, so the original is left unchanged. The default outline maps four corner
 * pixel centres through warpPoint.
 */
#include "warp/warp.h"

#include <utility>
#include <vector>

#include "imgwarp/warper_instances.h"

namespace tav {

// ---- Warp (handle) --------------------------------------------------------

Warp::Warp(std::unique_ptr<Impl<double>> impl) : impl_(std::move(impl)) {}

Warp::Warp(const Warp& other) : impl_(other.impl_->clone()) {}

Warp& Warp::operator=(const Warp& other) {
  // The clone is made before the old implementation is released, so a failing clone leaves the
  // target as it was.
  if (this != &other) impl_ = other.impl_->clone();
  return *this;
}

Warp::~Warp() = default;

std::shared_ptr<ImageWarper> Warp::getImageWarper() const {
  return genericImageWarper();
}

void Warp::invert() { impl_->invert(); }

std::unique_ptr<Warp> Warp::inverse() const {
  // clone is virtual, so the copy keeps this handle's subclass, and invert then changes only the
  // copy.
  std::unique_ptr<Warp> copy = clone();
  copy->invert();
  return copy;
}

void Warp::setIdentity() { impl_->setIdentity(); }

std::ostream& Warp::writeXML(std::ostream& os, int indent) const {
  return impl_->writeXML(os, indent);
}

Polygon Warp::outline(const cv::Size& size) const {
  return impl_->outline(size);
}

Polygon Warp::outline(const cv::Mat& image) const {
  return impl_->outline(image);
}

// ---- Warp::Impl -------------------------------------------------------------

template <typename T>
std::shared_ptr<ImageWarperImpl<T>> Warp::Impl<T>::getImageWarper() const {
  return genericImageWarperImpl();
}

template <typename T>
std::unique_ptr<Warp::Impl<T>> Warp::Impl<T>::inverse() const {
  std::unique_ptr<Impl> copy = clone();
  copy->invert();
  return copy;
}

template <typename T>
Polygon Warp::Impl<T>::outline(const cv::Size& size) const {
  // The size is converted to T before subtracting, so a 0 by 0 size gives corners at -1.
  const T w = size.width;
  const T h = size.height;
  // Corner pixel centres, down the left column, along the bottom row, up the
  // right column.
  const T corners[4][2] = {{0, 0}, {0, h - 1}, {w - 1, h - 1}, {w - 1, 0}};
  std::vector<cv::Point2d> vertices(4);
  for (int i = 0; i < 4; ++i) {
    T x = 0, y = 0;
    warpPoint(x, y, corners[i][0], corners[i][1]);
    vertices[i] = cv::Point2d(x, y);
  }
  return Polygon(vertices);
}

template <typename T>
Polygon Warp::Impl<T>::outline(const cv::Mat& image) const {
  return outline(cv::Size(image.cols, image.rows));
}

// Only the double instantiation is built here, the one the Warp handle holds.
template class Warp::Impl<double>;

}  // namespace tav
