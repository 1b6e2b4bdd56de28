// InterpObject: the source of pixel values for the triangle rasterizer.
//
// An interpolator turns a normalised source position (u, v) into a
// four-channel pixel value of type T. The normalised position (u, v) stands
// for the source pixel position (u*W, v*H) of an image of W columns and H
// rows: u = 0 is the centre of the first column, u = 1 lies one pixel beyond
// the centre of the last column (outside). The same rasterizer thereby paints
// image samples (InterpImg), constants such as triangle numbers (InterpConst)
// or validity marks (InterpConstImg).
//
// Interpolators are small value objects holding no more than two words, made
// on the stack for one drawing call; `interpolate` only reads them, so one
// object may be used from several threads at once.
#ifndef TAV_IMGWARP_INTERP_OBJECT_H_
#define TAV_IMGWARP_INTERP_OBJECT_H_

#include <opencv2/core.hpp>

namespace tav {

// C: coordinate type (double); T: pixel element type (unsigned char,
// unsigned short, float or double).
template <typename C, typename T>
class InterpObject {
 public:
  using Pixel = cv::Vec<T, 4>;

  virtual ~InterpObject() = default;

  // Produces the pixel value for the normalised position (u, v). Returns true
  // when the pixel should be written; what `out` holds after a false return
  // is up to the subclass (see there).
  virtual bool interpolate(Pixel& out, C u, C v) const = 0;
};

}  // namespace tav

#endif  // TAV_IMGWARP_INTERP_OBJECT_H_
