// The combined-warp image warper: forward, perspective-correct scan
// conversion of the projected triangles (imgwarp/triangle_raster.h).
#include "imgwarp/hom_pam_warper.h"

#include <vector>

#include "imgwarp/triangle_raster.h"
#include "imgwarp/warper_common.h"
#include "sys/report.h"

namespace tav {

template <typename T>
std::unique_ptr<ImageWarperImpl<T>> HomPamWarperImpl<T>::clone() const {
  return std::unique_ptr<ImageWarperImpl<T>>(new HomPamWarperImpl<T>());
}

template <typename T>
const char* HomPamWarperImpl<T>::errorContext() const {
  return "tav::HomPamWarper::Impl::warpImage";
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
                                 const WarpImpl& /*warp*/, cv::Mat& dst,
                                 bool /*clear*/, const cv::Point& /*offset*/,
                                 const cv::Rect& /*window*/) const {
  checkWarpArguments(errorContext(), src, &mask, dst, nullptr);
  raise("tav::HomPamWarper::Impl::warpImage(): not built yet");
}

template <typename T>
void HomPamWarperImpl<T>::warpImage(const cv::Mat& src, const WarpImpl& /*warp*/,
                                 cv::Mat& dst, bool /*clear*/,
                                 const cv::Point& /*offset*/,
                                 const cv::Rect& /*window*/) const {
  checkWarpArguments(errorContext(), src, nullptr, dst, nullptr);
  raise("tav::HomPamWarper::Impl::warpImage(): not built yet");
}

template <typename T>
void HomPamWarperImpl<T>::warpImage(const cv::Mat& src, const WarpImpl& /*warp*/,
                                 cv::Mat& dst, cv::Mat& validity,
                                 bool /*clear*/, const cv::Point& /*offset*/,
                                 const cv::Rect& /*window*/) const {
  checkWarpArguments(errorContext(), src, nullptr, dst, &validity);
  raise("tav::HomPamWarper::Impl::warpImage(): not built yet");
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
