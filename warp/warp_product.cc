/*
 * Implements the WarpProduct handle and its templated Impl, which holds two factor parts, their
 * optional inverses and a direction flag. The handle constructors clone each argument's impl, so
 * the product owns independent parts, and pass the new Impl to the Warp base. Impl copies clone
 * every present part through clonePart. invert() flips the flag and fills any missing inverse
 * once, so later inversions only toggle.
 */
#include "warp/warp_product.h"

#include <utility>

namespace tav {

// ---- WarpProduct (handle)
// ----------------------------------------------------

WarpProduct::WarpProduct(const Warp& a, const Warp& b)
    : Warp(std::make_unique<Impl<double>>(a.impl().clone(), b.impl().clone())) {
}

// Because the inverses arrive already filled, invert() on such a product only toggles the flag.
WarpProduct::WarpProduct(const Warp& a, const Warp& aInverse, const Warp& b,
                         const Warp& bInverse)
    : Warp(std::make_unique<Impl<double>>(
          a.impl().clone(), aInverse.impl().clone(), b.impl().clone(),
          bInverse.impl().clone())) {}

WarpProduct::WarpProduct(std::unique_ptr<Impl<double>> impl)
    : Warp(std::move(impl)) {}

WarpProduct::WarpProduct(const WarpProduct& other) = default;

WarpProduct& WarpProduct::operator=(const WarpProduct& other) = default;

// The copy goes through the defaulted copy constructor, so the result is again a WarpProduct.
std::unique_ptr<Warp> WarpProduct::clone() const {
  return std::make_unique<WarpProduct>(*this);
}

// ---- WarpProduct::Impl
// -------------------------------------------------------

namespace {

template <typename T>
std::unique_ptr<Warp::Impl<T>> clonePart(
    const std::unique_ptr<Warp::Impl<T>>& part) {
  // A null part stays null, so an inverse not yet computed is still absent in the copy.
  return part ? part->clone() : nullptr;
}

}  // namespace

template <typename T>
WarpProduct::Impl<T>::Impl(Part first, Part second)
    : first_(std::move(first)), second_(std::move(second)) {}

template <typename T>
WarpProduct::Impl<T>::Impl(Part first, Part firstInverse, Part second,
                           Part secondInverse)
    : first_(std::move(first)),
      firstInverse_(std::move(firstInverse)),
      second_(std::move(second)),
      secondInverse_(std::move(secondInverse)) {}

template <typename T>
WarpProduct::Impl<T>::Impl(const Impl& other)
    : Warp::Impl<T>(other),
      first_(clonePart(other.first_)),
      firstInverse_(clonePart(other.firstInverse_)),
      second_(clonePart(other.second_)),
      secondInverse_(clonePart(other.secondInverse_)),
      inverted_(other.inverted_) {}

template <typename T>
WarpProduct::Impl<T>& WarpProduct::Impl<T>::operator=(const Impl& other) {
  // Each clone is built before the old part is released, so this guard only skips needless
  // re-cloning.
  if (this != &other) {
    first_ = clonePart(other.first_);
    firstInverse_ = clonePart(other.firstInverse_);
    second_ = clonePart(other.second_);
    secondInverse_ = clonePart(other.secondInverse_);
    inverted_ = other.inverted_;
  }
  return *this;
}

template <typename T>
void WarpProduct::Impl<T>::invert() {
  inverted_ = !inverted_;
  // Runs only on the first invert() of a two-warp product; afterwards both inverses exist.
  if (!firstInverse_) firstInverse_ = first_->inverse();
  if (!secondInverse_) secondInverse_ = second_->inverse();
}

template <typename T>
void WarpProduct::Impl<T>::setIdentity() {
  // The factors are dereferenced unconditionally and must be present; the inverses are optional.
  first_->setIdentity();
  if (firstInverse_) firstInverse_->setIdentity();
  second_->setIdentity();
  if (secondInverse_) secondInverse_->setIdentity();
}

template <typename T>
std::unique_ptr<Warp::Impl<T>> WarpProduct::Impl<T>::clone() const {
  return std::make_unique<Impl>(*this);
}

template <typename T>
std::ostream& WarpProduct::Impl<T>::writeXML(std::ostream& os,
                                             int indent) const {
  // Only the factors are written; the inverses and the direction flag are not part of the output.
  first_->writeXML(os, indent);
  second_->writeXML(os, indent);
  return os;
}

// Only double is instantiated, matching the handle's Impl<double>.
template class WarpProduct::Impl<double>;

}  // namespace tav
