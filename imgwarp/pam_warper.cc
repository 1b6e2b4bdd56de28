// The affine-array image warper: forward scan conversion of the array's
// triangles (method in imgwarp/triangle_raster.h). The masked form paints
// triangle labels first, then maps every labelled window pixel back through
// its own triangle's inverted affine transform.
#include "imgwarp/pam_warper.h"

#include <string>
#include <vector>

#include "imgwarp/mesh_warp_steps.h"
#include "imgwarp/triangle_raster.h"
#include "imgwarp/warper_common.h"
#include "sys/report.h"
#include "warp/aff_array.h"

namespace tav {
namespace {

const char kWhere[] = "tav::PamWarper::Impl::warpImage";

const AffArray::Impl<double>& asAffArray(const Warp::Impl<double>& warp) {
  const auto* array = dynamic_cast<const AffArray::Impl<double>*>(&warp);
  if (array == nullptr) {
    raise(std::string(kWhere) + "(): The warp is not an affine array!");
  }
  return *array;
}

// Maps a labelled destination pixel through the inverted transform of the
// triangle that was drawn last over it.
struct LabelMapper {
  const cv::Mat* labels;
  const AffArray::Impl<double>* inverse;
  int count;
  int n;
  bool operator()(double& sx, double& sy, double wx, double wy, int c,
                  int r) const {
    const int t = labels->at<unsigned short>(r, c);
    if (t >= count) return false;
    inverse->transform(t / (2 * n), (t % (2 * n)) / 2, t % 2)
        .warpPoint(sx, sy, wx, wy);
    return true;
  }
};

std::vector<TriangleRaster<false>> shiftedTriangles(
    const AffArray::Impl<double>& array, const cv::Point& offset, int rows) {
  std::vector<WarpTriangle> triangles;
  array.getTriangles(triangles);
  return prepareTriangles<false>(triangles, offset, rows);
}

}  // namespace

template <typename T>
std::unique_ptr<ImageWarperImpl<T>> PamWarperImpl<T>::clone() const {
  return std::unique_ptr<ImageWarperImpl<T>>(new PamWarperImpl<T>());
}

template <typename T>
const char* PamWarperImpl<T>::errorContext() const {
  return kWhere;
}

template <typename T>
template <typename P>
void PamWarperImpl<T>::drawTriangle(const WarpTriangle& triangle,
                                    const InterpObject<T, P>& interp,
                                    cv::Mat& image) {
  const TriangleRaster<false> raster(triangle, image.rows);
  raster.template drawRows<P, 0>(interp, image, 0, image.rows);
}

template <typename T>
void PamWarperImpl<T>::warpImage(const cv::Mat& src, const cv::Mat& mask,
                                 const WarpImpl& warp, cv::Mat& dst, bool clear,
                                 const cv::Point& offset,
                                 const cv::Rect& window) const {
  checkWarpArguments(kWhere, src, &mask, dst, nullptr);
  const AffArray::Impl<double>& array = asAffArray(warp);
  if (clear) dst.setTo(cv::Scalar::all(0));
  const std::vector<TriangleRaster<false>> rasters =
      shiftedTriangles(array, offset, dst.rows);
  const cv::Mat labels = drawLabels(rasters, dst.size());
  const VisitRange range = visitRange(dst, offset, window);
  AffArray::Impl<double> inverse(array);
  inverse.invert();
  const LabelMapper mapper{&labels, &inverse, static_cast<int>(rasters.size()),
                           inverse.size()};
  dispatchWarp<WarpMode::kMasked>(src, &mask, mapper, dst, nullptr, offset,
                                  range);
}

template <typename T>
void PamWarperImpl<T>::warpImage(const cv::Mat& src, const WarpImpl& warp,
                                 cv::Mat& dst, bool clear,
                                 const cv::Point& offset,
                                 const cv::Rect& /*window*/) const {
  checkWarpArguments(kWhere, src, nullptr, dst, nullptr);
  const AffArray::Impl<double>& array = asAffArray(warp);
  if (clear) dst.setTo(cv::Scalar::all(0));
  drawSourceSamples(src, shiftedTriangles(array, offset, dst.rows), dst);
}

template <typename T>
void PamWarperImpl<T>::warpImage(const cv::Mat& src, const WarpImpl& warp,
                                 cv::Mat& dst, cv::Mat& validity, bool clear,
                                 const cv::Point& offset,
                                 const cv::Rect& /*window*/) const {
  checkWarpArguments(kWhere, src, nullptr, dst, &validity);
  const AffArray::Impl<double>& array = asAffArray(warp);
  if (clear) {
    dst.setTo(cv::Scalar::all(0));
    validity.setTo(cv::Scalar::all(0));
  }
  const std::vector<TriangleRaster<false>> rasters =
      shiftedTriangles(array, offset, dst.rows);
  drawSourceSamples(src, rasters, dst);
  drawValidity(src.size(), rasters, validity);
}

template class PamWarperImpl<double>;
template void PamWarperImpl<double>::drawTriangle<unsigned char>(
    const WarpTriangle&, const InterpObject<double, unsigned char>&, cv::Mat&);
template void PamWarperImpl<double>::drawTriangle<unsigned short>(
    const WarpTriangle&, const InterpObject<double, unsigned short>&, cv::Mat&);
template void PamWarperImpl<double>::drawTriangle<float>(
    const WarpTriangle&, const InterpObject<double, float>&, cv::Mat&);
template void PamWarperImpl<double>::drawTriangle<double>(
    const WarpTriangle&, const InterpObject<double, double>&, cv::Mat&);

PamWarper::PamWarper()
    : ImageWarper(std::unique_ptr<Impl<double>>(new PamWarperImpl<double>())) {}

PamWarper::~PamWarper() = default;

}  // namespace tav
