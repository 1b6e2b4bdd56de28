// The vector row loops of Gray8Kernels, for AVX2 and for AVX-512.
//
// Eight pixels form a group: their source positions are two vectors of four
// doubles per coordinate, computed with the scalar loops' operations in the
// scalar order (intrinsics are never contracted into fused multiply-adds;
// the build also forbids contraction). The bilinear sample then follows
// interp_bilinear.h step by step: the closed-box test (ordered compares, so
// NaN is outside), truncation to the integer corner, the weights from the
// unclamped x1 and y1, and the four products summed in the same order.
//
// Reading: one 32-bit gather per source row fetches the pixel at x0 and its
// right neighbour x0 + 1 in one word. On the last column (x0 = cols - 1,
// only when x = cols - 1 exactly) the scalar code reads the clamped
// neighbour x0 while the gather reads the byte after it; that neighbour's
// weight x - x0 is exactly zero and every byte is finite, so the product and
// the sum are the same. Rows are clamped as in the scalar code. A gather
// reads four bytes, so a group whose reads would pass the image's last byte
// stops the kernel and leaves the rest of the row to the scalar loop.
#include "imgwarp/gray8_kernels.h"

// GCC 12's AVX-512 conversion intrinsics start from an "undefined" vector
// that its flow analysis reports as uninitialised.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#define TAV_AVX2 __attribute__((target("avx2")))
#define TAV_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline
#define TAV_AVX512_TARGET "avx2,avx512f,avx512vl,avx512bw,avx512dq"
#define TAV_AVX512 __attribute__((target(TAV_AVX512_TARGET)))
#define TAV_AVX512_INLINE \
  __attribute__((target(TAV_AVX512_TARGET), always_inline)) inline

