// The affine-array image warper: forward scan conversion of the array's
// triangles (see imgwarp/triangle_raster.h for the method).
#include "imgwarp/pam_warper.h"

#include <vector>

#include "imgwarp/triangle_raster.h"
#include "imgwarp/warper_common.h"
#include "sys/report.h"

namespace tav {

template <typename T>
std::unique_ptr<ImageWarperImpl<T>> PamWarperImpl<T>::clone() const {
  return std::unique_ptr<ImageWarperImpl<T>>(new PamWarperImpl<T>());
}

template <typename T>
const char* PamWarperImpl<T>::errorContext() const {
  return "tav::PamWarper::Impl::warpImage";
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
                                 const WarpImpl& /*warp*/, cv::Mat& dst,
                                 bool /*clear*/, const cv::Point& /*offset*/,
                                 const cv::Rect& /*window*/) const {
  checkWarpArguments(errorContext(), src, &mask, dst, nullptr);
  raise("tav::PamWarper::Impl::warpImage(): not built yet");
}

template <typename T>
void PamWarperImpl<T>::warpImage(const cv::Mat& src, const WarpImpl& /*warp*/,
                                 cv::Mat& dst, bool /*clear*/,
                                 const cv::Point& /*offset*/,
                                 const cv::Rect& /*window*/) const {
  checkWarpArguments(errorContext(), src, nullptr, dst, nullptr);
  raise("tav::PamWarper::Impl::warpImage(): not built yet");
}

template <typename T>
void PamWarperImpl<T>::warpImage(const cv::Mat& src, const WarpImpl& /*warp*/,
                                 cv::Mat& dst, cv::Mat& validity,
                                 bool /*clear*/, const cv::Point& /*offset*/,
                                 const cv::Rect& /*window*/) const {
  checkWarpArguments(errorContext(), src, nullptr, dst, &validity);
  raise("tav::PamWarper::Impl::warpImage(): not built yet");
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
