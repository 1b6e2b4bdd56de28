// InterpConstImg: an interpolator that gives a constant wherever a source
// image of a given size has data.
//
// Holds the constant and a non-owning pointer to the size (W columns, H rows)
// that defines the domain; the size must outlive the interpolator.
// interpolate(out, u, v) computes x = W*u, y = H*v; when 0 <= x <= W-1 and
// 0 <= y <= H-1 it stores the constant and returns true, otherwise (positions
// that are not numbers included) it leaves out unchanged and returns false.
// Used to paint validity marks (255) where the source exists.
#ifndef TAV_IMGWARP_INTERP_CONST_IMG_H_
#define TAV_IMGWARP_INTERP_CONST_IMG_H_

#include <opencv2/core.hpp>

#include "imgwarp/interp_object.h"

namespace tav {

template <typename C, typename T>
class InterpConstImg final : public InterpObject<C, T> {
 public:
  using Pixel = typename InterpObject<C, T>::Pixel;

  InterpConstImg(const Pixel& value, const cv::Size* size)
      : value_(value), size_(size) {}

  bool interpolate(Pixel& out, C u, C v) const override {
    const C x = static_cast<C>(size_->width) * u;
    const C y = static_cast<C>(size_->height) * v;
    if (x >= 0 && x <= static_cast<C>(size_->width - 1) && y >= 0 &&
        y <= static_cast<C>(size_->height - 1)) {
      out = value_;
      return true;
    }
    return false;
  }

 private:
  Pixel value_;
  const cv::Size* size_;
};

}  // namespace tav

#endif  // TAV_IMGWARP_INTERP_CONST_IMG_H_