namespace tav {
namespace {

// Per-call constants of the group sampler.
struct Sampler {
  const int* base;   // the source's first byte, as the gather's base
  __m256d colsM1;    // cols - 1
  __m256d rowsM1;    // rows - 1
  __m256i rowsM1i;   // rows - 1
  __m256i step;      // bytes per row
  __m256i lastRead;  // last offset a four-byte read may start at
};

TAV_AVX2_INLINE Sampler makeSampler(const Gray8Kernels::Source& s) {
  Sampler k;
  k.base = reinterpret_cast<const int*>(s.data);
  k.colsM1 = _mm256_set1_pd(static_cast<double>(s.cols - 1));
  k.rowsM1 = _mm256_set1_pd(static_cast<double>(s.rows - 1));
  k.rowsM1i = _mm256_set1_epi32(s.rows - 1);
  k.step = _mm256_set1_epi32(static_cast<int>(s.step));
  const long long end =
      static_cast<long long>(s.rows - 1) * static_cast<long long>(s.step) +
      s.cols;  // one past the image's last byte
  k.lastRead = _mm256_set1_epi32(static_cast<int>(end - 4));
  return k;
}

TAV_AVX2_INLINE __m256d inside(__m256d x, __m256d y, const Sampler& k) {
  const __m256d zero = _mm256_setzero_pd();
  const __m256d inX = _mm256_and_pd(_mm256_cmp_pd(x, zero, _CMP_GE_OQ),
                                    _mm256_cmp_pd(x, k.colsM1, _CMP_LE_OQ));
  const __m256d inY = _mm256_and_pd(_mm256_cmp_pd(y, zero, _CMP_GE_OQ),
                                    _mm256_cmp_pd(y, k.rowsM1, _CMP_LE_OQ));
  return _mm256_and_pd(inX, inY);
}

// Byte kByte of each 32-bit lane of w's lower or upper half, as doubles.
template <int kByte>
TAV_AVX2_INLINE __m256d byteOf(__m256i w, bool high) {
  const __m256i b = _mm256_and_si256(_mm256_srli_epi32(w, 8 * kByte),
                                     _mm256_set1_epi32(0xFF));
  return _mm256_cvtepi32_pd(high ? _mm256_extracti128_si256(b, 1)
                                 : _mm256_castsi256_si128(b));
}

// The bilinear sum of one half (four pixels), in the scalar order.
TAV_AVX2_INLINE __m256d bilinear(__m256d p00, __m256d p01, __m256d p10,
                                 __m256d p11, __m256d ax, __m256d bx,
                                 __m256d ay, __m256d by) {
  __m256d s = _mm256_mul_pd(_mm256_mul_pd(p00, ax), ay);
  s = _mm256_add_pd(s, _mm256_mul_pd(_mm256_mul_pd(p01, bx), ay));
  s = _mm256_add_pd(s, _mm256_mul_pd(_mm256_mul_pd(p10, ax), by));
  s = _mm256_add_pd(s, _mm256_mul_pd(_mm256_mul_pd(p11, bx), by));
  return s;
}

// convertSample<unsigned char>: NaN and values <= 0 give 0, values >= 255
// give 255, others round to nearest, ties to even (the default mode).
TAV_AVX2_INLINE __m128i toBytes32(__m256d s) {
  const __m256d clamped = _mm256_min_pd(_mm256_max_pd(s, _mm256_setzero_pd()),
                                        _mm256_set1_pd(255.0));
  return _mm256_cvtpd_epi32(clamped);
}

// Samples the eight positions (xl, yl) = pixels 0..3 and (xh, yh) = pixels
// 4..7 and writes the inside ones to d[0..7] (and 255 to v[0..7] when v is
// not null). Returns false, writing nothing, when a read would pass the
// image's end.
TAV_AVX2_INLINE bool sampleGroup(const Sampler& k, __m256d xl, __m256d xh,
                                 __m256d yl, __m256d yh, unsigned char* d,
                                 unsigned char* v) {
  const __m256d inL = inside(xl, yl, k);
  const __m256d inH = inside(xh, yh, k);
  const int bits = _mm256_movemask_pd(inL) | (_mm256_movemask_pd(inH) << 4);
  if (bits == 0) return true;
  // Outside lanes read nothing; give them position 0 so that every integer
  // conversion below is harmless.
  xl = _mm256_and_pd(xl, inL);
  yl = _mm256_and_pd(yl, inL);
  xh = _mm256_and_pd(xh, inH);
  yh = _mm256_and_pd(yh, inH);
  const __m128i x0l = _mm256_cvttpd_epi32(xl);  // x >= 0: truncation = floor
  const __m128i x0h = _mm256_cvttpd_epi32(xh);
  const __m128i y0l = _mm256_cvttpd_epi32(yl);
  const __m128i y0h = _mm256_cvttpd_epi32(yh);
  const __m256i x0 = _mm256_set_m128i(x0h, x0l);
  const __m256i y0 = _mm256_set_m128i(y0h, y0l);
  const __m256i y1c =
      _mm256_min_epi32(_mm256_add_epi32(y0, _mm256_set1_epi32(1)), k.rowsM1i);
  const __m256i off0 = _mm256_add_epi32(_mm256_mullo_epi32(y0, k.step), x0);
  const __m256i off1 = _mm256_add_epi32(_mm256_mullo_epi32(y1c, k.step), x0);
  const __m256i laneBit = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
  const __m256i in32 = _mm256_cmpeq_epi32(
      _mm256_and_si256(_mm256_set1_epi32(bits), laneBit), laneBit);
  // off1 >= off0 in every lane, so checking off1 covers both reads.
  if (!_mm256_testz_si256(in32, _mm256_cmpgt_epi32(off1, k.lastRead))) {
    return false;
  }
  const __m256i zero = _mm256_setzero_si256();
  const __m256i w0 = _mm256_mask_i32gather_epi32(zero, k.base, off0, in32, 1);
  const __m256i w1 = _mm256_mask_i32gather_epi32(zero, k.base, off1, in32, 1);

  const __m256d one = _mm256_set1_pd(1.0);
  __m128i r[2];
  for (int h = 0; h < 2; ++h) {
    const bool high = h == 1;
    const __m256d x = high ? xh : xl;
    const __m256d y = high ? yh : yl;
    const __m256d x0d = _mm256_cvtepi32_pd(high ? x0h : x0l);
    const __m256d y0d = _mm256_cvtepi32_pd(high ? y0h : y0l);
    const __m256d ax = _mm256_sub_pd(_mm256_add_pd(x0d, one), x);  // x1 - x
    const __m256d bx = _mm256_sub_pd(x, x0d);
    const __m256d ay = _mm256_sub_pd(_mm256_add_pd(y0d, one), y);
    const __m256d by = _mm256_sub_pd(y, y0d);
    const __m256d s =
        bilinear(byteOf<0>(w0, high), byteOf<1>(w0, high), byteOf<0>(w1, high),
                 byteOf<1>(w1, high), ax, bx, ay, by);
    r[h] = toBytes32(s);
  }
  const __m128i words = _mm_packs_epi32(r[0], r[1]);
  const __m128i bytes = _mm_packus_epi16(words, words);
  const __m128i mask16 = _mm_packs_epi32(_mm256_castsi256_si128(in32),
                                         _mm256_extracti128_si256(in32, 1));
  const __m128i mask8 = _mm_packs_epi16(mask16, mask16);
  const __m128i old = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(d));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(d),
                   _mm_blendv_epi8(old, bytes, mask8));
  if (v != nullptr) {
    const __m128i oldV = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(v));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(v),
                     _mm_blendv_epi8(oldV, _mm_set1_epi8(-1), mask8));
  }
  return true;
}

