/*
 * Implements Homography as a handle whose Warp base holds a heap Impl<double>, and the Impl that
 * does the work. The constructors build the Impl as the identity or from nine copied values, or
 * adopt a given one. clone builds a new Homography through the copy constructor. The Impl keeps
 * the matrix in row order and changes it in place: inversion by adjugate over determinant,
 * identity reset, and exchange of values with another Impl. It also writes the matrix as XML.
 */
#include "warp/homography.h"

#include <cmath>
#include <utility>

#include "sys/report.h"

namespace tav {

// ---- Homography (handle) ----------------------------------------------------

Homography::Homography() : Warp(std::make_unique<Impl<double>>()) {}

Homography::Homography(const double params[9])
    : Warp(std::make_unique<Impl<double>>(params)) {}

Homography::Homography(std::unique_ptr<Impl<double>> impl)
    : Warp(std::move(impl)) {}

Homography::Homography(const Homography& other) = default;

Homography& Homography::operator=(const Homography& other) = default;

std::unique_ptr<Warp> Homography::clone() const {
  return std::make_unique<Homography>(*this);
}

// ---- Homography::Impl -------------------------------------------------------

template <typename T>
Homography::Impl<T>::Impl() : h_{1, 0, 0, 0, 1, 0, 0, 0, 1} {}

template <typename T>
Homography::Impl<T>::Impl(const T params[9]) {
  setParams(params);
}

template <typename T>
void Homography::Impl<T>::setParams(const T params[9]) {
  for (int i = 0; i < 9; ++i) h_[i] = params[i];
}

template <typename T>
void Homography::Impl<T>::swapParams(Impl& other) {
  for (int i = 0; i < 9; ++i) std::swap(h_[i], other.h_[i]);
}

template <typename T>
void Homography::Impl<T>::invert() {
  if (!invertSilently()) {
    report("tav::Homography::Impl::invert", "Cannot invert singular matrix!");
  }
}

template <typename T>
bool Homography::Impl<T>::invertSilently() {
  // All nine entries are read into locals before any write, because each new entry needs old
  // entries that earlier assignments would already have overwritten.
  const T h0 = h_[0], h1 = h_[1], h2 = h_[2];
  const T h3 = h_[3], h4 = h_[4], h5 = h_[5];
  const T h6 = h_[6], h7 = h_[7], h8 = h_[8];
  const T det = h0 * (h4 * h8 - h5 * h7) - h1 * (h3 * h8 - h5 * h6) +
                h2 * (h3 * h7 - h4 * h6);
  if (!(std::abs(det) > kSingularDeterminant)) return false;
  // Example: diag(2, 4, 1) gives det = 8, h_[0] = 4/8 = 0.5, h_[4] = 2/8 = 0.25, h_[8] = 8/8 = 1,
  // and the off-diagonal entries 0.
  h_[0] = (h4 * h8 - h5 * h7) / det;
  h_[1] = (h2 * h7 - h1 * h8) / det;
  h_[2] = (h1 * h5 - h2 * h4) / det;
  h_[3] = (h5 * h6 - h3 * h8) / det;
  h_[4] = (h0 * h8 - h2 * h6) / det;
  h_[5] = (h2 * h3 - h0 * h5) / det;
  h_[6] = (h3 * h7 - h4 * h6) / det;
  h_[7] = (h1 * h6 - h0 * h7) / det;
  h_[8] = (h0 * h4 - h1 * h3) / det;
  return true;
}

template <typename T>
void Homography::Impl<T>::setIdentity() {
  const T identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  setParams(identity);
}

template <typename T>
std::unique_ptr<Warp::Impl<T>> Homography::Impl<T>::clone() const {
  return std::make_unique<Impl>(*this);
}

template <typename T>
std::ostream& Homography::Impl<T>::writeXML(std::ostream& os,
                                            int indent) const {
  for (int i = 0; i < indent; ++i) os << '\t';
  const std::streamsize precision = os.precision(kXmlPrecision);
  os << "<homography>";
  for (int i = 0; i < 9; ++i) os << h_[i] << ' ';
  os.precision(precision);
  os << "</homography>\n";
  return os;
}

// Only double is instantiated here, so Impl members defined in this file link for that type alone.
template class Homography::Impl<double>;

}  // namespace tav
