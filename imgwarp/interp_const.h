// InterpConst: an interpolator that gives one constant pixel everywhere.
//
// interpolate(out, u, v) stores the constant in out and returns true for any
// (u, v), positions that are not numbers included. Used to paint triangle
// numbers into a 16-bit label image.
#ifndef TAV_IMGWARP_INTERP_CONST_H_
#define TAV_IMGWARP_INTERP_CONST_H_

#include <opencv2/core.hpp>

#include "imgwarp/interp_object.h"

namespace tav {

template <typename C, typename T>
class InterpConst final : public InterpObject<C, T> {
 public:
  using Pixel = typename InterpObject<C, T>::Pixel;

  explicit InterpConst(const Pixel& value) : value_(value) {}

  bool interpolate(Pixel& out, C /*u*/, C /*v*/) const override {
    out = value_;
    return true;
  }

 private:
  Pixel value_;
};

}  // namespace tav

#endif  // TAV_IMGWARP_INTERP_CONST_H_
