// The row loops of Gray8Kernels, written once over a vector width.
//
// A width is a traits type V (Avx2 in gray8_kernels_avx2.cc, Avx512 in
// gray8_kernels_avx512.cc) that handles a group of eight pixels:
//   V::Doubles       eight doubles, with + - * / lane by lane (never fused)
//   V::set(d)        d in every lane
//   V::columns(c)    c, c + 1, ..., c + 7
//   V::loadFirst(p, n)  p[0], ..., p[n - 1], zero beyond (n < 8 only with
//                    kMaskedTail)
//   V::Box           per-call constants of one source (V::box(source))
//   V::Mask          the lanes whose position lies in the source's box
//   V::inside(k, x, y), V::none(in), V::zeroOutside(in, x)
//   V::fetch(k, x, y, &n)  the integer corner and the four neighbours of
//                    each lane (Neighbours), for positions inside the box or
//                    zeroed; false, reading nothing, when a read would pass
//                    the image's end
//   V::store(in, s, d, v)      convertSample's bytes of s to d[lane], and
//                              255 to v[lane] when v is not null
// for the inside lanes only; other bytes of d[0..7] keep their values.
//   V::kMaskedTail   whether stores touch only the inside lanes' bytes;
//                    then V::insideFirst(k, n, x, y) gives the inside lanes
//                    among the first n, for a last group of n < 8 columns
//
// The loops below hold the arithmetic that decides the bytes: the source
// positions with the scalar loops' operations in the scalar order, and the
// bilinear weights and sum in the order of interp_bilinear.h. Each width's
// source compiles them with its own instruction set and hands the
// dispatcher (gray8_kernels.cc) a Gray8RowLoops table.
#ifndef TAV_IMGWARP_GRAY8_ROW_LOOPS_H_
#define TAV_IMGWARP_GRAY8_ROW_LOOPS_H_

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "imgwarp/gray8_kernels.h"

namespace tav {

// The loops of one width; the contracts are Gray8Kernels' functions of the
// same names.
struct Gray8RowLoops {
  using RowLoop = int (*)(const Gray8Kernels::Source& src, const double* m,
                          double wy, double ox, int c0, int c1,
                          unsigned char* drow, unsigned char* vrow);
  using LinearSpan = int (*)(const Gray8Kernels::Source& src, double x,
                             double u0, double v0, double su, double sv, int c0,
                             int c1, unsigned char* out, unsigned char* valid);
  using PerspectiveSpan = int (*)(const Gray8Kernels::Source& src, double x,
                                  double u0, double v0, double w0, double su,
                                  double sv, double sw, int c0, int c1,
                                  unsigned char* out, unsigned char* valid);

  using PointsLoop = int (*)(const Gray8Kernels::Source& src, const double* m,
                             const double* xs, const double* ys, int c0, int c1,
                             unsigned char* drow, unsigned char* vrow);

  RowLoop affineRow;
  RowLoop homographyRow;
  PointsLoop affinePoints;
  LinearSpan linearSpan;
  PerspectiveSpan perspectiveSpan;