// Writes 255 to m[i] for every lane i whose position is inside the source's
// box (InterpConstImg's test); other bytes are rewritten unchanged.
TAV_AVX2_INLINE void markGroup(const Sampler& k, __m256d xl, __m256d xh,
                               __m256d yl, __m256d yh, unsigned char* m) {
  const int bits = _mm256_movemask_pd(inside(xl, yl, k)) |
                   (_mm256_movemask_pd(inside(xh, yh, k)) << 4);
  if (bits == 0) return;
  const __m128i laneBit =
      _mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m128i mask8 = _mm_cmpeq_epi8(
      _mm_and_si128(_mm_set1_epi8(static_cast<char>(bits)), laneBit), laneBit);
  const __m128i old = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(m));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(m),
                   _mm_blendv_epi8(old, _mm_set1_epi8(-1), mask8));
}

// Columns c .. c + 3 and c + 4 .. c + 7 as doubles (exact integers).
TAV_AVX2_INLINE void columns(int c, __m256d* lo, __m256d* hi) {
  const __m256d cd = _mm256_set1_pd(static_cast<double>(c));
  *lo = _mm256_add_pd(cd, _mm256_setr_pd(0.0, 1.0, 2.0, 3.0));
  *hi = _mm256_add_pd(cd, _mm256_setr_pd(4.0, 5.0, 6.0, 7.0));
}

TAV_AVX2 int affineRowAvx2(const Gray8Kernels::Source& src, const double m[6],
                           double wy, double ox, int c0, int c1,
                           unsigned char* drow, unsigned char* vrow) {
  const Sampler k = makeSampler(src);
  const __m256d a0 = _mm256_set1_pd(m[0]), a2 = _mm256_set1_pd(m[2]);
  const __m256d a3 = _mm256_set1_pd(m[3]), a5 = _mm256_set1_pd(m[5]);
  const __m256d a1wy = _mm256_set1_pd(m[1] * wy);
  const __m256d a4wy = _mm256_set1_pd(m[4] * wy);
  const __m256d oxv = _mm256_set1_pd(ox);
  int c = c0;
  for (; c1 - c >= 7; c += 8) {
    __m256d cl, ch;
    columns(c, &cl, &ch);
    const __m256d wxl = _mm256_sub_pd(cl, oxv);  // destination -> world
    const __m256d wxh = _mm256_sub_pd(ch, oxv);
    // x' = a0 x + a1 y + a2, summed left to right.
    const __m256d xl =
        _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(a0, wxl), a1wy), a2);
    const __m256d xh =
        _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(a0, wxh), a1wy), a2);
    const __m256d yl =
        _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(a3, wxl), a4wy), a5);
    const __m256d yh =
        _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(a3, wxh), a4wy), a5);
    if (!sampleGroup(k, xl, xh, yl, yh, drow + c,
                     vrow != nullptr ? vrow + c : nullptr)) {
      break;
    }
  }
  return c;
}

