// Homography: the projective warp of a 3x3 matrix [[h0, h1, h2], [h3, h4,
// h5], [h6, h7, h8]] (row order):
//   w = h6 x + h7 y + h8,  x' = (h0 x + h1 y + h2) / w,  y' = (h3 x + h4 y +
//   h5) / w.
// The denominator is not tested (w = 0 yields infinities or NaN) and the
// matrix is never normalised (h8 is not forced to 1). A camera warp of its own
// (XML element `homography`) and the second stage of ComboWarp.
//
// Ownership and thread safety as for every Warp (warp/warp.h).
#ifndef TAV_WARP_HOMOGRAPHY_H_
#define TAV_WARP_HOMOGRAPHY_H_

#include <memory>
#include <ostream>

#include "warp/warp.h"

namespace tav {

class Homography : public Warp {
 public:
  template <typename T>
  class Impl;

  // Identity.
  Homography();
  // h0..h8 copied in array order.
  explicit Homography(const double params[9]);
  // Adopts impl (must not be null).
  explicit Homography(std::unique_ptr<Impl<double>> impl);
  Homography(const Homography& other);
  Homography& operator=(const Homography& other);

  std::unique_ptr<Warp> clone() const override;

  Impl<double>& impl();
  const Impl<double>& impl() const;
};

template <typename T>
class Homography::Impl final : public Warp::Impl<T> {
 public:
  // Identity.
  Impl();
  // h0..h8 copied in array order.
  explicit Impl(const T params[9]);
  Impl(const Impl&) = default;
  Impl& operator=(const Impl&) = default;

  void warpPoint(T& xOut, T& yOut, T x, T y) const override {
    const T w = h_[6] * x + h_[7] * y + h_[8];
    xOut = (h_[0] * x + h_[1] * y + h_[2]) / w;
    yOut = (h_[3] * x + h_[4] * y + h_[5]) / w;
  }

  // Inverse (adjugate over determinant) in place when |det| >
  // kSingularDeterminant. Otherwise (NaN included) the matrix stays and
  // standard output receives
  // "***tav::Homography::Impl::invert(): Cannot invert singular matrix!".
  void invert() override;

  // The inverse in place without a message: false (and nothing changed)
  // when the matrix is singular.
  bool invertSilently();

  void setIdentity() override;

  std::unique_ptr<Warp::Impl<T>> clone() const override;

  // `indent` tabs, "<homography>", h0..h8 each followed by one space at
  // precision 32, "</homography>\n". The stream's precision is restored.
  std::ostream& writeXML(std::ostream& os, int indent) const override;

  // The nine values h0..h8.
  const T* params() const { return h_; }
  void setParams(const T params[9]);
  // Exchanges the nine values with other's.
  void swapParams(Impl& other);

 private:
  T h_[9];
};

inline Homography::Impl<double>& Homography::impl() {
  return static_cast<Impl<double>&>(*impl_);
}

inline const Homography::Impl<double>& Homography::impl() const {
  return static_cast<const Impl<double>&>(*impl_);
}

}  // namespace tav

#endif  // TAV_WARP_HOMOGRAPHY_H_
