// Warp: a two-dimensional geometric transform, the handle of the warp family.
//
// Coordinate spaces used throughout the warps and image warpers:
//   source pixel   (x, y) in a camera image: x along columns to the right, y
//                  along rows downwards; pixel (c, r) has its centre at (c, r),
//                  an image of W x H pixels covers [0, W-1] x [0, H-1].
//   normalised     (u, v) in [0, 1] x [0, 1]; stands for the source pixel
//                  position (u * W, v * H).
//   grid           the unit square of an affine array (see aff_array.h).
//   world          the mosaic plane, the output plane of every camera warp.
//   canvas pixel   destination pixel (c, r) shows world point
//                  (c - offset.x, r - offset.y) for the image warper's offset.
// A warp maps its input plane (source pixels of a camera image) to its output
// plane (world); after invert() it maps world back to source pixels.
//
// Every kind is a handle (Warp and its subclasses Affine, Homography,
// AffArray, ComboWarp, WarpProduct) owning one implementation object
// (Warp::Impl<double> and the kinds' Impl classes) exclusively. Copying a
// handle clones its implementation deeply; nothing is shared.
//
// Thread safety: warpPoint, clone, inverse, outline and getImageWarper only
// read the warp and may run concurrently on one object. invert, setIdentity
// and assignment modify it and must not run concurrently with anything else
// on the same object.
#ifndef TAV_WARP_WARP_H_
#define TAV_WARP_WARP_H_

#include <memory>
#include <opencv2/core.hpp>
#include <ostream>

#include "geom/polygon.h"
#include "geom/tolerances.h"

namespace tav {

// Image warpers (imgwarp/); a warp hands out the process-wide instance that
// suits its kind.
template <typename T>
class ImageWarperImpl;  // == ImageWarper::Impl<T>
class ImageWarper;
class PamWarper;

// Precision at which warps write their parameters in XML (enough for a
// bit-exact read back).
constexpr int kXmlPrecision = 32;

class Warp {
 public:
  // The abstract implementation; image warpers and builders work against
  // Warp::Impl<double>. Defined below.
  template <typename T>
  class Impl;

  virtual ~Warp();

  // Forward map of one point: input plane -> output plane (after invert():
  // the reverse). No allocation, lock or exception; NaN and infinities pass
  // through.
  void warpPoint(double& xOut, double& yOut, double x, double y) const;

  // The one process-wide generic image-warper handle, for every kind.
  virtual std::shared_ptr<ImageWarper> getImageWarper() const;

  // Replaces the warp by its inverse in place. A singular warp prints its
  // kind's message on standard output and stays unchanged.
  void invert();

  // A clone of this handle, inverted (clone() then invert()).
  std::unique_ptr<Warp> inverse() const;

  // Resets the parameters to the kind's neutral values.
  void setIdentity();

  // A new handle of the same subclass holding a deep copy.
  virtual std::unique_ptr<Warp> clone() const = 0;

  // Writes the kind's XML element: `indent` tabs before the opening tag,
  // values at precision 32 (the stream's precision is restored).
  std::ostream& writeXML(std::ostream& os, int indent) const;

  // World outline of an input image of the given size (source pixels):
  // the mapped corner pixel centres (0,0), (0,h-1), (w-1,h-1), (w-1,0) for
  // the plain kinds; the mapped boundary nodes for mesh kinds.
  Polygon outline(const cv::Size& size) const;
  Polygon outline(const cv::Mat& image) const;

  Impl<double>& impl() { return *impl_; }
  const Impl<double>& impl() const { return *impl_; }

 protected:
  // Adopts impl (must not be null).
  explicit Warp(std::unique_ptr<Impl<double>> impl);
  // Deep copy: the copy holds a clone of other's implementation.
  Warp(const Warp& other);
  // Self-assignment keeps the implementation; otherwise the target's
  // implementation is replaced by a clone of the source's.
  Warp& operator=(const Warp& other);

  std::unique_ptr<Impl<double>> impl_;
};

template <typename T>
class Warp::Impl {
 public:
  Impl() = default;
  virtual ~Impl() = default;

  // Forward map of one point (see Warp::warpPoint).
  virtual void warpPoint(T& xOut, T& yOut, T x, T y) const = 0;

  // The process-wide image-warper implementation suited to this kind (the
  // generic one unless a kind overrides it).
  virtual std::shared_ptr<ImageWarperImpl<T>> getImageWarper() const;

  // Inverse in place; singular warps print a message and stay unchanged.
  virtual void invert() = 0;

  // clone() followed by invert() on the clone.
  std::unique_ptr<Impl> inverse() const;

  virtual void setIdentity() = 0;
  virtual std::unique_ptr<Impl> clone() const = 0;
  virtual std::ostream& writeXML(std::ostream& os, int indent) const = 0;

  // World outline of an input image of the given size: by default the four
  // mapped corner pixel centres (0,0), (0,h-1), (w-1,h-1), (w-1,0).
  virtual Polygon outline(const cv::Size& size) const;
  // outline of (image.cols, image.rows).
  Polygon outline(const cv::Mat& image) const;

 protected:
  Impl(const Impl&) = default;
  Impl& operator=(const Impl&) = default;
};

inline void Warp::warpPoint(double& xOut, double& yOut, double x,
                            double y) const {
  impl_->warpPoint(xOut, yOut, x, y);
}

}  // namespace tav

#endif  // TAV_WARP_WARP_H_
