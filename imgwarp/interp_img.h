// InterpImg: an interpolator that samples a source image bilinearly.
//
// Holds a non-owning pointer to the image, which must outlive the
// interpolator. interpolate(out, u, v) computes the source pixel position
// x = W*u, y = H*v (W, H = the image's columns and rows), samples the image
// with interpBilinear of the image's depth into a zeroed four-double buffer,
// converts all four entries to T with convertSample (so channels beyond the
// image's channel count are 0) and stores them in out, also when the position
// is outside (out is then all zero). It returns true exactly when the
// position is inside the image; a position that is not a number is outside.
// An image of depth other than 8U, 16U, 32F or 64F counts as outside
// everywhere. The image has one to four channels.
#ifndef TAV_IMGWARP_INTERP_IMG_H_
#define TAV_IMGWARP_INTERP_IMG_H_

#include <opencv2/core.hpp>

#include "imgwarp/interp_bilinear.h"
#include "imgwarp/interp_object.h"
#include "imgwarp/sample_convert.h"

namespace tav {

template <typename C, typename T>
class InterpImg final : public InterpObject<C, T> {
 public:
  using Pixel = typename InterpObject<C, T>::Pixel;

  explicit InterpImg(const cv::Mat* image) : image_(image) {}

  bool interpolate(Pixel& out, C u, C v) const override {
    const double x = static_cast<double>(static_cast<C>(image_->cols) * u);
    const double y = static_cast<double>(static_cast<C>(image_->rows) * v);
    double buffer[4] = {0.0, 0.0, 0.0, 0.0};
    const bool inside = interpBilinearAnyDepth(*image_, buffer, x, y);
    for (int k = 0; k < 4; ++k) out[k] = convertSample<T>(buffer[k]);
    return inside;
  }

 private:
  const cv::Mat* image_;
};

}  // namespace tav

#endif  // TAV_IMGWARP_INTERP_IMG_H_
