// The AVX-512 width of the Gray8Kernels row loops: a group of eight pixels is
// one vector of eight doubles per coordinate. Masks replace the lane tests
// and the blends of the AVX2 width: only inside lanes are written (masked
// byte stores). Reading is as in gray8_kernels_avx2.cc.
//
// Compiled with -mavx2 -mavx512f -mavx512vl -mavx512bw -mavx512dq
// (imgwarp/CMakeLists.txt). Only kGray8Avx512Loops leaves this file;
// everything else has internal linkage.
// GCC 12's AVX-512 conversion intrinsics start from an "undefined" vector
// that its flow analysis reports as uninitialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include "imgwarp/gray8_row_loops.h"

namespace tav {
namespace {

struct Avx512 {
  struct Doubles {
    __m512d v;

    friend Doubles operator+(Doubles a, Doubles b) {
      return {_mm512_add_pd(a.v, b.v)};
    }
    friend Doubles operator-(Doubles a, Doubles b) {
      return {_mm512_sub_pd(a.v, b.v)};
    }
    friend Doubles operator*(Doubles a, Doubles b) {
      return {_mm512_mul_pd(a.v, b.v)};
    }
    friend Doubles operator/(Doubles a, Doubles b) {
      return {_mm512_div_pd(a.v, b.v)};
    }
  };

  using Mask = __mmask8;

  struct Box {
    const unsigned char* base;
    __m512d colsM1;
    __m512d rowsM1;
    __m256i rowsM1i;
    __m256i step;
    __m256i lastRead;
  };

  static TAV_GRAY8_INLINE Doubles set(double d) { return {_mm512_set1_pd(d)}; }

  // Stores are masked, so a last group of fewer than eight columns runs
  // with the other lanes masked off.
  static constexpr bool kMaskedTail = true;

  static TAV_GRAY8_INLINE Mask firstLanes(int n) {
    return static_cast<Mask>((1u << n) - 1u);
  }

  // Lanes past n are zero; none of them is read.
  static TAV_GRAY8_INLINE Doubles loadFirst(const double* p, int n) {
    return {_mm512_maskz_loadu_pd(firstLanes(n), p)};
  }

  static TAV_GRAY8_INLINE Doubles columns(int c) {
    return {_mm512_add_pd(_mm512_set1_pd(static_cast<double>(c)),
                          _mm512_setr_pd(0, 1, 2, 3, 4, 5, 6, 7))};
  }

  static TAV_GRAY8_INLINE Box box(const Gray8Kernels::Source& s) {
    Box k;
    k.base = s.data;
    k.colsM1 = _mm512_set1_pd(static_cast<double>(s.cols - 1));
    k.rowsM1 = _mm512_set1_pd(static_cast<double>(s.rows - 1));
    k.rowsM1i = _mm256_set1_epi32(s.rows - 1);
    k.step = _mm256_set1_epi32(static_cast<int>(s.step));
    k.lastRead = _mm256_set1_epi32(lastPairRead<Avx512>(s));
    return k;
  }

  static TAV_GRAY8_INLINE Mask inside(const Box& k, Doubles x, Doubles y) {
    return insideFirst(k, 8, x, y);
  }

  // The inside lanes among the first n.
  static TAV_GRAY8_INLINE Mask insideFirst(const Box& k, int n, Doubles x,
                                           Doubles y) {
    const __m512d zero = _mm512_setzero_pd();
    __mmask8 in = _mm512_mask_cmp_pd_mask(firstLanes(n), x.v, zero, _CMP_GE_OQ);
    in = _mm512_mask_cmp_pd_mask(in, x.v, k.colsM1, _CMP_LE_OQ);
    in = _mm512_mask_cmp_pd_mask(in, y.v, zero, _CMP_GE_OQ);
    return _mm512_mask_cmp_pd_mask(in, y.v, k.rowsM1, _CMP_LE_OQ);
  }

  static TAV_GRAY8_INLINE bool none(Mask in) { return in == 0; }

  static TAV_GRAY8_INLINE Doubles zeroOutside(Mask in, Doubles x) {
    return {_mm512_maskz_mov_pd(in, x.v)};
  }

  template <int kByte>
  static TAV_GRAY8_INLINE Doubles byteOf(__m256i w) {
    return {_mm512_cvtepi32_pd(_mm256_and_si256(_mm256_srli_epi32(w, 8 * kByte),
                                                _mm256_set1_epi32(0xFF)))};
  }

  static TAV_GRAY8_INLINE bool fetch(const Box& k, Doubles x, Doubles y,
                                     Neighbours<Doubles>* n) {
    const __m256i x0 = _mm512_cvttpd_epi32(x.v);  // x >= 0: truncation = floor
    const __m256i y0 = _mm512_cvttpd_epi32(y.v);
    const __m256i y1c =
        _mm256_min_epi32(_mm256_add_epi32(y0, _mm256_set1_epi32(1)), k.rowsM1i);
    const __m256i off0 = _mm256_add_epi32(_mm256_mullo_epi32(y0, k.step), x0);
    const __m256i off1 = _mm256_add_epi32(_mm256_mullo_epi32(y1c, k.step), x0);
    if (_mm256_cmpgt_epi32_mask(off1, k.lastRead) != 0) return false;
    const __m256i w0 = readPairs<Avx512>(k.base, off0);
    const __m256i w1 = readPairs<Avx512>(k.base, off1);
    n->x0 = {_mm512_cvtepi32_pd(x0)};
    n->y0 = {_mm512_cvtepi32_pd(y0)};
    n->p00 = byteOf<0>(w0);
    n->p01 = byteOf<1>(w0);
    n->p10 = byteOf<0>(w1);
    n->p11 = byteOf<1>(w1);
    return true;
  }

  // convertSample<unsigned char>: clamp to 0..255 (NaN gives 0), round to
  // nearest with ties to even (the default mode).
  static TAV_GRAY8_INLINE void store(Mask in, Doubles s, unsigned char* d,
                                     unsigned char* v) {
    const __m512d clamped = _mm512_min_pd(
        _mm512_max_pd(s.v, _mm512_setzero_pd()), _mm512_set1_pd(255.0));
    _mm_mask_storeu_epi8(d, in,
                         _mm256_cvtepi32_epi8(_mm512_cvtpd_epi32(clamped)));
    if (v != nullptr) _mm_mask_storeu_epi8(v, in, _mm_set1_epi8(-1));
  }
};

}  // namespace

extern const Gray8RowLoops kGray8Avx512Loops = Gray8RowLoops::of<Avx512>();

}  // namespace tav
