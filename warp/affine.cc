/*
 * Implements the Affine handle, which reaches its Impl<double> through the Warp base, and the
 * templated Impl that holds the six parameters a0..a5. The handle's constructors build or adopt an
 * Impl, and clone copies the handle. Impl::invert replaces the parameters with the closed-form
 * inverse, or reports the singular case and leaves them as they were. writeXML writes them at
 * kXmlPrecision.
 */
#include "warp/affine.h"

#include <cmath>
#include <iostream>
#include <sstream>

#include "sys/report.h"

namespace tav {

// ---- Affine (handle) --------------------------------------------------------

Affine::Affine() : Warp(std::make_unique<Impl<double>>()) {}

Affine::Affine(const double params[6])
    : Warp(std::make_unique<Impl<double>>(params)) {}

Affine::Affine(std::unique_ptr<Impl<double>> impl) : Warp(std::move(impl)) {}

Affine::Affine(const Affine& other) = default;

Affine& Affine::operator=(const Affine& other) = default;

std::unique_ptr<Warp> Affine::clone() const {
  return std::make_unique<Affine>(*this);
}

// ---- Affine::Impl -----------------------------------------------------------

template <typename T>
Affine::Impl<T>::Impl() : a_{1, 0, 0, 0, 1, 0} {}

template <typename T>
Affine::Impl<T>::Impl(const T params[6]) {
  setParams(params);
}

template <typename T>
void Affine::Impl<T>::setParams(const T params[6]) {
  for (int i = 0; i < 6; ++i) a_[i] = params[i];
}

template <typename T>
void Affine::Impl<T>::invert() {
  // The old values go into locals first because the inverse is written back into a_ in place, and
  // later formulas still need the originals.
  const T a0 = a_[0], a1 = a_[1], a2 = a_[2];
  const T a3 = a_[3], a4 = a_[4], a5 = a_[5];
  // Determinant of the linear part; for example (2, 0, 1, 0, 4, 3) gives det 8 and the inverse
  // (0.5, 0, -0.5, 0, 0.25, -0.75), since x' = 2x + 1 gives x = 0.5x' - 0.5.
  const T det = a0 * a4 - a1 * a3;
  if (std::abs(det) > kSingularDeterminant) {
    a_[0] = a4 / det;
    a_[1] = -a1 / det;
    a_[2] = (a1 * a5 - a4 * a2) / det;
    a_[3] = -a3 / det;
    a_[4] = a0 / det;
    a_[5] = (a3 * a2 - a0 * a5) / det;
    return;
  }
  // The numbers follow standard output's current formatting.
  std::ostringstream text;
  text.copyfmt(std::cout);
  text << "Cannot invert singular matrix! det=" << det
       << " eps=" << kSingularDeterminant;
  report("tav::Affine::Impl::invert", text.str());
}

template <typename T>
void Affine::Impl<T>::setIdentity() {
  const T identity[6] = {1, 0, 0, 0, 1, 0};
  setParams(identity);
}

template <typename T>
std::unique_ptr<Warp::Impl<T>> Affine::Impl<T>::clone() const {
  return std::make_unique<Impl>(*this);
}

template <typename T>
std::ostream& Affine::Impl<T>::writeXML(std::ostream& os, int indent) const {
  for (int i = 0; i < indent; ++i) os << '\t';
  // precision() returns the previous value, which is restored after the numbers are written.
  const std::streamsize precision = os.precision(kXmlPrecision);
  os << "<affine>";
  for (int i = 0; i < 6; ++i) {
    if (i > 0) os << ' ';
    os << a_[i];
  }
  os.precision(precision);
  os << "</affine>\n";
  return os;
}

// The member templates are defined only in this file, so other files can use only Impl<double>.
template class Affine::Impl<double>;

}  // namespace tav
