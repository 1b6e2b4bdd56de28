// Warps shared by the image-warper tests (their images: testing/images.h).
#ifndef TAV_TESTS_IMGWARP_WARP_FIXTURES_H_
#define TAV_TESTS_IMGWARP_WARP_FIXTURES_H_

#include <memory>
#include <opencv2/core.hpp>
#include <vector>

#include "testing/images.h"
#include "warp/aff_array.h"
#include "warp/affine.h"
#include "warp/combo_warp.h"
#include "warp/homography.h"
#include "warp/warp.h"

namespace tav {
namespace testing {

inline Affine::Impl<double> affine(double a0, double a1, double a2, double a3,
                                   double a4, double a5) {
  const double p[6] = {a0, a1, a2, a3, a4, a5};
  return Affine::Impl<double>(p);
}

inline Homography::Impl<double> homography(const double (&h)[9]) {
  return Homography::Impl<double>(h);
}

// An n x n affine array over a source of `size` whose nodes all lie on the
// map m (source pixel -> world); its grid map divides by the source size.
inline AffArray::Impl<double> arrayOnMap(int n, const cv::Size& size,
                                         const Warp::Impl<double>& m) {
  std::vector<double> nodes;
  for (int r = 0; r <= n; ++r) {
    for (int c = 0; c <= n; ++c) {
      double x, y;
      m.warpPoint(x, y, static_cast<double>(c) / n * size.width,
                  static_cast<double>(r) / n * size.height);
      nodes.push_back(x);
      nodes.push_back(y);
    }
  }
  const Affine::Impl<double> toGrid =
      affine(1.0 / size.width, 0, 0, 0, 1.0 / size.height, 0);
  return AffArray::Impl<double>(n, nodes.data(), toGrid);
}

// A warp implementation that forwards to another one through virtual calls
// only, so the image warper cannot recognise its kind: the reference path.
class OpaqueWarp final : public Warp::Impl<double> {
 public:
  explicit OpaqueWarp(std::unique_ptr<Warp::Impl<double>> inner)
      : inner_(std::move(inner)) {}
  void warpPoint(double& xOut, double& yOut, double x,
                 double y) const override {
    inner_->warpPoint(xOut, yOut, x, y);
  }
  void invert() override { inner_->invert(); }
  void setIdentity() override { inner_->setIdentity(); }
  std::unique_ptr<Warp::Impl<double>> clone() const override {
    return std::make_unique<OpaqueWarp>(inner_->clone());
  }
  std::ostream& writeXML(std::ostream& os, int indent) const override {
    return inner_->writeXML(os, indent);
  }

 private:
  std::unique_ptr<Warp::Impl<double>> inner_;
};

}  // namespace testing
}  // namespace tav

#endif  // TAV_TESTS_IMGWARP_WARP_FIXTURES_H_
