// Speed of the multi-resolution spline on seam-sized windows of 8-bit grey
// (the blended mosaic's case) and on float images, with automatic levels.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>

#include "blend/multi_res_spline.h"

namespace {

// Times splineImages on two random 8-bit grey images of cols x rows (range 0, then 1). The fixed
// seed gives the same inputs on every run, and the mask splits them at a vertical seam.
void BM_SplineGrey8(benchmark::State& state) {
  const int cols = static_cast<int>(state.range(0));
  const int rows = static_cast<int>(state.range(1));
  cv::Mat a(rows, cols, CV_8U), b(rows, cols, CV_8U);
  cv::RNG rng(1);
  rng.fill(a, cv::RNG::UNIFORM, 0, 256);
  rng.fill(b, cv::RNG::UNIFORM, 0, 256);
  cv::Mat mask(rows, cols, CV_8U, cv::Scalar(0));
  // The left half is 255 and the right half 0; at 512 wide, that is columns 0 to 255.
  mask(cv::Rect(0, 0, cols / 2, rows)).setTo(255);
  tav::MultiResSpline_Impl spline;
  // Inputs and mask are built before the loop, so only the spline is timed.
  for (auto _ : state) {
    cv::Mat out =
        spline.splineImages(a, b, mask, tav::MultiResSpline::kAutoLevels);
    benchmark::DoNotOptimize(out.data);
  }
  // Items are input pixels, so the reported rate is pixels per second.
  state.SetItemsProcessed(state.iterations() * rows * cols);
}
BENCHMARK(BM_SplineGrey8)
    ->Args({512, 512})
    ->Args({2048, 1024})
    ->Args({4096, 2048})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Does the same on square three-channel float images, with a float mask whose left half is 1.
void BM_SplineFloat3(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  cv::Mat a(side, side, CV_32FC3), b(side, side, CV_32FC3);
  cv::RNG rng(2);
  rng.fill(a, cv::RNG::UNIFORM, 0, 255);
  rng.fill(b, cv::RNG::UNIFORM, 0, 255);
  cv::Mat mask(side, side, CV_32F, cv::Scalar(0));
  mask(cv::Rect(0, 0, side / 2, side)).setTo(1);
  tav::MultiResSpline_Impl spline;
  for (auto _ : state) {
    cv::Mat out =
        spline.splineImages(a, b, mask, tav::MultiResSpline::kAutoLevels);
    benchmark::DoNotOptimize(out.data);
  }
  state.SetItemsProcessed(state.iterations() * side * side);
}
BENCHMARK(BM_SplineFloat3)
    ->Arg(1024)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
