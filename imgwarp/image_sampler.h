// ImageSampler: the interpolator the triangle-drawing warpers use for source
// samples; the non-virtual, register-friendly twin of InterpImg.
//
// It gives exactly InterpImg's results (x = W*u, y = H*v, interpBilinear of
// the element type P, all four entries converted with convertSample, the
// inside flag returned) but keeps the image fields in the object so that the
// per-pixel call is inlined into the span loop. kChannels is the source's
// channel count when fixed at compile time (1 to 4), or 0 to read it at run
// time. Holds a view of the image's pixels, which must outlive it. Read-only
// after construction; safe to share between threads.
//
// Span loops: for an 8-bit one-channel source (P = unsigned char,
// kChannels = 1) linearSpan and perspectiveSpan run the vector loops of
// imgwarp/gray8_kernels.h when the processor has them, drawing the columns
// the scalar span loop would draw with the same bytes; for other types they
// draw nothing. Both return the first column they left to the caller.
#ifndef TAV_IMGWARP_IMAGE_SAMPLER_H_
#define TAV_IMGWARP_IMAGE_SAMPLER_H_

#include <cstddef>
#include <opencv2/core.hpp>
#include <type_traits>

#include "imgwarp/gray8_kernels.h"
#include "imgwarp/interp_bilinear.h"
#include "imgwarp/sample_convert.h"

namespace tav {

template <typename P, int kChannels = 0>
class ImageSampler {
 public:
  using Pixel = cv::Vec<P, 4>;

  explicit ImageSampler(const cv::Mat& image)
      : data_(image.data),
        step_(image.step[0]),
        cols_(image.cols),
        rows_(image.rows),
        channels_(image.channels()) {
    if (kGray8) vector_ = Gray8Kernels::usable(image, &gray_);
  }

  // Normalised source position (u, v) -> pixel; see InterpImg::interpolate.
  bool interpolate(Pixel& out, double u, double v) const {
    const double x = static_cast<double>(cols_) * u;
    const double y = static_cast<double>(rows_) * v;
    return sample(out, x, y);
  }

  // Source pixel position (x, y) -> pixel: the bilinear sample converted to
  // P, all zero when outside.
  bool sample(Pixel& out, double x, double y) const {
    double buffer[4] = {0.0, 0.0, 0.0, 0.0};
    const bool inside = interpBilinearRaw<P, kChannels>(
        data_, step_, cols_, rows_, channels_, buffer, x, y);
    for (int k = 0; k < 4; ++k) out[k] = convertSample<P>(buffer[k]);
    return inside;
  }

  // Span of destination columns c0..c1, column j going to out[j - c0]: at
  // column j the attributes are u0 + (j - x) su and v0 + (j - x) sv (see
  // Gray8Kernels::linearSpan). A non-null `valid` receives 255 at every
  // written column (valid[j - c0]).
  int linearSpan(double x, double u0, double v0, double su, double sv, int c0,
                 int c1, P* out, unsigned char* valid = nullptr) const {
    if constexpr (kGray8) {
      if (vector_) {
        return Gray8Kernels::linearSpan(gray_, x, u0, v0, su, sv, c0, c1, out,
                                        valid);
      }
    }
    return c0;
  }

  // As linearSpan with perspective attributes (U, V, W) and the position
  // (U / W, V / W) (see Gray8Kernels::perspectiveSpan).
  int perspectiveSpan(double x, double u0, double v0, double w0, double su,
                      double sv, double sw, int c0, int c1, P* out,
                      unsigned char* valid = nullptr) const {
    if constexpr (kGray8) {
      if (vector_) {
        return Gray8Kernels::perspectiveSpan(gray_, x, u0, v0, w0, su, sv, sw,
                                             c0, c1, out, valid);
      }
    }
    return c0;
  }

 private:
  static constexpr bool kGray8 =
      std::is_same<P, unsigned char>::value && kChannels == 1;

  const unsigned char* data_;
  size_t step_;
  int cols_;
  int rows_;
  int channels_;
  Gray8Kernels::Source gray_;
  bool vector_ = false;
};

}  // namespace tav

#endif  // TAV_IMGWARP_IMAGE_SAMPLER_H_
