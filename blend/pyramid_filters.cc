// REDUCE and EXPAND as separable 5-tap filters.
//
// REDUCE uses w = (0.05, 0.25, 0.4, 0.25, 0.05). The horizontal pass filters
// only the even source rows (the odd ones do not survive decimation) into a
// half-size intermediate; the vertical pass then runs the same 5 taps over
// the intermediate's own rows. Borders extrapolate linearly (2 p0 - p1, ...);
// horizontally the first two output columns are centred on source pixels 0
// and 1 and the last two sample every second pixel, which keeps every tap
// inside the row once the output has kMinReducedSize columns.
//
// EXPAND uses twice those weights split by output parity: even samples take
// (0.1, 0.8, 0.1) around g(m), odd ones (0.5, 0.5) between g(m) and g(m+1).
// Rows 2m and 2m+1 of the horizontal intermediate would be equal, so only
// row m is stored and the vertical pass reads it for both.
//
// Sums are evaluated left to right in the working type with -ffp-contract=off,
// so every output value has one defined rounding sequence. Passes split their
// output rows or columns into static contiguous blocks per thread; all
// channels of a pixel are filtered together in an unrolled inner loop.
#include "blend/pyramid_filters.h"

#include <omp.h>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace tav {

namespace {

// Outputs below this many values are filtered on the calling thread alone:
// waking the team costs more than the work. The values do not change.
constexpr size_t kMinParallelValues = 8192;

// Runs body(begin, end) over [0, count) split into static contiguous blocks,
// one per thread of the default team; the first (count mod threads) threads
// take one extra index.
template <typename Body>
void forBlocks(int count, size_t values, const Body& body) {
#pragma omp parallel if (values >= kMinParallelValues)
  {
    const int threads = omp_get_num_threads();
    const int t = omp_get_thread_num();
    const int base = count / threads;
    const int extra = count % threads;
    const int begin = t * base + std::min(t, extra);
    const int end = begin + base + (t < extra ? 1 : 0);
    if (begin < end) body(begin, end);
  }
}

// The symmetric REDUCE weights in the working type.
template <typename T>
struct ReduceWeights {
  const T outer = static_cast<T>(0.05);
  const T inner = static_cast<T>(0.25);
  const T centre = static_cast<T>(0.4);

