// ComboWarp: an affine array followed by a homography (XML element
// `combowarp` holding one `homography` and one `affarray`). Forward, a source
// pixel goes through the array, and the array's output through the
// homography into the world; inverted, a world point goes through the
// inverted homography, then through the inverted array.
//
// A default-constructed ComboWarp holds the identity homography and the empty
// array placeholder (size 0, maps to NaN); it must be filled through
// setAffArray (and setHomography) before it maps points.
//
// Ownership and thread safety as for every Warp (warp/warp.h): warpPoint,
// outline, getProjectedTriangles, clone and getAffArray only read and may run
// concurrently on one object.
#ifndef TAV_WARP_COMBO_WARP_H_
#define TAV_WARP_COMBO_WARP_H_

#include <memory>
#include <opencv2/core.hpp>
#include <ostream>
#include <vector>

#include "warp/aff_array.h"
#include "warp/homography.h"
#include "warp/warp.h"
#include "warp/warp_triangle.h"

namespace tav {

class ComboWarp : public Warp {
 public:
  template <typename T>
  class Impl;

  // Identity homography, empty array placeholder, forward.
  ComboWarp();
  // Adopts impl (must not be null).
  explicit ComboWarp(std::unique_ptr<Impl<double>> impl);
  ComboWarp(const ComboWarp& other);
  ComboWarp& operator=(const ComboWarp& other);

  std::unique_ptr<Warp> clone() const override;

  // Exchanges the nine homography values with h's (h ends up holding the
  // previous values).
  void setHomography(Homography& h);
  // Takes over a's whole content (size, nodes, transforms, records, inverted
  // flag, toGrid); a is left holding the previous array stage, still a valid
  // array.
  void setAffArray(AffArray& a);
  // A deep copy of the array stage (size 0 for the placeholder).
  AffArray getAffArray() const;

  Impl<double>& impl();
  const Impl<double>& impl() const;
};

template <typename T>
class ComboWarp::Impl final : public Warp::Impl<T> {
 public:
  // Identity homography, empty array placeholder, forward.
  Impl() = default;
  Impl(const Homography::Impl<T>& homography, const AffArray::Impl<T>& array);
  Impl(const Impl&) = default;
  Impl& operator=(const Impl&) = default;

  void warpPoint(T& xOut, T& yOut, T x, T y) const override {
    T x1, y1;
    if (!inverted_) {
      array_.warpPoint(x1, y1, x, y);
      homography_.warpPoint(xOut, yOut, x1, y1);
    } else {
      homography_.warpPoint(x1, y1, x, y);
      array_.warpPoint(xOut, yOut, x1, y1);
    }
  }

  // In this order: toggles the flag, inverts the array (its flag and every
  // cell transform, with the affine message per singular transform), inverts
  // the homography (with the homography message when singular; the rest
  // stays inverted then).
  void invert() override;

  // Identity homography; the array as AffArray::Impl::setIdentity. The flags
  // are kept.
  void setIdentity() override;

  std::unique_ptr<Warp::Impl<T>> clone() const override;

  // The process-wide HomPamWarper implementation.
  std::shared_ptr<ImageWarperImpl<T>> getImageWarper() const override;

  // The array's boundary nodes (AffArray::Impl::outline order), each mapped
  // through the forward homography: the forward world outline, whatever the
  // flags and the size. (When inverted, the stored homography is inverted
  // back for this, silently.)
  Polygon outline(const cv::Size& size) const override;

  // Appends the array's triangles (getTriangles) with each vertex's (x, y)
  // mapped through the homography and (u, v, w) replaced by (u L, v L, L),
  // L = 1 / (h6 u W + h7 v H + h8) for the source size (W, H). The drawer
  // interpolates (u L, v L, L) linearly and divides by the interpolated L.
  void getProjectedTriangles(std::vector<WarpTriangle>& out,
                             const cv::Size& srcSize) const;

  // `indent` tabs and "<combowarp>\n"; the homography and the array elements
  // at indent + 1; `indent` tabs and "</combowarp>\n".
  std::ostream& writeXML(std::ostream& os, int indent) const override;

  const Homography::Impl<T>& homography() const { return homography_; }
  Homography::Impl<T>& homography() { return homography_; }
  const AffArray::Impl<T>& array() const { return array_; }
  AffArray::Impl<T>& array() { return array_; }
  bool inverted() const { return inverted_; }

 private:
  Homography::Impl<T> homography_;
  AffArray::Impl<T> array_;
  bool inverted_ = false;
};

inline ComboWarp::Impl<double>& ComboWarp::impl() {
  return static_cast<Impl<double>&>(*impl_);
}

inline const ComboWarp::Impl<double>& ComboWarp::impl() const {
  return static_cast<const Impl<double>&>(*impl_);
}

}  // namespace tav

#endif  // TAV_WARP_COMBO_WARP_H_
