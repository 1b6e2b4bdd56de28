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
// output rows into chunks shared out among the threads (kernels::forBlocks);
// all channels of a pixel are filtered together in an unrolled inner loop.
#include "blend/pyramid_filters.h"

#include <algorithm>
#include <string>

#include "blend/filter_kernels.h"
#include "sys/report.h"

namespace tav {

namespace {

using kernels::combine;
using kernels::expandRow;
using kernels::ExpandWeights;
using kernels::forBlocks;
using kernels::mirror;
using kernels::reduceRow;
using kernels::reduceVertical;
using kernels::scratchView;

template <typename T, int kCn>
void reduceHorizontal(const cv::Mat& src, cv::Mat& tmp, int channels) {
  const int cn = kCn > 0 ? kCn : channels;
  forBlocks(tmp.rows, tmp.total() * cn, [&](int begin, int end, int) {
    for (int r = begin; r < end; ++r)
      reduceRow<T, kCn>(src.ptr<T>(2 * r), tmp.ptr<T>(r), tmp.cols, cn);
  });
}

template <typename T, int kCn>
void expandHorizontal(const cv::Mat& src, cv::Mat& tmp, int channels) {
  const int cn = kCn > 0 ? kCn : channels;
  forBlocks(src.rows, tmp.total() * cn, [&](int begin, int end, int) {
    for (int r = begin; r < end; ++r)
      expandRow<T, kCn>(src.ptr<T>(r), tmp.ptr<T>(r), src.cols, cn);
  });
}

template <typename T, int kCn, ExpandOp kOp>
void expandVertical(const cv::Mat& tmp, const cv::Mat& base, cv::Mat& dst,
                    int channels) {
  const int cn = kCn > 0 ? kCn : channels;
  const int h = tmp.rows;
  const ExpandWeights<T> w;
  const int values = dst.cols * cn;
  forBlocks(2 * h, dst.total() * cn, [&](int begin, int end, int) {
    for (int y = begin; y < end; ++y) {
      const int m = y / 2;
      const T* at = tmp.ptr<T>(m);
      const T* after = tmp.ptr<T>(std::min(m + 1, h - 1));
      // kStore never reads its base; point it at the target to stay valid.
      const T* in = kOp == ExpandOp::kStore ? dst.ptr<T>(y) : base.ptr<T>(y);
      T* out = dst.ptr<T>(y);
      if (y % 2 == 1) {
        for (int x = 0; x < values; ++x)
          out[x] = combine<kOp>(in[x], w.between(at[x], after[x]));
      } else if (m > 0) {
        const T* before = tmp.ptr<T>(m - 1);
        for (int x = 0; x < values; ++x)
          out[x] = combine<kOp>(in[x], w.even(before[x], at[x], after[x]));
      } else {
        for (int x = 0; x < values; ++x)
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
  forBlocks(out.rows, out.total() * cn, [&](int begin, int end, int) {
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

void checkDepth(const cv::Mat& m, const char* what) {
  if (m.dims != 2 || (m.depth() != CV_32F && m.depth() != CV_64F))
    preconditionFailed(what, "images must be 2-D, CV_32F or CV_64F");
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
    preconditionFailed("pyramidReduce", "image too small to reduce");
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
    preconditionFailed("pyramidExpand", "target must be 2h x 2c");
  if (op != ExpandOp::kStore &&
      (base.type() != src.type() || base.size() != target))
    preconditionFailed("pyramidExpand", "base must match the target");
  cv::Mat tmp = scratchView(scratch, src.rows, target.width, src.type());
  if (src.depth() == CV_32F)
    expandDepth<float>(src, tmp, base, op, dst);
  else
    expandDepth<double>(src, tmp, base, op, dst);
}

void pyramidMix(const cv::Mat& a, const cv::Mat& b, const cv::Mat& weight,
                cv::Mat& out) {
  checkDepth(a, "pyramidMix");
  if (b.type() != a.type() || b.size() != a.size() || out.type() != a.type() ||
      out.size() != a.size() || weight.type() != CV_MAKETYPE(a.depth(), 1) ||
      weight.size() != a.size())
    preconditionFailed("pyramidMix", "mismatched inputs");
  if (a.depth() == CV_32F)
    mixDepth<float>(a, b, weight, out);
  else
    mixDepth<double>(a, b, weight, out);
}

}  // namespace tav
