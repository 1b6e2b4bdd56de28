// The combined-warp image warper: forward, perspective-correct scan
// conversion of the combined warp's projected triangles (method in
// imgwarp/triangle_raster.h). The masked form paints triangle labels, then
// maps every labelled window pixel through an inverted copy of the combined
// warp, using the labelled triangle's cell transform.
#include "imgwarp/hom_pam_warper.h"

#include <string>
#include <vector>

#include "imgwarp/mesh_warp_steps.h"
#include "imgwarp/triangle_raster.h"
#include "imgwarp/warper_common.h"
#include "sys/report.h"
#include "warp/combo_warp.h"

namespace tav {
namespace {

const char kWhere[] = "tav::HomPamWarper::Impl::warpImage";

const ComboWarp::Impl<double>& asComboWarp(const Warp::Impl<double>& warp) {
  const auto* combo = dynamic_cast<const ComboWarp::Impl<double>*>(&warp);
  if (combo == nullptr) {
    raise(std::string(kWhere) + "(): The warp is not a combined warp!");
  }
  return *combo;
}

// The inverted copy's own point mapping, with the cell taken from the label
// rather than from the position: the homography first when the copy's flag
// says so (every inverted ordinary combined warp), else the cell transform
// first.
struct LabelMapper {
  const cv::Mat* labels;
  const ComboWarp::Impl<double>* inverse;
  int count;
  int n;
  bool operator()(double& sx, double& sy, double wx, double wy, int c,
                  int r) const {
    const int t = labels->at<unsigned short>(r, c);
    if (t >= count) return false;
    const Affine::Impl<double>& cell =
        inverse->array().transform(t / (2 * n), (t % (2 * n)) / 2, t % 2);
    double x1, y1;
    if (inverse->inverted()) {
      inverse->homography().warpPoint(x1, y1, wx, wy);
      cell.warpPoint(sx, sy, x1, y1);
    } else {
      cell.warpPoint(x1, y1, wx, wy);
      inverse->homography().warpPoint(sx, sy, x1, y1);
    }
    return true;
  }
};

std::vector<TriangleRaster<true>> shiftedTriangles(
    const ComboWarp::Impl<double>& combo, const cv::Size& srcSize,
    const cv::Point& offset, int rows) {
  std::vector<WarpTriangle> triangles;
  combo.getProjectedTriangles(triangles, srcSize);
  return prepareTriangles<true>(triangles, offset, rows);
}

}  // namespace

template <typename T>
std::unique_ptr<ImageWarperImpl<T>> HomPamWarperImpl<T>::clone() const {
  return std::unique_ptr<ImageWarperImpl<T>>(new HomPamWarperImpl<T>());
}

template <typename T>
const char* HomPamWarperImpl<T>::errorContext() const {
  return kWhere;
}

template <typename T>
template <typename P>
void HomPamWarperImpl<T>::drawTriangle(const WarpTriangle& triangle,
                                       const InterpObject<T, P>& interp,
                                       cv::Mat& image) {
  const TriangleRaster<true> raster(triangle, image.rows);
  raster.template drawRows<P, 0>(interp, image, 0, image.rows);
}

template <typename T>
void HomPamWarperImpl<T>::warpImage(const cv::Mat& src, const cv::Mat& mask,
                                    const WarpImpl& warp, cv::Mat& dst,
                                    bool clear, const cv::Point& offset,
                                    const cv::Rect& window) const {
  checkWarpArguments(kWhere, src, &mask, dst, nullptr);
  const ComboWarp::Impl<double>& combo = asComboWarp(warp);
  if (clear) dst.setTo(cv::Scalar::all(0));
  const std::vector<TriangleRaster<true>> rasters =
      shiftedTriangles(combo, src.size(), offset, dst.rows);
  const cv::Mat labels = drawLabels(rasters, dst.size());
  const VisitRange range = visitRange(dst, offset, window);
  ComboWarp::Impl<double> inverse(combo);
  inverse.invert();
  const LabelMapper mapper{&labels, &inverse, static_cast<int>(rasters.size()),
                           inverse.array().size()};
  dispatchWarp<WarpMode::kMasked>(src, &mask, mapper, dst, nullptr, offset,
                                  range);
}

template <typename T>
void HomPamWarperImpl<T>::warpImage(const cv::Mat& src, const WarpImpl& warp,
                                    cv::Mat& dst, bool clear,
                                    const cv::Point& offset,
                                    const cv::Rect& /*window*/) const {
  checkWarpArguments(kWhere, src, nullptr, dst, nullptr);
  const ComboWarp::Impl<double>& combo = asComboWarp(warp);
  if (clear) dst.setTo(cv::Scalar::all(0));
  drawSourceSamples(src, shiftedTriangles(combo, src.size(), offset, dst.rows),
                    dst);
}

template <typename T>
void HomPamWarperImpl<T>::warpImage(const cv::Mat& src, const WarpImpl& warp,
                                    cv::Mat& dst, cv::Mat& validity, bool clear,
                                    const cv::Point& offset,
                                    const cv::Rect& /*window*/) const {
  checkWarpArguments(kWhere, src, nullptr, dst, &validity);
  const ComboWarp::Impl<double>& combo = asComboWarp(warp);
  if (clear) {
    dst.setTo(cv::Scalar::all(0));
    validity.setTo(cv::Scalar::all(0));
  }
  const std::vector<TriangleRaster<true>> rasters =
      shiftedTriangles(combo, src.size(), offset, dst.rows);
  drawSourceSamples(src, rasters, dst);
  drawValidity(src.size(), rasters, validity);
}

template class HomPamWarperImpl<double>;
template void HomPamWarperImpl<double>::drawTriangle<unsigned char>(
    const WarpTriangle&, const InterpObject<double, unsigned char>&, cv::Mat&);
template void HomPamWarperImpl<double>::drawTriangle<unsigned short>(
    const WarpTriangle&, const InterpObject<double, unsigned short>&, cv::Mat&);
template void HomPamWarperImpl<double>::drawTriangle<float>(
    const WarpTriangle&, const InterpObject<double, float>&, cv::Mat&);
template void HomPamWarperImpl<double>::drawTriangle<double>(
    const WarpTriangle&, const InterpObject<double, double>&, cv::Mat&);

}  // namespace tav
