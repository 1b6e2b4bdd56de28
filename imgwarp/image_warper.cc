// The generic image warper: inverse mapping with bilinear sampling.
//
// For every visited destination pixel the world point it shows is mapped
// back through the inverse warp (built once per call) to a source position,
// where the source is sampled bilinearly; a position outside the source
// leaves the pixel alone. The pixel loop lives in warper_common.h.
//
// Speed: when the inverse warp is an affine transform or a homography (final
// classes with inline warpPoint) the loop calls that warpPoint directly, so
// it is inlined: the same arithmetic in the same order as the virtual call,
// hence the same pixels, without a call per pixel. For 8-bit grey images
// these two kinds also run the vector row loops of imgwarp/gray8_kernels.h,
// which give the same bytes eight pixels at a time. Affine-array and combined
// inverses (final classes too) are called directly as well; both paint 8-bit
// grey rows in runs of one triangle with an affine vector loop.
#include "imgwarp/image_warper.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>
#include <vector>

#include "imgwarp/gray8_kernels.h"
#include "imgwarp/warper_common.h"
#include "sys/page_rows.h"
#include "warp/aff_array.h"
#include "warp/affine.h"
#include "warp/combo_warp.h"
#include "warp/homography.h"

namespace tav {
namespace {

// Maps through a copy of a final warp kind, so that warpPoint is inlined and
// its parameters stay in registers.
template <typename W>
struct InlineMapper {
  W warp;
  bool operator()(double& sx, double& sy, double wx, double wy, int /*c*/,
                  int /*r*/) const {
    warp.warpPoint(sx, sy, wx, wy);
    return true;
  }
};

// The inline affine mapper with its vector row loop for 8-bit grey images.
struct AffineMapper : InlineMapper<Affine::Impl<double>> {
  int rowKernel(const Gray8Kernels::Source& src, double wy, double ox, int c0,
                int c1, unsigned char* drow, unsigned char* vrow) const {
    return Gray8Kernels::affineRow(src, warp.params(), wy, ox, c0, c1, drow,
                                   vrow);
  }
};

// The inline homography mapper with its vector row loop for 8-bit grey
// images.
struct HomographyMapper : InlineMapper<Homography::Impl<double>> {
  int rowKernel(const Gray8Kernels::Source& src, double wy, double ox, int c0,
                int c1, unsigned char* drow, unsigned char* vrow) const {
    return Gray8Kernels::homographyRow(src, warp.params(), wy, ox, c0, c1, drow,
                                       vrow);
  }
};

// Writes the bilinear sample of the 8-bit grey source at (sx, sy) into
// drow[c] (and 255 into vrow[c] when vrow is set), or leaves the pixel alone
// when the position is outside: warpPixels' scalar step for that case.
inline void sampleGray8(const Gray8Kernels::Source& src, double sx, double sy,
                        int c, unsigned char* drow, unsigned char* vrow) {
  double s[4] = {0.0, 0.0, 0.0, 0.0};
  if (!interpBilinearRaw<unsigned char, 1>(src.data, src.step, src.cols,
                                           src.rows, 1, s, sx, sy)) {
    return;
  }
  drow[c] = convertSample<unsigned char>(s[0]);
  if (vrow != nullptr) vrow[c] = 255;
}

// Maps through an affine array (a final class, so warpPoint is a direct,
// inlined call). Its 8-bit grey row loop splits the row into runs of pixels
// that warpPoint sends through the same triangle (triangleAt, looked up a
// stretch of the row at a time with triangleRow) and maps each run of eight
// or more with the affine vector loop of that triangle's transform: the same
// transform on the same world point, hence the same bytes. Short runs and
// run tails take the scalar step.
struct AffArrayMapper {
  const AffArray::Impl<double>* warp;
  bool operator()(double& sx, double& sy, double wx, double wy, int /*c*/,
                  int /*r*/) const {
    warp->warpPoint(sx, sy, wx, wy);
    return true;
  }
  int rowKernel(const Gray8Kernels::Source& src, double wy, double ox, int c0,
                int c1, unsigned char* drow, unsigned char* vrow) const {
    const AffArray::Impl<double>& a = *warp;
    const cv::Size size(src.cols, src.rows);
    constexpr int kStretch = AffArray::Impl<double>::kRowCount;
    int ts[kStretch];
    for (int s = c0; s <= c1; s += kStretch) {
      const int n = std::min(kStretch, c1 - s + 1);
      // Columns every candidate triangle maps outside the source get -1:
      // they take no sample.
      a.triangleRow(wy, s, ox, n, ts, &size);
      for (int j = 0; j < n;) {
        // The run [c, end) of one triangle.
        int k = j + 1;
        while (k < n && ts[k] == ts[j]) ++k;
        const int c = s + j, end = s + k;
        if (ts[j] >= 0) {
          const Affine::Impl<double>& m = a.triangleTransform(ts[j]);
          int done = c;
          if (end - c >= 8) {
            done = Gray8Kernels::affineRow(src, m.params(), wy, ox, c, end - 1,
                                           drow, vrow);
          }
          for (int i = done; i < end; ++i) {
            double sx, sy;
            m.warpPoint(sx, sy, static_cast<double>(i) - ox, wy);
            sampleGray8(src, sx, sy, i, drow, vrow);
          }
        }
        j = k;
      }
    }
    return c1 + 1;
  }
};

// Maps through a combined warp (a final class, so warpPoint is a direct,
// inlined call). An inverted one (the generic warper's case: world ->
// homography -> triangle of the array -> source) has an 8-bit grey row loop:
// for a stretch of the row it maps every pixel through the homography and
// looks up its triangle, as warpPoint does, then samples each run of one
// triangle with the vector loop of that triangle's transform applied to the
// homography's points: the same operations on the same values, hence the
// same bytes. Short runs and run tails take the scalar step. A combined warp
// that is not inverted (array first) takes the scalar loop.
struct ComboWarpMapper {
  const ComboWarp::Impl<double>* warp;
  bool operator()(double& sx, double& sy, double wx, double wy, int /*c*/,
                  int /*r*/) const {
    warp->warpPoint(sx, sy, wx, wy);
    return true;
  }
  int rowKernel(const Gray8Kernels::Source& src, double wy, double ox, int c0,
                int c1, unsigned char* drow, unsigned char* vrow) const {
    if (!warp->inverted()) return c0;
    const Homography::Impl<double>& h = warp->homography();
    const AffArray::Impl<double>& a = warp->array();
    // Pixels per stretch: the homography's points and triangles on the stack.
    constexpr int kStretch = 256;
    double xs[kStretch], ys[kStretch];
    int ts[kStretch];
    for (int c = c0; c <= c1; c += kStretch) {
      const int n = std::min(kStretch, c1 - c + 1);
      for (int j = 0; j < n; ++j) {
        h.warpPoint(xs[j], ys[j], static_cast<double>(c + j) - ox, wy);
        ts[j] = a.triangleAt(xs[j], ys[j]);
      }
      unsigned char* d = drow + c;
      unsigned char* v = vrow != nullptr ? vrow + c : nullptr;
      for (int j = 0; j < n;) {
        // The run [j, end) of one triangle; no triangle maps to NaN, which
        // no sample takes.
        int end = j + 1;
        while (end < n && ts[end] == ts[j]) ++end;
        if (ts[j] >= 0) {
          const Affine::Impl<double>& m = a.triangleTransform(ts[j]);
          int done = j;
          if (end - j >= 8) {
            done = Gray8Kernels::affinePoints(src, m.params(), xs, ys, j,
                                              end - 1, d, v);
          }
          for (int k = done; k < end; ++k) {
            double sx, sy;
            m.warpPoint(sx, sy, xs[k], ys[k]);
            sampleGray8(src, sx, sy, k, d, v);
          }
        }
        j = end;
      }
    }
    return c1 + 1;
  }
};

// Maps through any warp with a virtual warpPoint call.
struct VirtualMapper {
  const Warp::Impl<double>* warp;
  bool operator()(double& sx, double& sy, double wx, double wy, int /*c*/,
                  int /*r*/) const {
    warp->warpPoint(sx, sy, wx, wy);
    return true;
  }
};

int saturateToInt(double v) {
  if (!(v == v)) return 0;
  if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
  if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
  return static_cast<int>(v);
}

template <WarpMode kMode>
void warpGeneric(const cv::Mat& src, const cv::Mat* mask,
                 const Warp::Impl<double>& warp, cv::Mat& dst,
                 cv::Mat* validity, bool clear, const cv::Point& offset,
                 const cv::Rect& window) {
  checkWarpArguments("tav::ImageWarper::warpImage", src, mask, dst, validity);
  if (clear) {
    zeroRows(dst);
    if (validity != nullptr) zeroRows(*validity);
  }
  const VisitRange range = visitRange(dst, offset, window);
  const std::unique_ptr<Warp::Impl<double>> inverse = warp.inverse();
  if (const auto* affine =
          dynamic_cast<const Affine::Impl<double>*>(inverse.get())) {
    dispatchWarp<kMode>(src, mask, AffineMapper{{*affine}}, dst, validity,
                        offset, range);
  } else if (const auto* homography =
                 dynamic_cast<const Homography::Impl<double>*>(inverse.get())) {
    dispatchWarp<kMode>(src, mask, HomographyMapper{{*homography}}, dst,
                        validity, offset, range);
  } else if (const auto* array =
                 dynamic_cast<const AffArray::Impl<double>*>(inverse.get())) {
    dispatchWarp<kMode>(src, mask, AffArrayMapper{array}, dst, validity, offset,
                        range);
  } else if (const auto* combo =
                 dynamic_cast<const ComboWarp::Impl<double>*>(inverse.get())) {
    dispatchWarp<kMode>(src, mask, ComboWarpMapper{combo}, dst, validity,
                        offset, range);
  } else {
    dispatchWarp<kMode>(src, mask, VirtualMapper{inverse.get()}, dst, validity,
                        offset, range);
  }
}

}  // namespace

cv::Rect visitedPixels(const cv::Size& dst, const cv::Point& offset,
                       const cv::Rect& window) {
  if (dst.width <= 0 || dst.height <= 0) return cv::Rect();
  const VisitRange range = visitRange(dst, offset, window);
  if (range.empty()) return cv::Rect();
  return cv::Rect(range.c0, range.r0, range.c1 - range.c0 + 1,
                  range.r1 - range.r0 + 1);
}

cv::Rect outlineBounds(const Warp::Impl<double>& warp, const cv::Size& size) {
  const Polygon outline = warp.outline(size);
  const std::vector<cv::Point2d>& vertices = outline.vertices();
  if (vertices.empty()) return cv::Rect(INT_MAX, INT_MAX, 1, 1);
  double minX = vertices[0].x, maxX = minX;
  double minY = vertices[0].y, maxY = minY;
  for (const cv::Point2d& p : vertices) {
    if (p.x < minX) minX = p.x;
    if (p.x > maxX) maxX = p.x;
    if (p.y < minY) minY = p.y;
    if (p.y > maxY) maxY = p.y;
  }
  const double x = std::floor(minX);
  const double y = std::floor(minY);
  const double width = std::ceil((maxX - minX) + minX) - x + 1.0;
  const double height = std::ceil((maxY - minY) + minY) - y + 1.0;
  return cv::Rect(saturateToInt(x), saturateToInt(y), saturateToInt(width),
                  saturateToInt(height));
}

// ---- ImageWarperImpl: window forms -----------------------------------------

template <typename T>
std::unique_ptr<ImageWarperImpl<T>> ImageWarperImpl<T>::clone() const {
  return std::unique_ptr<ImageWarperImpl<T>>(new ImageWarperImpl<T>());
}

template <typename T>
const char* ImageWarperImpl<T>::errorContext() const {
  return "tav::ImageWarper::warpImage";
}

template <typename T>
void ImageWarperImpl<T>::warpImage(const cv::Mat& src, const cv::Mat& mask,
                                   const WarpImpl& warp, cv::Mat& dst,
                                   bool clear, const cv::Point& offset,
                                   const cv::Rect& window) const {
  warpGeneric<WarpMode::kMasked>(src, &mask, warp, dst, nullptr, clear, offset,
                                 window);
}

template <typename T>
void ImageWarperImpl<T>::warpImage(const cv::Mat& src, const WarpImpl& warp,
                                   cv::Mat& dst, bool clear,
                                   const cv::Point& offset,
                                   const cv::Rect& window) const {
  warpGeneric<WarpMode::kPlain>(src, nullptr, warp, dst, nullptr, clear, offset,
                                window);
}

template <typename T>
void ImageWarperImpl<T>::warpImage(const cv::Mat& src, const WarpImpl& warp,
                                   cv::Mat& dst, cv::Mat& validity, bool clear,
                                   const cv::Point& offset,
                                   const cv::Rect& window) const {
  warpGeneric<WarpMode::kValidity>(src, nullptr, warp, dst, &validity, clear,
                                   offset, window);
}

template <typename T>
cv::Rect ImageWarperImpl<T>::writtenPixels(const cv::Size& /*srcSize*/,
                                           const WarpImpl& /*warp*/,
                                           const cv::Size& dst,
                                           const cv::Point& offset,
                                           const cv::Rect& window) const {
  return visitedPixels(dst, offset, window);
}

template <typename T>
void ImageWarperImpl<T>::warpImagePart(const cv::Mat& src, const WarpImpl& warp,
                                       cv::Mat& dst, cv::Mat& validity,
                                       bool clear, const cv::Point& offset,
                                       const cv::Rect& window,
                                       const cv::Size& /*whole*/,
                                       const cv::Point& origin) const {
  warpImage(src, warp, dst, validity, clear, offset - origin, window);
}

// ---- ImageWarperImpl: auto-sized forms
// --------------------------------------- They size the destination from the
// warp's outline and call the window form of this object, so the specialised
// warpers draw with their own forms. The arguments are checked first, so that
// nothing is created or changed for a call that will fail.

template <typename T>
void ImageWarperImpl<T>::warpImage(const cv::Mat& src, const cv::Mat& mask,
                                   const WarpImpl& warp, cv::Mat& dst,
                                   bool clear) const {
  checkWarpArguments(errorContext(), src, &mask, dst, nullptr);
  const cv::Rect bounds = outlineBounds(warp, src.size());
  cv::Point offset(0, 0);
  if (dst.empty()) {
    dst.create(bounds.height, bounds.width, src.type());
    dst.setTo(cv::Scalar::all(0));
    offset = cv::Point(-bounds.x, -bounds.y);  // world -> destination pixel
  }
  warpImage(src, mask, warp, dst, clear, offset, bounds);
}

template <typename T>
void ImageWarperImpl<T>::warpImage(const cv::Mat& src, const WarpImpl& warp,
                                   cv::Mat& dst, bool clear) const {
  checkWarpArguments(errorContext(), src, nullptr, dst, nullptr);
  const cv::Rect bounds = outlineBounds(warp, src.size());
  cv::Point offset(0, 0);
  if (dst.empty()) {
    dst.create(bounds.height, bounds.width, src.type());
    dst.setTo(cv::Scalar::all(0));
    offset = cv::Point(-bounds.x, -bounds.y);
  }
  warpImage(src, warp, dst, clear, offset, bounds);
}

template <typename T>
void ImageWarperImpl<T>::warpImage(const cv::Mat& src, const WarpImpl& warp,
                                   cv::Mat& dst, cv::Mat& validity,
                                   bool clear) const {
  // A given validity image must match a given destination; one made here
  // matches by construction.
  checkWarpArguments(errorContext(), src, nullptr, dst,
                     dst.empty() || validity.empty() ? nullptr : &validity);
  const cv::Rect bounds = outlineBounds(warp, src.size());
  cv::Point offset(0, 0);
  if (dst.empty()) {
    dst.create(bounds.height, bounds.width, src.type());
    dst.setTo(cv::Scalar::all(0));
    offset = cv::Point(-bounds.x, -bounds.y);
  }
  if (validity.empty()) {
    validity.create(dst.rows, dst.cols, CV_8UC1);
    validity.setTo(cv::Scalar::all(0));
  }
  warpImage(src, warp, dst, validity, clear, offset, bounds);
}

template class ImageWarperImpl<double>;

// ---- ImageWarper (handle)
// ------------------------------------------------------

ImageWarper::ImageWarper() : impl_(new ImageWarperImpl<double>()) {}

ImageWarper::ImageWarper(std::unique_ptr<Impl<double>> impl)
    : impl_(std::move(impl)) {}

ImageWarper::ImageWarper(const ImageWarper& other)
    : impl_(other.impl_->clone()) {}

ImageWarper& ImageWarper::operator=(const ImageWarper& other) {
  if (this != &other) impl_ = other.impl_->clone();
  return *this;
}

ImageWarper::~ImageWarper() = default;

void ImageWarper::warpImage(const cv::Mat& src, const cv::Mat& mask,
                            const Warp& warp, cv::Mat& dst, bool clear,
                            const cv::Point& offset,
                            const cv::Rect& window) const {
  impl_->warpImage(src, mask, warp.impl(), dst, clear, offset, window);
}

void ImageWarper::warpImage(const cv::Mat& src, const cv::Mat& mask,
                            const Warp& warp, cv::Mat& dst, bool clear) const {
  impl_->warpImage(src, mask, warp.impl(), dst, clear);
}

void ImageWarper::warpImage(const cv::Mat& src, const Warp& warp, cv::Mat& dst,
                            bool clear, const cv::Point& offset,
                            const cv::Rect& window) const {
  impl_->warpImage(src, warp.impl(), dst, clear, offset, window);
}

void ImageWarper::warpImage(const cv::Mat& src, const Warp& warp, cv::Mat& dst,
                            bool clear) const {
  impl_->warpImage(src, warp.impl(), dst, clear);
}

void ImageWarper::warpImage(const cv::Mat& src, const Warp& warp, cv::Mat& dst,
                            cv::Mat& validity, bool clear,
                            const cv::Point& offset,
                            const cv::Rect& window) const {
  impl_->warpImage(src, warp.impl(), dst, validity, clear, offset, window);
}

void ImageWarper::warpImage(const cv::Mat& src, const Warp& warp, cv::Mat& dst,
                            cv::Mat& validity, bool clear) const {
  impl_->warpImage(src, warp.impl(), dst, validity, clear);
}

}  // namespace tav
