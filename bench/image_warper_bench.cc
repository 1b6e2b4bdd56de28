// Resampling a full-size camera image (4872 x 3248, 8-bit, one channel) into
// a canvas through each warp kind, as the mosaic builder does (plain window
// form, clear = false, offset = minus the canvas corner). Reported: source
// megapixels per second ("MP/s"), with all OpenMP threads (/0) and with one
// (/1). The quarter-turned cameras show what a rig turned by 90 degrees
// costs: each destination row walks down a source column.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <memory>
#include <opencv2/core.hpp>
#include <vector>

#include "imgwarp/image_warper.h"
#include "sys/huge_page_allocator.h"
#include "warp/aff_array.h"
#include "warp/affine.h"
#include "warp/combo_warp.h"
#include "warp/homography.h"

namespace tav {
namespace {

const int kWidth = 4872;
const int kHeight = 3248;

// Large images on huge pages, as the renderers allocate them.
const bool kHugePages = [] {
  HugePageAllocator::install();
  return true;
}();

const cv::Mat& cameraImage() {
  static const cv::Mat image = [] {
    cv::Mat m(kHeight, kWidth, CV_8UC1);
    cv::randu(m, 0, 256);
    return m;
  }();
  return image;
}

// A slightly rotated, scaled and shifted camera.
Affine::Impl<double> cameraAffine() {
  const double a[6] = {0.98, 0.09, 1200, -0.08, 1.01, 800};
  return Affine::Impl<double>(a);
}

// The camera turned a quarter: each destination row walks down a source
// column.
Affine::Impl<double> quarterTurnAffine() {
  const double a[6] = {0.01, 0.99, 1200, -1.01, 0.02, 6000};
  return Affine::Impl<double>(a);
}

// The same with a mild perspective.
Homography::Impl<double> cameraHomography() {
  const double h[9] = {0.98, 0.09, 1200, -0.08, 1.01, 800, 1.5e-5, -1e-5, 1};
  return Homography::Impl<double>(h);
}

// The quarter-turned camera with the mild perspective.
Homography::Impl<double> quarterTurnHomography() {
  const double h[9] = {0.01, 0.99, 1200, -1.01, 0.02, 6000, 1.5e-5, -1e-5, 1};
  return Homography::Impl<double>(h);
}

// An n x n mesh whose nodes follow the homography (so every triangle has its
// own affine map).
AffArray::Impl<double> cameraMesh(int n, const Warp::Impl<double>& map) {
  std::vector<double> nodes;
  for (int r = 0; r <= n; ++r) {
    for (int c = 0; c <= n; ++c) {
      double x, y;
      map.warpPoint(x, y, static_cast<double>(c) / n * kWidth,
                    static_cast<double>(r) / n * kHeight);
      nodes.push_back(x);
      nodes.push_back(y);
    }
  }
  const double g[6] = {1.0 / kWidth, 0, 0, 0, 1.0 / kHeight, 0};
  return AffArray::Impl<double>(n, nodes.data(), Affine::Impl<double>(g));
}

void runWarp(benchmark::State& state, const Warp::Impl<double>& warp) {
  const int threads = static_cast<int>(state.range(0));
  const int saved = omp_get_max_threads();
  if (threads > 0) omp_set_num_threads(threads);
  const cv::Mat& src = cameraImage();
  const cv::Rect bounds = outlineBounds(warp, src.size());
  cv::Mat canvas(bounds.height, bounds.width, CV_8UC1, cv::Scalar(0));
  const std::shared_ptr<ImageWarperImpl<double>> warper = warp.getImageWarper();
  for (auto _ : state) {
    warper->warpImage(src, warp, canvas, false, -bounds.tl(), bounds);
    benchmark::ClobberMemory();
  }
  omp_set_num_threads(saved);
  state.counters["MP/s"] =
      benchmark::Counter(static_cast<double>(kWidth) * kHeight / 1e6,
                         benchmark::Counter::kIsIterationInvariantRate);
  state.counters["canvas_MP"] = static_cast<double>(canvas.total()) / 1e6;
}

void BM_WarpAffine(benchmark::State& state) { runWarp(state, cameraAffine()); }

void BM_WarpAffineQuarterTurn(benchmark::State& state) {
  runWarp(state, quarterTurnAffine());
}

void BM_WarpHomography(benchmark::State& state) {
  runWarp(state, cameraHomography());
}

void BM_WarpHomographyQuarterTurn(benchmark::State& state) {
  runWarp(state, quarterTurnHomography());
}

void BM_WarpAffArray16(benchmark::State& state) {
  runWarp(state, cameraMesh(16, cameraHomography()));
}

void BM_WarpComboWarp16(benchmark::State& state) {
  // Mesh on the affine camera, then a mild perspective.
  const double h[9] = {1, 0, 0, 0, 1, 0, 1.5e-5, -1e-5, 1};
  const ComboWarp::Impl<double> combo(Homography::Impl<double>(h),
                                      cameraMesh(16, cameraAffine()));
  runWarp(state, combo);
}

#define TAV_WARP_BENCH(name) \
  BENCHMARK(name)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()
TAV_WARP_BENCH(BM_WarpAffine);
TAV_WARP_BENCH(BM_WarpAffineQuarterTurn);
TAV_WARP_BENCH(BM_WarpHomography);
TAV_WARP_BENCH(BM_WarpHomographyQuarterTurn);
TAV_WARP_BENCH(BM_WarpAffArray16);
TAV_WARP_BENCH(BM_WarpComboWarp16);

}  // namespace
}  // namespace tav
