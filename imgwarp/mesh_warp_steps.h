// The steps the two triangle-drawing warpers (PamWarperImpl,
// HomPamWarperImpl) share: preparing a triangle list for a destination,
// painting source samples (with or without validity marks) or triangle
// labels with the scan converter, and the per-depth dispatch of the sample
// painting. The span loops get concrete (final) interpolators, so no call
// inside them is virtual.
#ifndef TAV_IMGWARP_MESH_WARP_STEPS_H_
#define TAV_IMGWARP_MESH_WARP_STEPS_H_

#include <opencv2/core.hpp>
#include <type_traits>
#include <vector>

#include "imgwarp/image_sampler.h"
#include "imgwarp/interp_const.h"
#include "imgwarp/triangle_raster.h"
#include "warp/warp_triangle.h"

namespace tav {

// Shifts every vertex by offset (world -> destination pixel) and prepares the
// triangles for an image of `rows` rows, in list order.
template <bool kPerspective>
std::vector<TriangleRaster<kPerspective>> prepareTriangles(
    std::vector<WarpTriangle>& triangles, const cv::Point& offset, int rows) {
  std::vector<TriangleRaster<kPerspective>> rasters;
  rasters.reserve(triangles.size());
  for (WarpTriangle& t : triangles) {
    for (WarpVertex& v : t.vertex) {
      v.x += offset.x;
      v.y += offset.y;
    }
    rasters.emplace_back(t, rows);
  }
  return rasters;
}

template <typename P, bool kPerspective>
void drawSourceSamplesOfDepth(
    const cv::Mat& src,
    const std::vector<TriangleRaster<kPerspective>>& rasters, cv::Mat& dst,
    const cv::Point& origin, cv::Mat* validity) {
  const auto draw = [&](const auto& sampler) {
    using Sampler = std::decay_t<decltype(sampler)>;
    const auto interpFor = [&](int) -> const Sampler& { return sampler; };
    constexpr int kChannels = std::is_same_v<Sampler, ImageSampler<P, 1>>;
    if (validity != nullptr) {
      drawTrianglesWithValidity<P, kChannels>(rasters, interpFor, dst,
                                              *validity, origin);
    } else {
      drawTriangles<P, kChannels>(rasters, interpFor, dst, origin);
    }
  };
  if (src.channels() == 1 && dst.channels() == 1) {
    draw(ImageSampler<P, 1>(src));
  } else {
    draw(ImageSampler<P, 0>(src));
  }
}

// Paints source samples (the bilinear sample at each pixel's interpolated
// normalised position, converted to the source's element type) into dst,
// which has the source's depth (checked before) and holds the destination's
// pixels from `origin` on (see drawTriangles). With a validity image (CV_8UC1,
// dst's size) every pixel painted also gets 255 there, in the same pass: the
// sampler writes exactly where the position lies in the source's closed box
// [0, W - 1] x [0, H - 1], which is where validity is due.
template <bool kPerspective>
void drawSourceSamples(const cv::Mat& src,
                       const std::vector<TriangleRaster<kPerspective>>& rasters,
                       cv::Mat& dst, const cv::Point& origin = cv::Point(0, 0),
                       cv::Mat* validity = nullptr) {
  switch (src.depth()) {
    case CV_8U:
      drawSourceSamplesOfDepth<unsigned char>(src, rasters, dst, origin,
                                              validity);
      break;
    case CV_16U:
      drawSourceSamplesOfDepth<unsigned short>(src, rasters, dst, origin,
                                               validity);
      break;
    case CV_32F:
      drawSourceSamplesOfDepth<float>(src, rasters, dst, origin, validity);
      break;
    case CV_64F:
      drawSourceSamplesOfDepth<double>(src, rasters, dst, origin, validity);
      break;
    default:
      break;
  }
}

// The bounding rectangle of the pixels the triangles draw in a destination
// of `cols` columns (and the rows they were prepared for); empty when none.
template <bool kPerspective>
cv::Rect drawnPixels(const std::vector<TriangleRaster<kPerspective>>& rasters,
                     int cols) {
  cv::Rect box;
  for (const TriangleRaster<kPerspective>& t : rasters) {
    const cv::Rect r = t.reach(cols);
    if (r.empty()) continue;
    box = box.empty() ? r : (box | r);
  }
  return box;
}

// A CV_16UC1 image of `size` holding, at every pixel, the number (modulo
// 65536) of the last triangle drawn over it, or 65535 where none was.
template <bool kPerspective>
cv::Mat drawLabels(const std::vector<TriangleRaster<kPerspective>>& rasters,
                   const cv::Size& size) {
  cv::Mat labels(size, CV_16UC1, cv::Scalar::all(65535));
  drawTriangles<unsigned short, 1>(
      rasters,
      [](int i) {
        const unsigned short t = static_cast<unsigned short>(i);
        return InterpConst<double, unsigned short>(
            cv::Vec<unsigned short, 4>(t, t, t, 0));
      },
      labels);
  return labels;
}

}  // namespace tav

#endif  // TAV_IMGWARP_MESH_WARP_STEPS_H_
