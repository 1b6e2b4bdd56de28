// Row kernels and the parallel block loop shared by the pyramid filters and
// the spline's fused finest level. Internal to blend/.
//
// Each kernel fixes one arithmetic order (sums left to right in the working
// type T, built with -ffp-contract=off), so an output value is the same
// whichever pass or thread computes it. kCn > 0 fixes the channel count at
// compile time (unrolled inner loop); kCn = 0 takes it from `cn`.
#ifndef TAV_BLEND_FILTER_KERNELS_H_
#define TAV_BLEND_FILTER_KERNELS_H_

#include <omp.h>

#include <algorithm>
#include <cstddef>
#include <opencv2/core.hpp>
#include <type_traits>

#include "blend/pyramid_filters.h"

namespace tav {
namespace kernels {

// Outputs below this many values (a fraction of a millisecond of work) are
// computed on the calling thread alone: a parallel region costs a wake-up
// and a join, and when another process holds a core the join waits for the
// descheduled thread for milliseconds, far more than a coarse level's work.
// Larger levels are shared: the other thread would otherwise spin idle
// through them. The values do not change.
constexpr size_t kMinParallelValues = size_t{1} << 18;

// Runs body(begin, end, thread) over [0, count) in chunks of contiguous
// indices (about eight per thread of the default team, the calling thread
// included), each handed to whichever thread is free: the threads finish
// together even when one of them is slowed, by the kernel zeroing the fresh
// pages it touches first or by another process on its core. `thread` is
// the caller's index in the team, for per-thread buffers. `values` is the
// amount of output, to skip the team for small work. The body must write
// only results of its own indices, so the outcome does not depend on the
// split.
template <typename Body>
void forBlocks(int count, size_t values, const Body& body) {
  if (count <= 0) return;
#pragma omp parallel if (values >= kMinParallelValues)
  {
    const int threads = omp_get_num_threads();
    const int t = omp_get_thread_num();
    const int chunk = std::max(1, count / (8 * threads));
    const int chunks = (count + chunk - 1) / chunk;
#pragma omp for schedule(dynamic, 1)
    for (int i = 0; i < chunks; ++i)
      body(i * chunk, std::min(count, (i + 1) * chunk), t);
  }
}

// The symmetric REDUCE weights (0.05, 0.25, 0.4, 0.25, 0.05) in type T.
template <typename T>
struct ReduceWeights {
  const T outer = static_cast<T>(0.05);
  const T inner = static_cast<T>(0.25);
  const T centre = static_cast<T>(0.4);

  T apply(T a, T b, T c, T d, T e) const {
    return outer * a + inner * b + centre * c + inner * d + outer * e;
  }
};

// The EXPAND weights in type T: (0.1, 0.8, 0.1) for even outputs, (0.5,
// 0.5) for odd ones.
template <typename T>
struct ExpandWeights {
  const T evenOuter = static_cast<T>(0.1);
  const T evenCentre = static_cast<T>(0.8);
  const T odd = static_cast<T>(0.5);

