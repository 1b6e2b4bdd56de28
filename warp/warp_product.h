// WarpProduct: the composition of two warps of any kinds. Forward it maps a
// point through `second`, then through `first`; inverted, through the inverse
// of `first`, then the inverse of `second`. The factors are copies: later
// changes to the warps it was built from do not reach it.
//
// The inverses of the factors are computed by the first invert() (or given
// to the four-warp constructor) and kept, so inverting back and forth costs
// nothing afterwards. They are only ever filled by invert(), which modifies
// the product, never by a read-only operation.
//
// Ownership and thread safety as for every Warp (warp/warp.h): the product
// owns all its parts; warpPoint, clone, inverse and outline only read.
#ifndef TAV_WARP_WARP_PRODUCT_H_
#define TAV_WARP_WARP_PRODUCT_H_

#include <memory>
#include <ostream>

#include "warp/warp.h"

namespace tav {

class WarpProduct : public Warp {
 public:
  template <typename T>
  class Impl;

  // first = a clone of a, second = a clone of b; inverses absent; forward.
  WarpProduct(const Warp& a, const Warp& b);
  // All four parts cloned from the arguments; forward. No inverse is ever
  // computed for such a product.
  WarpProduct(const Warp& a, const Warp& aInverse, const Warp& b,
              const Warp& bInverse);
  // Adopts impl (must not be null).
  explicit WarpProduct(std::unique_ptr<Impl<double>> impl);
  WarpProduct(const WarpProduct& other);
  WarpProduct& operator=(const WarpProduct& other);

  std::unique_ptr<Warp> clone() const override;

  Impl<double>& impl();
  const Impl<double>& impl() const;
};

template <typename T>
class WarpProduct::Impl final : public Warp::Impl<T> {
 public:
  using Part = std::unique_ptr<Warp::Impl<T>>;

  // Adopts both factors (not null); inverses absent; forward.
  Impl(Part first, Part second);
  // Adopts all four parts (not null); forward.
  Impl(Part first, Part firstInverse, Part second, Part secondInverse);
  // Deep copy: the flag, every present part cloned, absent parts absent.
  Impl(const Impl& other);
  Impl& operator=(const Impl& other);

  void warpPoint(T& xOut, T& yOut, T x, T y) const override {
    T x1, y1;
    if (!inverted_) {
      second_->warpPoint(x1, y1, x, y);
      first_->warpPoint(xOut, yOut, x1, y1);
    } else {
      firstInverse_->warpPoint(x1, y1, x, y);
      secondInverse_->warpPoint(xOut, yOut, x1, y1);
    }
  }

  // Toggles the direction; fills a missing inverse with the factor's
  // inverse() (a singular factor prints its kind's message then, and its
  // "inverse" is an unchanged copy). The factors never change.
  void invert() override;

  // setIdentity on every present part; the direction is kept.
  void setIdentity() override;

  std::unique_ptr<Warp::Impl<T>> clone() const override;

  // first's element followed by second's, both at `indent`; no enclosing
  // element.
  std::ostream& writeXML(std::ostream& os, int indent) const override;

  const Warp::Impl<T>& first() const { return *first_; }
  const Warp::Impl<T>& second() const { return *second_; }
  // Null while not computed.
  const Warp::Impl<T>* firstInverse() const { return firstInverse_.get(); }
  const Warp::Impl<T>* secondInverse() const { return secondInverse_.get(); }
  bool inverted() const { return inverted_; }

 private:
  Part first_;
  Part firstInverse_;
  Part second_;
  Part secondInverse_;
  bool inverted_ = false;
};

inline WarpProduct::Impl<double>& WarpProduct::impl() {
  return static_cast<Impl<double>&>(*impl_);
}

inline const WarpProduct::Impl<double>& WarpProduct::impl() const {
  return static_cast<const Impl<double>&>(*impl_);
}

}  // namespace tav

#endif  // TAV_WARP_WARP_PRODUCT_H_