TAV_AVX2 int homographyRowAvx2(const Gray8Kernels::Source& src,
                               const double h[9], double wy, double ox, int c0,
                               int c1, unsigned char* drow,
                               unsigned char* vrow) {
  const Sampler k = makeSampler(src);
  const __m256d h0 = _mm256_set1_pd(h[0]), h2 = _mm256_set1_pd(h[2]);
  const __m256d h3 = _mm256_set1_pd(h[3]), h5 = _mm256_set1_pd(h[5]);
  const __m256d h6 = _mm256_set1_pd(h[6]), h8 = _mm256_set1_pd(h[8]);
  const __m256d h1wy = _mm256_set1_pd(h[1] * wy);
  const __m256d h4wy = _mm256_set1_pd(h[4] * wy);
  const __m256d h7wy = _mm256_set1_pd(h[7] * wy);
  const __m256d oxv = _mm256_set1_pd(ox);
  int c = c0;
  for (; c1 - c >= 7; c += 8) {
    __m256d cl, ch;
    columns(c, &cl, &ch);
    __m256d out[2][2];
    for (int half = 0; half < 2; ++half) {
      const __m256d wx = _mm256_sub_pd(half == 0 ? cl : ch, oxv);
      const __m256d w =
          _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(h6, wx), h7wy), h8);
      out[half][0] = _mm256_div_pd(
          _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(h0, wx), h1wy), h2), w);
      out[half][1] = _mm256_div_pd(
          _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(h3, wx), h4wy), h5), w);
    }
    if (!sampleGroup(k, out[0][0], out[1][0], out[0][1], out[1][1], drow + c,
                     vrow != nullptr ? vrow + c : nullptr)) {
      break;
    }
  }
  return c;
}

template <bool kMark>
TAV_AVX2 int linearSpanAvx2(const Gray8Kernels::Source& src, double x,
                            double u0, double v0, double su, double sv, int c0,
                            int c1, unsigned char* row) {
  const Sampler k = makeSampler(src);
  const __m256d xv = _mm256_set1_pd(x);
  const __m256d u0v = _mm256_set1_pd(u0), v0v = _mm256_set1_pd(v0);
  const __m256d suv = _mm256_set1_pd(su), svv = _mm256_set1_pd(sv);
  const __m256d cols = _mm256_set1_pd(static_cast<double>(src.cols));
  const __m256d rows = _mm256_set1_pd(static_cast<double>(src.rows));
  int c = c0;
  for (; c1 - c >= 7; c += 8) {
    __m256d cl, ch;
    columns(c, &cl, &ch);
    __m256d out[2][2];
    for (int half = 0; half < 2; ++half) {
      const __m256d t = _mm256_sub_pd(half == 0 ? cl : ch, xv);
      const __m256d u = _mm256_add_pd(u0v, _mm256_mul_pd(t, suv));
      const __m256d v = _mm256_add_pd(v0v, _mm256_mul_pd(t, svv));
      out[half][0] = _mm256_mul_pd(cols, u);  // normalised -> source pixel
      out[half][1] = _mm256_mul_pd(rows, v);
    }
    if constexpr (kMark) {
      markGroup(k, out[0][0], out[1][0], out[0][1], out[1][1], row + c);
    } else if (!sampleGroup(k, out[0][0], out[1][0], out[0][1], out[1][1],
                            row + c, nullptr)) {
      break;
    }
  }
  return c;
}