  T apply(T a, T b, T c, T d, T e) const {
    return outer * a + inner * b + centre * c + inner * d + outer * e;
  }
};

// The EXPAND weights in the working type.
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

// kCn > 0: channel count known at compile time; 0: taken from `cn`.
template <typename T, int kCn>
void reduceHorizontal(const cv::Mat& src, cv::Mat& tmp, int channels) {
  const int cn = kCn > 0 ? kCn : channels;
  const int d = tmp.cols;
  const ReduceWeights<T> w;
  forBlocks(tmp.rows, tmp.total() * cn, [&](int begin, int end) {
    for (int r = begin; r < end; ++r) {
      const T* p = src.ptr<T>(2 * r);
      T* o = tmp.ptr<T>(r);
      // Columns 0 and 1, centred on pixels 0 and 1.
      for (int c = 0; c < cn; ++c) {
        const T p0 = p[c], p1 = p[cn + c], p2 = p[2 * cn + c],
                p3 = p[3 * cn + c];
        o[c] = w.apply(mirror(p0, p2), mirror(p0, p1), p0, p1, p2);
        o[cn + c] = w.apply(mirror(p0, p1), p0, p1, p2, p3);
      }
      // Columns 2 ... d-3, centred on pixel 2j.
      for (int j = 2; j < d - 2; ++j) {
        const T* s = p + (2 * j - 2) * cn;
        T* out = o + j * cn;
        for (int c = 0; c < cn; ++c)
          out[c] = w.apply(s[c], s[cn + c], s[2 * cn + c], s[3 * cn + c],
                           s[4 * cn + c]);
      }
      // Columns d-2 and d-1, from every second pixel p(2d-8) ... p(2d-2).
      const T* s = p + (2 * d - 8) * cn;
      T* out = o + (d - 2) * cn;
      for (int c = 0; c < cn; ++c) {
        const T a = s[c], b = s[2 * cn + c], e = s[4 * cn + c],
                f = s[6 * cn + c];
        out[c] = w.apply(a, b, e, f, mirror(f, e));
        out[cn + c] = w.apply(b, e, f, mirror(f, e), mirror(f, b));
      }
    }
  });
}

template <typename T, int kCn>
void reduceVertical(const cv::Mat& tmp, cv::Mat& dst, int channels) {
  const int cn = kCn > 0 ? kCn : channels;
  const int rows = tmp.rows;
  const ReduceWeights<T> w;
  forBlocks(dst.cols, dst.total() * cn, [&](int begin, int end) {
    const int x0 = begin * cn, x1 = end * cn;
    // Intermediate row q, extrapolated two rows past either end.
    auto at = [&](int q, int x) -> T {
      if (q < 0) return mirror(tmp.ptr<T>(0)[x], tmp.ptr<T>(-q)[x]);
      if (q >= rows)
        return mirror(tmp.ptr<T>(rows - 1)[x],
                      tmp.ptr<T>(2 * rows - 2 - q)[x]);
      return tmp.ptr<T>(q)[x];
    };
    for (int i = 0; i < rows; ++i) {
      T* out = dst.ptr<T>(i);
      if (i >= 2 && i + 2 < rows) {
        const T* a = tmp.ptr<T>(i - 2);
        const T* b = tmp.ptr<T>(i - 1);
        const T* e = tmp.ptr<T>(i);
        const T* f = tmp.ptr<T>(i + 1);
        const T* g = tmp.ptr<T>(i + 2);
        for (int x = x0; x < x1; ++x)
          out[x] = w.apply(a[x], b[x], e[x], f[x], g[x]);
      } else {
        for (int x = x0; x < x1; ++x)
          out[x] = w.apply(at(i - 2, x), at(i - 1, x), at(i, x),
                           at(i + 1, x), at(i + 2, x));
      }
    }
  });
}

template <typename T, int kCn>
void expandHorizontal(const cv::Mat& src, cv::Mat& tmp, int channels) {
  const int cn = kCn > 0 ? kCn : channels;
  const int m = src.cols;
  const ExpandWeights<T> w;
  forBlocks(src.rows, tmp.total() * cn, [&](int begin, int end) {
    for (int r = begin; r < end; ++r) {
      const T* g = src.ptr<T>(r);
      T* o = tmp.ptr<T>(r);
      // Sample 0 with g(-1) = 2 g(0) - g(1); a single sample is its own g(1).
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
      // The last sample with g(M) = g(M-1).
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
  });
}

// base op value, in the working type.
template <ExpandOp kOp, typename T>
inline T combine(T base, T value) {
  if constexpr (kOp == ExpandOp::kAdd) return base + value;
  if constexpr (kOp == ExpandOp::kSubtract) return base - value;
  return value;
}

template <typename T, int kCn, ExpandOp kOp>
void expandVertical(const cv::Mat& tmp, const cv::Mat& base, cv::Mat& dst,
                    int channels) {
  const int cn = kCn > 0 ? kCn : channels;
  const int h = tmp.rows;
  const ExpandWeights<T> w;
  forBlocks(dst.cols, dst.total() * cn, [&](int begin, int end) {
    const int x0 = begin * cn, x1 = end * cn;
    for (int y = 0; y < 2 * h; ++y) {
      const int m = y / 2;
      const T* at = tmp.ptr<T>(m);
      const T* after = tmp.ptr<T>(std::min(m + 1, h - 1));
      // kStore never reads its base; point it at the target to stay valid.
      const T* in = kOp == ExpandOp::kStore ? dst.ptr<T>(y) : base.ptr<T>(y);
      T* out = dst.ptr<T>(y);
      if (y % 2 == 1) {
        for (int x = x0; x < x1; ++x)
          out[x] = combine<kOp>(in[x], w.between(at[x], after[x]));
      } else if (m > 0) {
        const T* before = tmp.ptr<T>(m - 1);
        for (int x = x0; x < x1; ++x)
          out[x] = combine<kOp>(in[x], w.even(before[x], at[x], after[x]));
      } else {
        for (int x = x0; x < x1; ++x)
          out[x] = combine<kOp>(
              in[x], w.even(mirror(at[x], after[x]), at[x], after[x]));
      }
    }
  });
}

template <typename T, int kCn>
void mixLevel(const cv::Mat& a, const cv::Mat& b, const cv::Mat& weight,
              cv::Mat& out, int channels) {
  const int cn = kCn > 0 ? kCn : channels;
  const int cols = out.cols;
  forBlocks(out.rows, out.total() * cn, [&](int begin, int end) {
    for (int r = begin; r < end; ++r) {
      const T* pa = a.ptr<T>(r);
      const T* pb = b.ptr<T>(r);
      const T* pw = weight.ptr<T>(r);
      T* o = out.ptr<T>(r);
      for (int x = 0; x < cols; ++x) {
        const T w = pw[x];
        const T rest = static_cast<T>(1) - w;
        for (int c = 0; c < cn; ++c) {
          const int i = x * cn + c;
          o[i] = w * pa[i] + rest * pb[i];
        }
      }
    }
  });
}

template <typename T>
void mixDepth(const cv::Mat& a, const cv::Mat& b, const cv::Mat& weight,
              cv::Mat& out) {
  const int cn = a.channels();
  switch (cn) {
    case 1:
      return mixLevel<T, 1>(a, b, weight, out, cn);
    case 2:
      return mixLevel<T, 2>(a, b, weight, out, cn);
    case 3:
      return mixLevel<T, 3>(a, b, weight, out, cn);
    case 4:
      return mixLevel<T, 4>(a, b, weight, out, cn);
    default:
      return mixLevel<T, 0>(a, b, weight, out, cn);
  }
}

// A header of rows x cols x type over the scratch buffer, grown if needed.
cv::Mat scratchView(cv::Mat& scratch, int rows, int cols, int type) {
  const size_t bytes = static_cast<size_t>(rows) * cols * CV_ELEM_SIZE(type);
  if (scratch.empty() || scratch.total() * scratch.elemSize() < bytes)
    scratch.create(1, static_cast<int>(std::max<size_t>(bytes, 1)), CV_8U);
  return cv::Mat(rows, cols, type, scratch.data);
}

void checkDepth(const cv::Mat& m, const char* what) {
  if (m.dims != 2 || (m.depth() != CV_32F && m.depth() != CV_64F))
    throw std::invalid_argument(std::string(what) +
                                ": images must be 2-D, CV_32F or CV_64F");
}

template <typename T, int kCn>
void reduceTyped(const cv::Mat& src, cv::Mat& tmp, cv::Mat& dst) {
  reduceHorizontal<T, kCn>(src, tmp, src.channels());
  reduceVertical<T, kCn>(tmp, dst, src.channels());
}

template <typename T>
void reduceDepth(const cv::Mat& src, cv::Mat& tmp, cv::Mat& dst) {
  switch (src.channels()) {
    case 1:
      return reduceTyped<T, 1>(src, tmp, dst);
    case 2:
      return reduceTyped<T, 2>(src, tmp, dst);
    case 3:
      return reduceTyped<T, 3>(src, tmp, dst);
    case 4:
      return reduceTyped<T, 4>(src, tmp, dst);
    default:
      return reduceTyped<T, 0>(src, tmp, dst);
  }
}

template <typename T, int kCn>
void expandTyped(const cv::Mat& src, cv::Mat& tmp, const cv::Mat& base,
                 ExpandOp op, cv::Mat& dst) {
  const int cn = src.channels();
  expandHorizontal<T, kCn>(src, tmp, cn);
  switch (op) {
    case ExpandOp::kStore:
      return expandVertical<T, kCn, ExpandOp::kStore>(tmp, base, dst, cn);
    case ExpandOp::kAdd:
      return expandVertical<T, kCn, ExpandOp::kAdd>(tmp, base, dst, cn);
    case ExpandOp::kSubtract:
      return expandVertical<T, kCn, ExpandOp::kSubtract>(tmp, base, dst, cn);
  }
}

template <typename T>
void expandDepth(const cv::Mat& src, cv::Mat& tmp, const cv::Mat& base,
                 ExpandOp op, cv::Mat& dst) {
  switch (src.channels()) {
    case 1:
      return expandTyped<T, 1>(src, tmp, base, op, dst);
    case 2:
      return expandTyped<T, 2>(src, tmp, base, op, dst);
    case 3:
      return expandTyped<T, 3>(src, tmp, base, op, dst);
    case 4:
      return expandTyped<T, 4>(src, tmp, base, op, dst);
    default:
      return expandTyped<T, 0>(src, tmp, base, op, dst);
  }
}

}  // namespace

void pyramidReduce(const cv::Mat& src, cv::Mat& dst, cv::Mat& scratch) {
  checkDepth(src, "pyramidReduce");
  const int rows = src.rows / 2, cols = src.cols / 2;
  if (rows < kMinReducedSize || cols < kMinReducedSize)
    throw std::invalid_argument("pyramidReduce: image too small to reduce");
  dst.create(rows, cols, src.type());
  cv::Mat tmp = scratchView(scratch, rows, cols, src.type());
  if (src.depth() == CV_32F)
    reduceDepth<float>(src, tmp, dst);
  else
    reduceDepth<double>(src, tmp, dst);
}

void pyramidExpand(const cv::Mat& src, const cv::Mat& base, ExpandOp op,
                   cv::Mat& dst, cv::Mat& scratch) {
  checkDepth(src, "pyramidExpand");
  const cv::Size target(2 * src.cols, 2 * src.rows);
  if (src.empty() || dst.type() != src.type() || dst.size() != target)
    throw std::invalid_argument("pyramidExpand: target must be 2h x 2c");
  if (op != ExpandOp::kStore &&
      (base.type() != src.type() || base.size() != target))
    throw std::invalid_argument("pyramidExpand: base must match the target");
  cv::Mat tmp = scratchView(scratch, src.rows, target.width, src.type());
  if (src.depth() == CV_32F)
    expandDepth<float>(src, tmp, base, op, dst);
  else
    expandDepth<double>(src, tmp, base, op, dst);
}

void pyramidMix(const cv::Mat& a, const cv::Mat& b, const cv::Mat& weight,
                cv::Mat& out) {
  checkDepth(a, "pyramidMix");
  if (b.type() != a.type() || b.size() != a.size() ||
      out.type() != a.type() || out.size() != a.size() ||
      weight.type() != CV_MAKETYPE(a.depth(), 1) || weight.size() != a.size())
    throw std::invalid_argument("pyramidMix: mismatched inputs");
  if (a.depth() == CV_32F)
    mixDepth<float>(a, b, weight, out);
  else
    mixDepth<double>(a, b, weight, out);
}

size_t pyramidScratchBytes(cv::Size size, int type) {
  return static_cast<size_t>(size.height / 2) * size.width *
         CV_ELEM_SIZE(type);
}

}  // namespace tav
