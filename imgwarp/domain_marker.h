// DomainMarker: the validity painter of the triangle-drawing warpers.
//
// Gives exactly InterpConstImg<double, unsigned char> with the constant
// (255, 255, 255, 0) over a source size (W, H): interpolate(out, u, v) stores
// the constant and returns true when x = W u and y = H v lie in the closed
// box [0, W - 1] x [0, H - 1], and returns false otherwise. It adds the span
// loops the scan converter looks for (see imgwarp/triangle_raster.h), which
// write 255 into a one-channel 8-bit row with the vector loops of
// imgwarp/gray8_kernels.h when the processor has them and return the first
// column they left to the caller (c0 when they draw nothing).
//
// Holds a copy of the size; read-only after construction, safe to share
// between threads.
#ifndef TAV_IMGWARP_DOMAIN_MARKER_H_
#define TAV_IMGWARP_DOMAIN_MARKER_H_

#include <opencv2/core.hpp>

#include "imgwarp/gray8_kernels.h"
#include "imgwarp/interp_const_img.h"

namespace tav {

class DomainMarker {
 public:
  using Pixel = cv::Vec<unsigned char, 4>;

  explicit DomainMarker(const cv::Size& domain)
      : domain_(domain),
        mark_(Pixel(255, 255, 255, 0), &domain_),
        vector_(Gray8Kernels::available()) {}
  DomainMarker(const DomainMarker&) = delete;
  DomainMarker& operator=(const DomainMarker&) = delete;

  bool interpolate(Pixel& out, double u, double v) const {
    return mark_.interpolate(out, u, v);
  }

  int linearSpan(double x, double u0, double v0, double su, double sv, int c0,
                 int c1, unsigned char* out) const {
    if (!vector_) return c0;
    return Gray8Kernels::markLinearSpan(domain_, x, u0, v0, su, sv, c0, c1,
                                        out);
  }

  int perspectiveSpan(double x, double u0, double v0, double w0, double su,
                      double sv, double sw, int c0, int c1,
                      unsigned char* out) const {
    if (!vector_) return c0;
    return Gray8Kernels::markPerspectiveSpan(domain_, x, u0, v0, w0, su, sv, sw,
                                             c0, c1, out);
  }

 private:
  const cv::Size domain_;
  const InterpConstImg<double, unsigned char> mark_;  // points at domain_
  const bool vector_;
};

}  // namespace tav

#endif  // TAV_IMGWARP_DOMAIN_MARKER_H_