template <bool kMark>
TAV_AVX2 int perspectiveSpanAvx2(const Gray8Kernels::Source& src, double x,
                                 double u0, double v0, double w0, double su,
                                 double sv, double sw, int c0, int c1,
                                 unsigned char* row) {
  const Sampler k = makeSampler(src);
  const __m256d xv = _mm256_set1_pd(x);
  const __m256d u0v = _mm256_set1_pd(u0), v0v = _mm256_set1_pd(v0);
  const __m256d w0v = _mm256_set1_pd(w0);
  const __m256d suv = _mm256_set1_pd(su), svv = _mm256_set1_pd(sv);
  const __m256d swv = _mm256_set1_pd(sw);
  const __m256d cols = _mm256_set1_pd(static_cast<double>(src.cols));
  const __m256d rows = _mm256_set1_pd(static_cast<double>(src.rows));
  int c = c0;
  for (; c1 - c >= 7; c += 8) {
    __m256d cl, ch;
    columns(c, &cl, &ch);
    __m256d out[2][2];
    for (int half = 0; half < 2; ++half) {
      const __m256d t = _mm256_sub_pd(half == 0 ? cl : ch, xv);
      const __m256d u = _mm256_add_pd(u0v, _mm256_mul_pd(t, suv));
      const __m256d v = _mm256_add_pd(v0v, _mm256_mul_pd(t, svv));
      const __m256d w = _mm256_add_pd(w0v, _mm256_mul_pd(t, swv));
      out[half][0] = _mm256_mul_pd(cols, _mm256_div_pd(u, w));
      out[half][1] = _mm256_mul_pd(rows, _mm256_div_pd(v, w));
    }
    if constexpr (kMark) {
      markGroup(k, out[0][0], out[1][0], out[0][1], out[1][1], row + c);
    } else if (!sampleGroup(k, out[0][0], out[1][0], out[0][1], out[1][1],
                            row + c, nullptr)) {
      break;
    }
  }
  return c;
}

// ---- AVX-512: the same group of eight in one vector per coordinate --------
// Masks replace the lane tests and the blends: only inside lanes are read
// (masked gathers) and written (masked byte stores).

struct Sampler512 {
  const int* base;
  __m512d colsM1;
  __m512d rowsM1;
  __m256i rowsM1i;
  __m256i step;
  __m256i lastRead;
};

TAV_AVX512_INLINE Sampler512 makeSampler512(const Gray8Kernels::Source& s) {
  Sampler512 k;
  k.base = reinterpret_cast<const int*>(s.data);
  k.colsM1 = _mm512_set1_pd(static_cast<double>(s.cols - 1));
  k.rowsM1 = _mm512_set1_pd(static_cast<double>(s.rows - 1));
  k.rowsM1i = _mm256_set1_epi32(s.rows - 1);
  k.step = _mm256_set1_epi32(static_cast<int>(s.step));
  const long long end =
      static_cast<long long>(s.rows - 1) * static_cast<long long>(s.step) +
      s.cols;
  k.lastRead = _mm256_set1_epi32(static_cast<int>(end - 4));
  return k;
}

template <int kByte>
TAV_AVX512_INLINE __m512d byteOf512(__m256i w) {
  return _mm512_cvtepi32_pd(_mm256_and_si256(_mm256_srli_epi32(w, 8 * kByte),
                                             _mm256_set1_epi32(0xFF)));
}

TAV_AVX512_INLINE __mmask8 inside512(__m512d x, __m512d y,
                                     const Sampler512& k) {
  const __m512d zero = _mm512_setzero_pd();
  __mmask8 in = _mm512_cmp_pd_mask(x, zero, _CMP_GE_OQ);
  in = _mm512_mask_cmp_pd_mask(in, x, k.colsM1, _CMP_LE_OQ);
  in = _mm512_mask_cmp_pd_mask(in, y, zero, _CMP_GE_OQ);
  return _mm512_mask_cmp_pd_mask(in, y, k.rowsM1, _CMP_LE_OQ);
}

TAV_AVX512_INLINE void markGroup512(const Sampler512& k, __m512d x, __m512d y,
                                    unsigned char* m) {
  _mm_mask_storeu_epi8(m, inside512(x, y, k), _mm_set1_epi8(-1));
}