  // The loops below instantiated for width V.
  template <typename V>
  static constexpr Gray8RowLoops of();
};

// Defined by the width sources that the build compiles (see
// imgwarp/CMakeLists.txt): TAV_GRAY8_AVX2 and TAV_GRAY8_AVX512.
extern const Gray8RowLoops kGray8Avx2Loops;
extern const Gray8RowLoops kGray8Avx512Loops;

// Everything below is for the width sources only: they are compiled with an
// instruction set the rest of the program must not assume. Every function
// here is a template over a width declared in that source's anonymous
// namespace, so none of them can be shared with another object file.
#define TAV_GRAY8_INLINE __attribute__((always_inline)) inline

// The byte offset of the last two-byte read that stays inside the source
// (its last byte is the image's last byte), for a width's Box.
template <typename V>
TAV_GRAY8_INLINE int lastPairRead(const Gray8Kernels::Source& s) {
  const long long end =
      static_cast<long long>(s.rows - 1) * static_cast<long long>(s.step) +
      s.cols;  // one past the image's last byte
  return static_cast<int>(end - 2);
}

// The bytes at base + off and base + off + 1 of each 32-bit lane (a pixel
// and its right neighbour) as bits 0-7 and 8-15 of that lane. Eight plain
// loads, not a vector gather: gathers measured slower, most of all when the
// lanes fall in different source rows, as they do under a turned camera.
template <typename V>
TAV_GRAY8_INLINE __m256i readPairs(const unsigned char* base, __m256i off) {
  alignas(32) int o[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(o), off);
  const auto pair = [base](int offset) {
    uint16_t v;
    std::memcpy(&v, base + offset, sizeof v);
    return static_cast<int>(v);
  };
  return _mm256_setr_epi32(pair(o[0]), pair(o[1]), pair(o[2]), pair(o[3]),
                           pair(o[4]), pair(o[5]), pair(o[6]), pair(o[7]));
}

// The integer corner (x0, y0) of each lane's position and the bytes at
// (x0, y0), (x0 + 1, y0), (x0, y1) and (x0 + 1, y1), y1 = y0 + 1 clamped to
// the last row, as doubles.
template <typename D>
struct Neighbours {
  D x0, y0;
  D p00, p01, p10, p11;
};

// Samples the positions (x, y) of the lanes in `in` (inside the source's
// box) bilinearly and writes them to d[lane] (and 255 to v[lane] when v is
// not null). Returns false, writing nothing, when a read would pass the
// image's end.
template <typename V>
TAV_GRAY8_INLINE bool sampleLanes(const typename V::Box& k, typename V::Mask in,
                                  typename V::Doubles x, typename V::Doubles y,
                                  unsigned char* d, unsigned char* v) {
  using D = typename V::Doubles;
  if (V::none(in)) return true;
  // Outside lanes read nothing; position 0 keeps their integer conversions
  // harmless.
  x = V::zeroOutside(in, x);
  y = V::zeroOutside(in, y);
  Neighbours<D> n;
  if (!V::fetch(k, x, y, &n)) return false;
  const D one = V::set(1.0);
  const D ax = n.x0 + one - x;  // x1 - x
  const D bx = x - n.x0;
  const D ay = n.y0 + one - y;
  const D by = y - n.y0;
  const D sum =
      n.p00 * ax * ay + n.p01 * bx * ay + n.p10 * ax * by + n.p11 * bx * by;
  V::store(in, sum, d, v);
  return true;
}

// The loop every kernel runs: position(c, n, &x, &y) gives the source
// positions of columns c .. c + 7 (the first n of them needed), which are
// sampled into d and v (column c0 at index 0; v may be null) eight columns
// at a time. A width with masked stores (V::kMaskedTail) samples the last
// n < 8 columns as a group with the other lanes masked off: the same
// arithmetic per lane, and no byte past c1 is touched. Returns the first
// column left to the caller: where a read would pass the image's end, or
// the first column of a last partial group otherwise.
template <typename V, typename Position>
TAV_GRAY8_INLINE int sampleColumns(const typename V::Box& k, int c0, int c1,
                                   const Position& position, unsigned char* d,
                                   unsigned char* v) {
  using D = typename V::Doubles;
  int c = c0;
  for (; c1 - c >= 7; c += 8) {
    D x, y;
    position(c, 8, &x, &y);
    if (!sampleLanes<V>(k, V::inside(k, x, y), x, y, d + (c - c0),
                        v != nullptr ? v + (c - c0) : nullptr)) {
      return c;
    }
  }
  if constexpr (V::kMaskedTail) {
    if (c <= c1) {
      const int n = c1 - c + 1;
      D x, y;
      position(c, n, &x, &y);
      if (sampleLanes<V>(k, V::insideFirst(k, n, x, y), x, y, d + (c - c0),
                         v != nullptr ? v + (c - c0) : nullptr)) {
        c = c1 + 1;
      }
    }
  }
  return c;
}

template <typename V>
int affineRowLoop(const Gray8Kernels::Source& src, const double* m, double wy,
                  double ox, int c0, int c1, unsigned char* drow,
                  unsigned char* vrow) {
  using D = typename V::Doubles;
  const D a0 = V::set(m[0]), a2 = V::set(m[2]);
  const D a3 = V::set(m[3]), a5 = V::set(m[5]);
  const D a1wy = V::set(m[1] * wy);
  const D a4wy = V::set(m[4] * wy);
  const D oxv = V::set(ox);
  const auto position = [&](int c, int, D* x, D* y) {
    const D wx = V::columns(c) - oxv;  // destination -> world
    // x' = a0 x + a1 y + a2, summed left to right.
    *x = a0 * wx + a1wy + a2;
    *y = a3 * wx + a4wy + a5;
  };
  return sampleColumns<V>(V::box(src), c0, c1, position, drow + c0,
                          vrow != nullptr ? vrow + c0 : nullptr);
}

template <typename V>
int affinePointsLoop(const Gray8Kernels::Source& src, const double* m,
                     const double* xs, const double* ys, int c0, int c1,
                     unsigned char* drow, unsigned char* vrow) {
  using D = typename V::Doubles;
  const D a0 = V::set(m[0]), a1 = V::set(m[1]), a2 = V::set(m[2]);
  const D a3 = V::set(m[3]), a4 = V::set(m[4]), a5 = V::set(m[5]);
  const auto position = [&](int c, int n, D* x, D* y) {
    const D px = V::loadFirst(xs + c, n), py = V::loadFirst(ys + c, n);
    *x = a0 * px + a1 * py + a2;
    *y = a3 * px + a4 * py + a5;
  };
  return sampleColumns<V>(V::box(src), c0, c1, position, drow + c0,
                          vrow != nullptr ? vrow + c0 : nullptr);
}

template <typename V>
int homographyRowLoop(const Gray8Kernels::Source& src, const double* h,
                      double wy, double ox, int c0, int c1, unsigned char* drow,
                      unsigned char* vrow) {
  using D = typename V::Doubles;
  const D h0 = V::set(h[0]), h2 = V::set(h[2]);
  const D h3 = V::set(h[3]), h5 = V::set(h[5]);
  const D h6 = V::set(h[6]), h8 = V::set(h[8]);
  const D h1wy = V::set(h[1] * wy);
  const D h4wy = V::set(h[4] * wy);
  const D h7wy = V::set(h[7] * wy);
  const D oxv = V::set(ox);
  const auto position = [&](int c, int, D* x, D* y) {
    const D wx = V::columns(c) - oxv;
    const D w = h6 * wx + h7wy + h8;
    *x = (h0 * wx + h1wy + h2) / w;
    *y = (h3 * wx + h4wy + h5) / w;
  };
  return sampleColumns<V>(V::box(src), c0, c1, position, drow + c0,
                          vrow != nullptr ? vrow + c0 : nullptr);
}

template <typename V>
int linearSpanLoop(const Gray8Kernels::Source& src, double x, double u0,
                   double v0, double su, double sv, int c0, int c1,
                   unsigned char* out, unsigned char* valid) {
  using D = typename V::Doubles;
  const D xv = V::set(x);
  const D u0v = V::set(u0), v0v = V::set(v0);
  const D suv = V::set(su), svv = V::set(sv);
  const D cols = V::set(static_cast<double>(src.cols));
  const D rows = V::set(static_cast<double>(src.rows));
  const auto position = [&](int c, int, D* px, D* py) {
    const D t = V::columns(c) - xv;
    const D u = u0v + t * suv;
    const D v = v0v + t * svv;
    // normalised -> source pixel
    *px = cols * u;
    *py = rows * v;
  };
  return sampleColumns<V>(V::box(src), c0, c1, position, out, valid);
}

template <typename V>
int perspectiveSpanLoop(const Gray8Kernels::Source& src, double x, double u0,
                        double v0, double w0, double su, double sv, double sw,
                        int c0, int c1, unsigned char* out,
                        unsigned char* valid) {
  using D = typename V::Doubles;
  const D xv = V::set(x);
  const D u0v = V::set(u0), v0v = V::set(v0);
  const D w0v = V::set(w0);
  const D suv = V::set(su), svv = V::set(sv);
  const D swv = V::set(sw);
  const D cols = V::set(static_cast<double>(src.cols));
  const D rows = V::set(static_cast<double>(src.rows));
  const auto position = [&](int c, int, D* px, D* py) {
    const D t = V::columns(c) - xv;
    const D u = u0v + t * suv;
    const D v = v0v + t * svv;
    const D w = w0v + t * swv;
    *px = cols * (u / w);
    *py = rows * (v / w);
  };
  return sampleColumns<V>(V::box(src), c0, c1, position, out, valid);
}

template <typename V>
constexpr Gray8RowLoops Gray8RowLoops::of() {
  return {&affineRowLoop<V>, &homographyRowLoop<V>, &affinePointsLoop<V>,
          &linearSpanLoop<V>, &perspectiveSpanLoop<V>};
}

}  // namespace tav

#endif  // TAV_IMGWARP_GRAY8_ROW_LOOPS_H_
