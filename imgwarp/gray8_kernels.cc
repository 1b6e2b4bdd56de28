// The choice of Gray8Kernels' instruction set and the dispatch to the row
// loops of the width in use (imgwarp/gray8_row_loops.h). The widths the
// build compiled are TAV_GRAY8_AVX2 and TAV_GRAY8_AVX512 (see
// imgwarp/CMakeLists.txt); without them, or on a processor that has
// neither, isa() is kNone and the warpers take their scalar loops.
#include "imgwarp/gray8_kernels.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "imgwarp/gray8_row_loops.h"

namespace tav {
namespace {

// The best instruction set that the processor has and the build compiled.
Gray8Kernels::Isa detectIsa() {
#ifdef TAV_GRAY8_AVX512
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
      __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512dq")) {
    return Gray8Kernels::Isa::kAvx512;
  }
#endif
#ifdef TAV_GRAY8_AVX2
  if (__builtin_cpu_supports("avx2")) return Gray8Kernels::Isa::kAvx2;
#endif
  return Gray8Kernels::Isa::kNone;
}

// The processor's best instruction set, lowered by the environment variable
// TAV_ISA (scalar, avx2 or avx512; it never raises it), so that one machine
// can run the path another machine would take. Other values are ignored.
Gray8Kernels::Isa startingIsa() {
  const Gray8Kernels::Isa best = detectIsa();
  const char* forced = std::getenv("TAV_ISA");
  if (forced == nullptr) return best;
  Gray8Kernels::Isa limit = best;
  if (std::strcmp(forced, "scalar") == 0) {
    limit = Gray8Kernels::Isa::kNone;
  } else if (std::strcmp(forced, "avx2") == 0) {
    limit = Gray8Kernels::Isa::kAvx2;
  } else if (std::strcmp(forced, "avx512") == 0) {
    limit = Gray8Kernels::Isa::kAvx512;
  }
  return static_cast<int>(limit) < static_cast<int>(best) ? limit : best;
}

// The instruction set in use and its loops (null for kNone).
struct InUse {
  Gray8Kernels::Isa isa;
  const Gray8RowLoops* loops;
};

InUse inUseOf(Gray8Kernels::Isa isa) {
  switch (isa) {
#ifdef TAV_GRAY8_AVX512
    case Gray8Kernels::Isa::kAvx512:
      return {isa, &kGray8Avx512Loops};
#endif
#ifdef TAV_GRAY8_AVX2
    case Gray8Kernels::Isa::kAvx2:
      return {isa, &kGray8Avx2Loops};
#endif
    default:
      return {Gray8Kernels::Isa::kNone, nullptr};
  }
}

InUse& inUse() {
  static InUse use = inUseOf(startingIsa());
  return use;
}

}  // namespace

Gray8Kernels::Isa Gray8Kernels::isa() { return inUse().isa; }

void Gray8Kernels::limitIsa(Isa limit) {
  const Isa best = detectIsa();
  inUse() =
      inUseOf(static_cast<int>(limit) < static_cast<int>(best) ? limit : best);
}

bool Gray8Kernels::available() { return inUse().loops != nullptr; }

bool Gray8Kernels::usable(const cv::Mat& image, Source* source) {
  if (!available() || image.empty() || image.dims != 2 ||
      image.type() != CV_8UC1) {
    return false;
  }
  // Every offset a row loop forms, plus the bytes it reads, must fit in a
  // signed 32-bit index.
  const long long end = static_cast<long long>(image.rows - 1) *
                            static_cast<long long>(image.step[0]) +
                        image.cols;
  if (end + 4 > INT_MAX) return false;
  source->data = image.data;
  source->step = image.step[0];
  source->cols = image.cols;
  source->rows = image.rows;
  return true;
}

// Without loops (not available()) each function handles no column.

int Gray8Kernels::affineRow(const Source& src, const double m[6], double wy,
                            double ox, int c0, int c1, unsigned char* drow,
                            unsigned char* vrow) {
  const Gray8RowLoops* loops = inUse().loops;
  if (loops == nullptr) return c0;
  return loops->affineRow(src, m, wy, ox, c0, c1, drow, vrow);
}

int Gray8Kernels::affinePoints(const Source& src, const double m[6],
                               const double* xs, const double* ys, int c0,
                               int c1, unsigned char* drow,
                               unsigned char* vrow) {
  const Gray8RowLoops* loops = inUse().loops;
  if (loops == nullptr) return c0;
  return loops->affinePoints(src, m, xs, ys, c0, c1, drow, vrow);
}

int Gray8Kernels::homographyRow(const Source& src, const double h[9], double wy,
                                double ox, int c0, int c1, unsigned char* drow,
                                unsigned char* vrow) {
  const Gray8RowLoops* loops = inUse().loops;
  if (loops == nullptr) return c0;
  return loops->homographyRow(src, h, wy, ox, c0, c1, drow, vrow);
}

int Gray8Kernels::linearSpan(const Source& src, double x, double u0, double v0,
                             double su, double sv, int c0, int c1,
                             unsigned char* out, unsigned char* valid) {
  const Gray8RowLoops* loops = inUse().loops;
  if (loops == nullptr) return c0;
  return loops->linearSpan(src, x, u0, v0, su, sv, c0, c1, out, valid);
}

int Gray8Kernels::perspectiveSpan(const Source& src, double x, double u0,
                                  double v0, double w0, double su, double sv,
                                  double sw, int c0, int c1, unsigned char* out,
                                  unsigned char* valid) {
  const Gray8RowLoops* loops = inUse().loops;
  if (loops == nullptr) return c0;
  return loops->perspectiveSpan(src, x, u0, v0, w0, su, sv, sw, c0, c1, out,
                                valid);
}

}  // namespace tav