TAV_AVX512_INLINE bool sampleGroup512(const Sampler512& k, __m512d x, __m512d y,
                                      unsigned char* d, unsigned char* v) {
  const __m512d zero = _mm512_setzero_pd();
  const __mmask8 in = inside512(x, y, k);
  if (in == 0) return true;
  x = _mm512_maskz_mov_pd(in, x);
  y = _mm512_maskz_mov_pd(in, y);
  const __m256i x0 = _mm512_cvttpd_epi32(x);  // x >= 0: truncation = floor
  const __m256i y0 = _mm512_cvttpd_epi32(y);
  const __m256i y1c =
      _mm256_min_epi32(_mm256_add_epi32(y0, _mm256_set1_epi32(1)), k.rowsM1i);
  const __m256i off0 = _mm256_add_epi32(_mm256_mullo_epi32(y0, k.step), x0);
  const __m256i off1 = _mm256_add_epi32(_mm256_mullo_epi32(y1c, k.step), x0);
  if (_mm256_mask_cmpgt_epi32_mask(in, off1, k.lastRead) != 0) return false;
  const __m256i none = _mm256_setzero_si256();
  const __m256i w0 = _mm256_mmask_i32gather_epi32(none, in, off0, k.base, 1);
  const __m256i w1 = _mm256_mmask_i32gather_epi32(none, in, off1, k.base, 1);
  const __m512d one = _mm512_set1_pd(1.0);
  const __m512d x0d = _mm512_cvtepi32_pd(x0);
  const __m512d y0d = _mm512_cvtepi32_pd(y0);
  const __m512d ax = _mm512_sub_pd(_mm512_add_pd(x0d, one), x);  // x1 - x
  const __m512d bx = _mm512_sub_pd(x, x0d);
  const __m512d ay = _mm512_sub_pd(_mm512_add_pd(y0d, one), y);
  const __m512d by = _mm512_sub_pd(y, y0d);
  __m512d s = _mm512_mul_pd(_mm512_mul_pd(byteOf512<0>(w0), ax), ay);
  s = _mm512_add_pd(s, _mm512_mul_pd(_mm512_mul_pd(byteOf512<1>(w0), bx), ay));
  s = _mm512_add_pd(s, _mm512_mul_pd(_mm512_mul_pd(byteOf512<0>(w1), ax), by));
  s = _mm512_add_pd(s, _mm512_mul_pd(_mm512_mul_pd(byteOf512<1>(w1), bx), by));
  const __m512d clamped =
      _mm512_min_pd(_mm512_max_pd(s, zero), _mm512_set1_pd(255.0));
  const __m256i rounded = _mm512_cvtpd_epi32(clamped);  // ties to even
  _mm_mask_storeu_epi8(d, in, _mm256_cvtepi32_epi8(rounded));
  if (v != nullptr) _mm_mask_storeu_epi8(v, in, _mm_set1_epi8(-1));
  return true;
}

TAV_AVX512_INLINE __m512d columns512(int c) {
  return _mm512_add_pd(_mm512_set1_pd(static_cast<double>(c)),
                       _mm512_setr_pd(0, 1, 2, 3, 4, 5, 6, 7));
}

TAV_AVX512 int affineRowAvx512(const Gray8Kernels::Source& src,
                               const double m[6], double wy, double ox, int c0,
                               int c1, unsigned char* drow,
                               unsigned char* vrow) {
  const Sampler512 k = makeSampler512(src);
  const __m512d a0 = _mm512_set1_pd(m[0]), a2 = _mm512_set1_pd(m[2]);
  const __m512d a3 = _mm512_set1_pd(m[3]), a5 = _mm512_set1_pd(m[5]);
  const __m512d a1wy = _mm512_set1_pd(m[1] * wy);
  const __m512d a4wy = _mm512_set1_pd(m[4] * wy);
  const __m512d oxv = _mm512_set1_pd(ox);
  int c = c0;
  for (; c1 - c >= 7; c += 8) {
    const __m512d wx = _mm512_sub_pd(columns512(c), oxv);  // -> world
    const __m512d x =
        _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(a0, wx), a1wy), a2);
    const __m512d y =
        _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(a3, wx), a4wy), a5);
    if (!sampleGroup512(k, x, y, drow + c,
                        vrow != nullptr ? vrow + c : nullptr)) {
      break;
    }
  }
  return c;
}

