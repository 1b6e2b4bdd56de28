// Affine: the six-parameter affine warp
//   x' = a0 x + a1 y + a2,   y' = a3 x + a4 y + a5
// (rows of the 2x3 matrix [[a0, a1, a2], [a3, a4, a5]]). It is a camera warp
// of its own (XML element `affine`) and, through Affine::Impl<double>, the
// building block of the affine array (its grid transform and the per-triangle
// transforms).
//
// Ownership and thread safety as for every Warp (warp/warp.h): the handle owns
// its Impl; const operations may run concurrently on one object.
#ifndef TAV_WARP_AFFINE_H_
#define TAV_WARP_AFFINE_H_

#include <memory>
#include <ostream>

#include "warp/warp.h"

namespace tav {

class Affine : public Warp {
 public:
  template <typename T>
  class Impl;

  // Identity (1, 0, 0, 0, 1, 0).
  Affine();
  // a0..a5 copied in array order.
  explicit Affine(const double params[6]);
  // Adopts impl (must not be null).
  explicit Affine(std::unique_ptr<Impl<double>> impl);
  Affine(const Affine& other);
  Affine& operator=(const Affine& other);

  std::unique_ptr<Warp> clone() const override;

  Impl<double>& impl();
  const Impl<double>& impl() const;
};

template <typename T>
class Affine::Impl final : public Warp::Impl<T> {
 public:
  // Identity.
  Impl();
  // a0..a5 copied in array order.
  explicit Impl(const T params[6]);
  Impl(const Impl&) = default;
  Impl& operator=(const Impl&) = default;

  // x' = a0 x + a1 y + a2; y' = a3 x + a4 y + a5.
  void warpPoint(T& xOut, T& yOut, T x, T y) const override {
    xOut = a_[0] * x + a_[1] * y + a_[2];
    yOut = a_[3] * x + a_[4] * y + a_[5];
  }

  // Inverse in place when |a0 a4 - a1 a3| > kSingularDeterminant. Otherwise
  // (NaN included) the parameters stay and standard output receives
  // "***tav::Affine::Impl::invert(): Cannot invert singular matrix! det=<det>
  // eps=<eps>", both numbers in std::cout's current number format.
  void invert() override;

  // (1, 0, 0, 0, 1, 0).
  void setIdentity() override;

  std::unique_ptr<Warp::Impl<T>> clone() const override;

  // `indent` tabs, "<affine>", a0..a5 separated by single spaces at
  // precision 32, "</affine>\n". The stream's precision is restored.
  std::ostream& writeXML(std::ostream& os, int indent) const override;

  // The six parameters a0..a5.
  const T* params() const { return a_; }
  void setParams(const T params[6]);

 private:
  T a_[6];
};

inline Affine::Impl<double>& Affine::impl() {
  return static_cast<Impl<double>&>(*impl_);
}

inline const Affine::Impl<double>& Affine::impl() const {
  return static_cast<const Impl<double>&>(*impl_);
}

}  // namespace tav

#endif  // TAV_WARP_AFFINE_H_