  T even(T before, T at, T after) const {
    return evenOuter * before + evenCentre * at + evenOuter * after;
  }
  T between(T at, T after) const { return odd * at + odd * after; }
};

// Linear extrapolation 2a - b, the border rule of both filters.
template <typename T>
inline T mirror(T a, T b) {
  return static_cast<T>(2) * a - b;
}

// base op value.
template <ExpandOp kOp, typename T>
inline T combine(T base, T value) {
  if constexpr (kOp == ExpandOp::kAdd) return base + value;
  if constexpr (kOp == ExpandOp::kSubtract) return base - value;
  return value;
}

// Horizontal REDUCE of one source row `p` into `d` >= kMinReducedSize
// output pixels `o`. Columns 0 and 1 are centred on pixels 0 and 1, columns
// 2 ... d-3 on pixel 2j, and the last two sample every second pixel
// p(2d-8) ... p(2d-2).
template <typename T, int kCn>
void reduceRow(const T* p, T* o, int d, int channels) {
  const int cn = kCn > 0 ? kCn : channels;
  const ReduceWeights<T> w;
  for (int c = 0; c < cn; ++c) {
    const T p0 = p[c], p1 = p[cn + c], p2 = p[2 * cn + c], p3 = p[3 * cn + c];
    o[c] = w.apply(mirror(p0, p2), mirror(p0, p1), p0, p1, p2);
    o[cn + c] = w.apply(mirror(p0, p1), p0, p1, p2, p3);
  }
  for (int j = 2; j < d - 2; ++j) {
    const T* s = p + (2 * j - 2) * cn;
    T* out = o + j * cn;
    for (int c = 0; c < cn; ++c)
      out[c] =
          w.apply(s[c], s[cn + c], s[2 * cn + c], s[3 * cn + c], s[4 * cn + c]);
  }
  const T* s = p + (2 * d - 8) * cn;
  T* out = o + (d - 2) * cn;
  for (int c = 0; c < cn; ++c) {
    const T a = s[c], b = s[2 * cn + c], e = s[4 * cn + c], f = s[6 * cn + c];
    out[c] = w.apply(a, b, e, f, mirror(f, e));
    out[cn + c] = w.apply(b, e, f, mirror(f, e), mirror(f, b));
  }
}

// Horizontal EXPAND of one row `g` of m >= 1 pixels into 2m pixels `o`,
// with g(-1) = 2 g(0) - g(1) and g(m) = g(m-1).
template <typename T, int kCn>
void expandRow(const T* g, T* o, int m, int channels) {
  const int cn = kCn > 0 ? kCn : channels;
  const ExpandWeights<T> w;
  // A single sample is its own g(1).
  const int one = m > 1 ? cn : 0;
  for (int c = 0; c < cn; ++c) {
    const T g0 = g[c], g1 = g[one + c];
    o[c] = w.even(mirror(g0, g1), g0, g1);
    o[cn + c] = w.between(g0, g1);
  }
  for (int k = 1; k < m - 1; ++k) {
    const T* s = g + (k - 1) * cn;
    T* out = o + 2 * k * cn;
    for (int c = 0; c < cn; ++c) {
      out[c] = w.even(s[c], s[cn + c], s[2 * cn + c]);
      out[cn + c] = w.between(s[cn + c], s[2 * cn + c]);
    }
  }
  if (m > 1) {
    const T* s = g + (m - 2) * cn;
    T* out = o + 2 * (m - 1) * cn;
    for (int c = 0; c < cn; ++c) {
      const T last = s[cn + c];
      out[c] = w.even(s[c], last, last);
      out[cn + c] = w.between(last, last);
    }
  }
}

// Vertical REDUCE pass: 5 taps over the rows of `tmp` (E >= 3 rows) into
// `dst` (E rows), extrapolating two rows past either end; parallel over
// blocks of output rows, so that each thread is the first to touch its own
// pages of a fresh `dst` (split by columns, both threads fault every huge
// page of it and one waits for the other).
template <typename T, int kCn>
void reduceVertical(const cv::Mat& tmp, cv::Mat& dst, int channels) {
  const int cn = kCn > 0 ? kCn : channels;
  const int rows = tmp.rows;
  const int values = dst.cols * cn;
  const ReduceWeights<T> w;
  forBlocks(rows, dst.total() * cn, [&](int begin, int end, int) {
    // Intermediate row q, extrapolated two rows past either end.
    auto at = [&](int q, int x) -> T {
      if (q < 0) return mirror(tmp.ptr<T>(0)[x], tmp.ptr<T>(-q)[x]);
      if (q >= rows)
        return mirror(tmp.ptr<T>(rows - 1)[x], tmp.ptr<T>(2 * rows - 2 - q)[x]);
      return tmp.ptr<T>(q)[x];
    };
    for (int i = begin; i < end; ++i) {
      T* out = dst.ptr<T>(i);
      if (i >= 2 && i + 2 < rows) {
        const T* a = tmp.ptr<T>(i - 2);
        const T* b = tmp.ptr<T>(i - 1);
        const T* e = tmp.ptr<T>(i);
        const T* f = tmp.ptr<T>(i + 1);
        const T* g = tmp.ptr<T>(i + 2);
        for (int x = 0; x < values; ++x)
          out[x] = w.apply(a[x], b[x], e[x], f[x], g[x]);
      } else {
        for (int x = 0; x < values; ++x)
          out[x] = w.apply(at(i - 2, x), at(i - 1, x), at(i, x), at(i + 1, x),
                           at(i + 2, x));
      }
    }
  });
}

// A header of rows x cols x type over the scratch buffer, grown if needed.
inline cv::Mat scratchView(cv::Mat& scratch, int rows, int cols, int type) {
  const size_t bytes = static_cast<size_t>(rows) * cols * CV_ELEM_SIZE(type);
  if (scratch.empty() || scratch.total() * scratch.elemSize() < bytes)
    scratch.create(1, static_cast<int>(std::max<size_t>(bytes, 1)), CV_8U);
  return cv::Mat(rows, cols, type, scratch.data);
}

// Calls f(std::integral_constant<int, kCn>) with kCn = cn for 1 ... 4
// channels and kCn = 0 (run-time count) otherwise.
template <typename F>
void withChannels(int cn, const F& f) {
  switch (cn) {
    case 1:
      return f(std::integral_constant<int, 1>());
    case 2:
      return f(std::integral_constant<int, 2>());
    case 3:
      return f(std::integral_constant<int, 3>());
    case 4:
      return f(std::integral_constant<int, 4>());
    default:
      return f(std::integral_constant<int, 0>());
  }
}

}  // namespace kernels
}  // namespace tav

#endif  // TAV_BLEND_FILTER_KERNELS_H_