TAV_AVX512 int homographyRowAvx512(const Gray8Kernels::Source& src,
                                   const double h[9], double wy, double ox,
                                   int c0, int c1, unsigned char* drow,
                                   unsigned char* vrow) {
  const Sampler512 k = makeSampler512(src);
  const __m512d h0 = _mm512_set1_pd(h[0]), h2 = _mm512_set1_pd(h[2]);
  const __m512d h3 = _mm512_set1_pd(h[3]), h5 = _mm512_set1_pd(h[5]);
  const __m512d h6 = _mm512_set1_pd(h[6]), h8 = _mm512_set1_pd(h[8]);
  const __m512d h1wy = _mm512_set1_pd(h[1] * wy);
  const __m512d h4wy = _mm512_set1_pd(h[4] * wy);
  const __m512d h7wy = _mm512_set1_pd(h[7] * wy);
  const __m512d oxv = _mm512_set1_pd(ox);
  int c = c0;
  for (; c1 - c >= 7; c += 8) {
    const __m512d wx = _mm512_sub_pd(columns512(c), oxv);
    const __m512d w =
        _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(h6, wx), h7wy), h8);
    const __m512d x = _mm512_div_pd(
        _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(h0, wx), h1wy), h2), w);
    const __m512d y = _mm512_div_pd(
        _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(h3, wx), h4wy), h5), w);
    if (!sampleGroup512(k, x, y, drow + c,
                        vrow != nullptr ? vrow + c : nullptr)) {
      break;
    }
  }
  return c;
}

template <bool kMark>
TAV_AVX512 int linearSpanAvx512(const Gray8Kernels::Source& src, double x,
                                double u0, double v0, double su, double sv,
                                int c0, int c1, unsigned char* row) {
  const Sampler512 k = makeSampler512(src);
  const __m512d xv = _mm512_set1_pd(x);
  const __m512d u0v = _mm512_set1_pd(u0), v0v = _mm512_set1_pd(v0);
  const __m512d suv = _mm512_set1_pd(su), svv = _mm512_set1_pd(sv);
  const __m512d cols = _mm512_set1_pd(static_cast<double>(src.cols));
  const __m512d rows = _mm512_set1_pd(static_cast<double>(src.rows));
  int c = c0;
  for (; c1 - c >= 7; c += 8) {
    const __m512d t = _mm512_sub_pd(columns512(c), xv);
    const __m512d u = _mm512_add_pd(u0v, _mm512_mul_pd(t, suv));
    const __m512d v = _mm512_add_pd(v0v, _mm512_mul_pd(t, svv));
    const __m512d sx = _mm512_mul_pd(cols, u);  // normalised -> source pixel
    const __m512d sy = _mm512_mul_pd(rows, v);
    if constexpr (kMark) {
      markGroup512(k, sx, sy, row + c);
    } else if (!sampleGroup512(k, sx, sy, row + c, nullptr)) {
      break;
    }
  }
  return c;
}

template <bool kMark>
TAV_AVX512 int perspectiveSpanAvx512(const Gray8Kernels::Source& src, double x,
                                     double u0, double v0, double w0, double su,
                                     double sv, double sw, int c0, int c1,
                                     unsigned char* row) {
  const Sampler512 k = makeSampler512(src);
  const __m512d xv = _mm512_set1_pd(x);
  const __m512d u0v = _mm512_set1_pd(u0), v0v = _mm512_set1_pd(v0);
  const __m512d w0v = _mm512_set1_pd(w0);
  const __m512d suv = _mm512_set1_pd(su), svv = _mm512_set1_pd(sv);
  const __m512d swv = _mm512_set1_pd(sw);
  const __m512d cols = _mm512_set1_pd(static_cast<double>(src.cols));
  const __m512d rows = _mm512_set1_pd(static_cast<double>(src.rows));
  int c = c0;
  for (; c1 - c >= 7; c += 8) {
    const __m512d t = _mm512_sub_pd(columns512(c), xv);
    const __m512d u = _mm512_add_pd(u0v, _mm512_mul_pd(t, suv));
    const __m512d v = _mm512_add_pd(v0v, _mm512_mul_pd(t, svv));
    const __m512d w = _mm512_add_pd(w0v, _mm512_mul_pd(t, swv));
    const __m512d sx = _mm512_mul_pd(cols, _mm512_div_pd(u, w));
    const __m512d sy = _mm512_mul_pd(rows, _mm512_div_pd(v, w));
    if constexpr (kMark) {
      markGroup512(k, sx, sy, row + c);
    } else if (!sampleGroup512(k, sx, sy, row + c, nullptr)) {
      break;
    }
  }
  return c;
}

