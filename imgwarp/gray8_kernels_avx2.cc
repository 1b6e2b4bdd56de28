// The AVX2 width of the Gray8Kernels row loops: a group of eight pixels is
// two vectors of four doubles per coordinate.
//
// Compiled with -mavx2 (imgwarp/CMakeLists.txt). Only kGray8Avx2Loops leaves
// this file; everything else has internal linkage, so no code compiled for
// AVX2 can stand in for a copy another object file compiled without it.
//
// Reading: one two-byte read per lane and source row (readPairs) fetches the
// pixel at x0 and its right neighbour x0 + 1. On the last column
// (x0 = cols - 1, only when x = cols - 1 exactly) the scalar code reads the
// clamped neighbour x0 while the read takes the byte after it; that
// neighbour's weight x - x0 is exactly zero and every byte is finite, so the
// product and the sum are the same. Rows are clamped as in the scalar code.
// Lanes outside the source read at position 0. A group whose reads would
// pass the image's last byte stops the loop and leaves the rest of the row
// to the scalar loop.
#include <immintrin.h>

#include "imgwarp/gray8_row_loops.h"

namespace tav {
namespace {

struct Avx2 {
  // Lanes 0..3 and 4..7.
  struct Doubles {
    __m256d lo, hi;

    friend Doubles operator+(Doubles a, Doubles b) {
      return {_mm256_add_pd(a.lo, b.lo), _mm256_add_pd(a.hi, b.hi)};
    }
    friend Doubles operator-(Doubles a, Doubles b) {
      return {_mm256_sub_pd(a.lo, b.lo), _mm256_sub_pd(a.hi, b.hi)};
    }
    friend Doubles operator*(Doubles a, Doubles b) {
      return {_mm256_mul_pd(a.lo, b.lo), _mm256_mul_pd(a.hi, b.hi)};
    }
    friend Doubles operator/(Doubles a, Doubles b) {
      return {_mm256_div_pd(a.lo, b.lo), _mm256_div_pd(a.hi, b.hi)};
    }
  };

  // The compare results of the two halves and their eight sign bits.
  struct Mask {
    __m256d lo, hi;
    int bits;
  };

  struct Box {
    const unsigned char* base;  // the source's first byte
    __m256d colsM1;             // cols - 1
    __m256d rowsM1;             // rows - 1
    __m256i rowsM1i;            // rows - 1
    __m256i step;               // bytes per row
    __m256i lastRead;           // last offset a two-byte read may start at
  };

  static TAV_GRAY8_INLINE Doubles set(double d) {
    const __m256d v = _mm256_set1_pd(d);
    return {v, v};
  }

  // Byte stores write all eight bytes of a group (blends), so a last
  // partial group is left to the scalar loop.
  static constexpr bool kMaskedTail = false;

  // n is always 8 here.
  static TAV_GRAY8_INLINE Doubles loadFirst(const double* p, int /*n*/) {
    return {_mm256_loadu_pd(p), _mm256_loadu_pd(p + 4)};
  }

  // Exact integers.
  static TAV_GRAY8_INLINE Doubles columns(int c) {
    const __m256d cd = _mm256_set1_pd(static_cast<double>(c));
    return {_mm256_add_pd(cd, _mm256_setr_pd(0.0, 1.0, 2.0, 3.0)),
            _mm256_add_pd(cd, _mm256_setr_pd(4.0, 5.0, 6.0, 7.0))};
  }

  static TAV_GRAY8_INLINE Box box(const Gray8Kernels::Source& s) {
    Box k;
    k.base = s.data;
    k.colsM1 = _mm256_set1_pd(static_cast<double>(s.cols - 1));
    k.rowsM1 = _mm256_set1_pd(static_cast<double>(s.rows - 1));
    k.rowsM1i = _mm256_set1_epi32(s.rows - 1);
    k.step = _mm256_set1_epi32(static_cast<int>(s.step));
    k.lastRead = _mm256_set1_epi32(lastPairRead<Avx2>(s));
    return k;
  }

  // Ordered compares: NaN is outside.
  static TAV_GRAY8_INLINE __m256d insideHalf(const Box& k, __m256d x,
                                             __m256d y) {
    const __m256d zero = _mm256_setzero_pd();
    const __m256d inX = _mm256_and_pd(_mm256_cmp_pd(x, zero, _CMP_GE_OQ),
                                      _mm256_cmp_pd(x, k.colsM1, _CMP_LE_OQ));
    const __m256d inY = _mm256_and_pd(_mm256_cmp_pd(y, zero, _CMP_GE_OQ),
                                      _mm256_cmp_pd(y, k.rowsM1, _CMP_LE_OQ));
    return _mm256_and_pd(inX, inY);
  }

