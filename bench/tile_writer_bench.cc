// Writing the viewer tiles of a full-size frame (about 91 megapixels, the
// demo's mosaic size) into a temporary folder, with all OpenMP threads (/0)
// and with one (/1). The frame is the rendered mosaic named by
// TAV_BENCH_MOSAIC (a PGM) when set, else a generated stand-in: a gradient
// with blocks, stripes and mild noise. Reported: frame megapixels per second.
#include <benchmark/benchmark.h>
#include <omp.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>

#include "app/tile_writer.h"

namespace tav {
namespace {

double processSeconds() {
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

const cv::Mat& frame() {
  static const cv::Mat image = [] {
    if (const char* path = getenv("TAV_BENCH_MOSAIC"))
      return cv::imread(path, cv::IMREAD_UNCHANGED);
    cv::Mat m(8300, 10960, CV_8UC1);
    cv::randu(m, 0, 12);
    for (int y = 0; y < m.rows; y++) {
      uint8_t* row = m.ptr<uint8_t>(y);
      for (int x = 0; x < m.cols; x++)
        row[x] = static_cast<uint8_t>(row[x] + 60 + x / 200 +
                                      ((x / 90 + y / 70) % 5) * 20 +
                                      ((x + y) / 6 % 2) * 10);
    }
    return m;
  }();
  return image;
}

void BM_WriteTiles(benchmark::State& state, TileFormat format) {
  const cv::Mat& image = frame();
  const int threads = state.range(0) == 0 ? omp_get_max_threads() : 1;
  char folder[] = "/tmp/tav_tiles_bench_XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    state.SkipWithError("cannot make a temporary folder");
    return;
  }
  FrameInfo info;
  info.canvas = cv::Rect(0, 0, image.cols, image.rows);
  const TileWriter writer(folder, format);
  const int before = omp_get_max_threads();
  omp_set_num_threads(threads);
  const double cpu0 = processSeconds();
  for (auto _ : state) {
    std::string error;
    if (!writer.writeFrame(image, info, &error))
      state.SkipWithError(error.c_str());
  }
  state.counters["cpu_s"] = (processSeconds() - cpu0) / state.iterations();
  omp_set_num_threads(before);
  system(("rm -rf " + std::string(folder)).c_str());
  state.counters["MP/s"] = benchmark::Counter(
      static_cast<double>(image.total()) * state.iterations() / 1e6,
      benchmark::Counter::kIsRate);
}

BENCHMARK_CAPTURE(BM_WriteTiles, jpeg, TileFormat::kJpeg)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_WriteTiles, png, TileFormat::kPng)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace tav