// A source of the domain's size without pixels: the marking loops only
// test positions against its box.
Gray8Kernels::Source domainOf(const cv::Size& domain) {
  Gray8Kernels::Source box;
  box.cols = domain.width;
  box.rows = domain.height;
  return box;
}

Gray8Kernels::Isa detectIsa() {
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
      __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512dq")) {
    return Gray8Kernels::Isa::kAvx512;
  }
  if (__builtin_cpu_supports("avx2")) return Gray8Kernels::Isa::kAvx2;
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

Gray8Kernels::Isa& isaInUse() {
  static Gray8Kernels::Isa isa = startingIsa();
  return isa;
}

}  // namespace

Gray8Kernels::Isa Gray8Kernels::isa() { return isaInUse(); }

void Gray8Kernels::limitIsa(Isa limit) {
  const Isa best = detectIsa();
  isaInUse() = static_cast<int>(limit) < static_cast<int>(best) ? limit : best;
}

bool Gray8Kernels::available() { return isaInUse() != Isa::kNone; }

bool Gray8Kernels::usable(const cv::Mat& image, Source* source) {
  if (!available() || image.empty() || image.dims != 2 ||
      image.type() != CV_8UC1) {
    return false;
  }
  // Every offset a gather forms, plus the four bytes it reads, must fit in a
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

int Gray8Kernels::affineRow(const Source& src, const double m[6], double wy,
                            double ox, int c0, int c1, unsigned char* drow,
                            unsigned char* vrow) {
  if (isaInUse() == Isa::kAvx512)
    return affineRowAvx512(src, m, wy, ox, c0, c1, drow, vrow);
  return affineRowAvx2(src, m, wy, ox, c0, c1, drow, vrow);
}

int Gray8Kernels::homographyRow(const Source& src, const double h[9], double wy,
                                double ox, int c0, int c1, unsigned char* drow,
                                unsigned char* vrow) {
  if (isaInUse() == Isa::kAvx512)
    return homographyRowAvx512(src, h, wy, ox, c0, c1, drow, vrow);
  return homographyRowAvx2(src, h, wy, ox, c0, c1, drow, vrow);
}

int Gray8Kernels::linearSpan(const Source& src, double x, double u0, double v0,
                             double su, double sv, int c0, int c1,
                             unsigned char* row) {
  if (isaInUse() == Isa::kAvx512) {
    return linearSpanAvx512<false>(src, x, u0, v0, su, sv, c0, c1, row);
  }
  return linearSpanAvx2<false>(src, x, u0, v0, su, sv, c0, c1, row);
}

int Gray8Kernels::perspectiveSpan(const Source& src, double x, double u0,
                                  double v0, double w0, double su, double sv,
                                  double sw, int c0, int c1,
                                  unsigned char* row) {
  if (isaInUse() == Isa::kAvx512) {
    return perspectiveSpanAvx512<false>(src, x, u0, v0, w0, su, sv, sw, c0, c1,
                                        row);
  }
  return perspectiveSpanAvx2<false>(src, x, u0, v0, w0, su, sv, sw, c0, c1,
                                    row);
}

int Gray8Kernels::markLinearSpan(const cv::Size& domain, double x, double u0,
                                 double v0, double su, double sv, int c0,
                                 int c1, unsigned char* row) {
  const Source box = domainOf(domain);
  if (isaInUse() == Isa::kAvx512) {
    return linearSpanAvx512<true>(box, x, u0, v0, su, sv, c0, c1, row);
  }
  return linearSpanAvx2<true>(box, x, u0, v0, su, sv, c0, c1, row);
}

int Gray8Kernels::markPerspectiveSpan(const cv::Size& domain, double x,
                                      double u0, double v0, double w0,
                                      double su, double sv, double sw, int c0,
                                      int c1, unsigned char* row) {
  const Source box = domainOf(domain);
  if (isaInUse() == Isa::kAvx512) {
    return perspectiveSpanAvx512<true>(box, x, u0, v0, w0, su, sv, sw, c0, c1,
                                       row);
  }
  return perspectiveSpanAvx2<true>(box, x, u0, v0, w0, su, sv, sw, c0, c1, row);
}

}  // namespace tav