  static TAV_GRAY8_INLINE Mask inside(const Box& k, Doubles x, Doubles y) {
    Mask in;
    in.lo = insideHalf(k, x.lo, y.lo);
    in.hi = insideHalf(k, x.hi, y.hi);
    in.bits = _mm256_movemask_pd(in.lo) | (_mm256_movemask_pd(in.hi) << 4);
    return in;
  }

  static TAV_GRAY8_INLINE bool none(const Mask& in) { return in.bits == 0; }

  static TAV_GRAY8_INLINE Doubles zeroOutside(const Mask& in, Doubles x) {
    return {_mm256_and_pd(x.lo, in.lo), _mm256_and_pd(x.hi, in.hi)};
  }

  // All ones in bytes 0..7 that are inside.
  static TAV_GRAY8_INLINE __m128i lanes8(const Mask& in) {
    const __m128i laneBit =
        _mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 0, 0, 0, 0, 0, 0, 0, 0);
    return _mm_cmpeq_epi8(
        _mm_and_si128(_mm_set1_epi8(static_cast<char>(in.bits)), laneBit),
        laneBit);
  }

  // Byte kByte of each 32-bit lane of w, as doubles.
  template <int kByte>
  static TAV_GRAY8_INLINE Doubles byteOf(__m256i w) {
    const __m256i b = _mm256_and_si256(_mm256_srli_epi32(w, 8 * kByte),
                                       _mm256_set1_epi32(0xFF));
    return {_mm256_cvtepi32_pd(_mm256_castsi256_si128(b)),
            _mm256_cvtepi32_pd(_mm256_extracti128_si256(b, 1))};
  }

  static TAV_GRAY8_INLINE bool fetch(const Box& k, Doubles x, Doubles y,
                                     Neighbours<Doubles>* n) {
    const __m128i x0l = _mm256_cvttpd_epi32(x.lo);  // x >= 0: truncation
    const __m128i x0h = _mm256_cvttpd_epi32(x.hi);  // is the floor
    const __m128i y0l = _mm256_cvttpd_epi32(y.lo);
    const __m128i y0h = _mm256_cvttpd_epi32(y.hi);
    const __m256i x0 = _mm256_set_m128i(x0h, x0l);
    const __m256i y0 = _mm256_set_m128i(y0h, y0l);
    const __m256i y1c =
        _mm256_min_epi32(_mm256_add_epi32(y0, _mm256_set1_epi32(1)), k.rowsM1i);
    const __m256i off0 = _mm256_add_epi32(_mm256_mullo_epi32(y0, k.step), x0);
    const __m256i off1 = _mm256_add_epi32(_mm256_mullo_epi32(y1c, k.step), x0);
    // off1 >= off0 in every lane, so checking off1 covers both reads.
    const __m256i past = _mm256_cmpgt_epi32(off1, k.lastRead);
    if (!_mm256_testz_si256(past, past)) return false;
    const __m256i w0 = readPairs<Avx2>(k.base, off0);
    const __m256i w1 = readPairs<Avx2>(k.base, off1);
    n->x0 = {_mm256_cvtepi32_pd(x0l), _mm256_cvtepi32_pd(x0h)};
    n->y0 = {_mm256_cvtepi32_pd(y0l), _mm256_cvtepi32_pd(y0h)};
    n->p00 = byteOf<0>(w0);
    n->p01 = byteOf<1>(w0);
    n->p10 = byteOf<0>(w1);
    n->p11 = byteOf<1>(w1);
    return true;
  }

  // convertSample<unsigned char>: NaN and values <= 0 give 0, values >= 255
  // give 255, others round to nearest, ties to even (the default mode).
  static TAV_GRAY8_INLINE __m128i toBytes32(__m256d s) {
    const __m256d clamped = _mm256_min_pd(_mm256_max_pd(s, _mm256_setzero_pd()),
                                          _mm256_set1_pd(255.0));
    return _mm256_cvtpd_epi32(clamped);
  }

  static TAV_GRAY8_INLINE void blend8(__m128i mask8, __m128i bytes,
                                      unsigned char* d) {
    const __m128i old = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(d));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d),
                     _mm_blendv_epi8(old, bytes, mask8));
  }

  static TAV_GRAY8_INLINE void store(const Mask& in, Doubles s,
                                     unsigned char* d, unsigned char* v) {
    const __m128i mask8 = lanes8(in);
    const __m128i words = _mm_packs_epi32(toBytes32(s.lo), toBytes32(s.hi));
    blend8(mask8, _mm_packus_epi16(words, words), d);
    if (v != nullptr) blend8(mask8, _mm_set1_epi8(-1), v);
  }
};

}  // namespace

extern const Gray8RowLoops kGray8Avx2Loops = Gray8RowLoops::of<Avx2>();

}  // namespace tav
