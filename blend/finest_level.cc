// Fused passes over the spline's finest level.
//
// A RowReader hands out row y of a level-0 input in the working type: the
// image's own row when it already is the working type and as wide as the
// padded grid, otherwise the row converted into a per-thread buffer whose
// tail (the right padding) stays zero; rows below the image are a shared
// zero row. Conversion is a plain cast for scale 1 (what convertTo does
// then) and a table filled by convertTo itself for scaled 8- and 16-bit
// masks, so values match a whole-image convertTo exactly.
//
// reduceFinest runs the horizontal REDUCE on the even rows as they are read
// and the usual vertical pass on the half-size result. collapseFinest walks
// the output rows of each chunk once: the three level-1 images are expanded
// horizontally into a three-row ring per image (rows m-1, m, m+1 of output
// row 2m or 2m+1), and each pixel is subtracted, mixed, added and rounded in
// the order of the unfused steps.
#include "blend/finest_level.h"

#include <omp.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstdint>
#include <cstring>
#include <vector>

#include "blend/filter_kernels.h"
#include "sys/report.h"

namespace tav {

namespace {

using kernels::ExpandWeights;
using kernels::mirror;

template <typename S, typename T>
void castRow(const uchar* src, T* dst, int count, const T*) {
  const S* s = reinterpret_cast<const S*>(src);
  for (int i = 0; i < count; ++i) dst[i] = static_cast<T>(s[i]);
}

template <typename S, typename T>
void lookUpRow(const uchar* src, T* dst, int count, const T* table) {
  const S* s = reinterpret_cast<const S*>(src);
  int i = 0;
  if constexpr (sizeof(S) == 1) {
    // A mask is long runs of 0 and of full weight: sixteen equal values
    // take one look-up.
    for (; i + 16 <= count; i += 16) {
      uint64_t a, b;
      std::memcpy(&a, s + i, 8);
      std::memcpy(&b, s + i + 8, 8);
      if (a == b && a == s[i] * uint64_t{0x0101010101010101}) {
        const T value = table[s[i]];
        for (int j = 0; j < 16; ++j) dst[i + j] = value;
      } else {
        for (int j = 0; j < 16; ++j) dst[i + j] = table[s[i + j]];
      }
    }
  }
  for (; i < count; ++i) dst[i] = table[s[i]];
}

template <typename T, typename D>
void storeRow(const T* src, uchar* dst, int count) {
  D* d = reinterpret_cast<D*>(dst);
  for (int i = 0; i < count; ++i) d[i] = cv::saturate_cast<D>(src[i]);
}

#if defined(__SSE2__)
// Float to 8 bits sixteen values at a time. saturate_cast<uchar>(float) is
// cvRound (_mm_cvtss_si32: the current rounding mode, to nearest even, and
// 0x80000000 for NaN and out-of-range values) followed by a clamp to
// [0, 255]; _mm_cvtps_epi32 converts each lane the same way, and the two
// saturating packs clamp alike (0x80000000 stays negative, so it gives 0).
template <>
void storeRow<float, uchar>(const float* src, uchar* dst, int count) {
  int i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m128i a = _mm_cvtps_epi32(_mm_loadu_ps(src + i));
    const __m128i b = _mm_cvtps_epi32(_mm_loadu_ps(src + i + 4));
    const __m128i c = _mm_cvtps_epi32(_mm_loadu_ps(src + i + 8));
    const __m128i d = _mm_cvtps_epi32(_mm_loadu_ps(src + i + 12));
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(dst + i),
        _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d)));
  }
  for (; i < count; ++i) dst[i] = cv::saturate_cast<uchar>(src[i]);
}
#endif

template <typename T>
class RowReader {
 public:
  RowReader(const FinestInput& input, int paddedWidth)
      : image_(*input.image),
        values_(paddedWidth * image_.channels()),
        zeros_(values_, static_cast<T>(0)) {
    const int depth = image_.depth();
    const int working = cv::DataType<T>::depth;
    direct_ =
        depth == working && input.scale == 1 && image_.cols == paddedWidth;
    if (input.scale != 1) {
      if (depth != CV_8U && depth != CV_16U)
        preconditionFailed("RowReader", "scale needs an 8/16-bit input");
      // The table holds convertTo's own result for every input value.
      const int count = depth == CV_8U ? 256 : 65536;
      cv::Mat all(1, count, depth == CV_8U ? CV_8U : CV_16U);
      for (int v = 0; v < count; ++v) {
        if (depth == CV_8U)
          all.at<uchar>(0, v) = static_cast<uchar>(v);
        else
          all.at<ushort>(0, v) = static_cast<ushort>(v);
      }
      cv::Mat converted;
      all.convertTo(converted, working, input.scale);
      table_.assign(converted.ptr<T>(0), converted.ptr<T>(0) + count);
      convert_ = depth == CV_8U ? lookUpRow<uchar, T> : lookUpRow<ushort, T>;
      return;
    }
    switch (depth) {
      case CV_8U:
        convert_ = castRow<uchar, T>;
        break;
      case CV_8S:
        convert_ = castRow<schar, T>;
        break;
      case CV_16U:
        convert_ = castRow<ushort, T>;
        break;
      case CV_16S:
        convert_ = castRow<short, T>;
        break;
      case CV_32S:
        convert_ = castRow<int, T>;
        break;
      case CV_32F:
        convert_ = castRow<float, T>;
        break;
      case CV_64F:
        convert_ = castRow<double, T>;
        break;
      default:
        preconditionFailed("RowReader", "unsupported depth");
    }
  }

  // Values per padded row.
  int values() const { return values_; }

  // Row y of the padded grid. `buffer` holds values() values whose part
  // past the image is zero; it is used when the row needs converting.
  const T* row(int y, T* buffer) const {
    if (y >= image_.rows) return zeros_.data();
    if (direct_) return image_.ptr<T>(y);
    convert_(image_.ptr(y), buffer, image_.cols * image_.channels(),
             table_.data());
    return buffer;
  }

 private:
  using Convert = void (*)(const uchar*, T*, int, const T*);

  const cv::Mat& image_;
  const int values_;
  const std::vector<T> zeros_;
  std::vector<T> table_;
  bool direct_ = false;
  Convert convert_ = nullptr;
};

template <typename T>
void reduceFinestTyped(const FinestInput& input, cv::Size padded, cv::Mat& dst,
                       cv::Mat& scratch) {
  const int cn = input.image->channels();
  const int type = CV_MAKETYPE(cv::DataType<T>::depth, cn);
  const int rows = padded.height / 2, cols = padded.width / 2;
  dst.create(rows, cols, type);
  cv::Mat tmp = kernels::scratchView(scratch, rows, cols, type);
  const RowReader<T> reader(input, padded.width);
  std::vector<T> buffers(
      static_cast<size_t>(omp_get_max_threads()) * reader.values(), 0);
  kernels::withChannels(cn, [&](auto channels) {
    constexpr int kCn = decltype(channels)::value;
    kernels::forBlocks(rows, tmp.total() * cn, [&](int begin, int end, int t) {
      T* buffer = buffers.data() + static_cast<size_t>(t) * reader.values();
      for (int r = begin; r < end; ++r)
        kernels::reduceRow<T, kCn>(reader.row(2 * r, buffer), tmp.ptr<T>(r),
                                   cols, cn);
    });
    kernels::reduceVertical<T, kCn>(tmp, dst, cn);
  });
}

// Which vertical EXPAND rule an output row takes.
enum RowKind { kOddRow, kEvenRow, kFirstRow };

// One output row: e[i] = EXPAND of level-1 image i at this row, from its
// horizontally expanded rows before/at/after.
template <typename T, int kCn, RowKind kKind>
void collapseRow(const T* pa, const T* pb, const T* pw, const T* const* before,
                 const T* const* at, const T* const* after, T* out, int width,
                 int channels) {
  const int cn = kCn > 0 ? kCn : channels;
  const ExpandWeights<T> ew;
  auto expanded = [&](int image, int i) -> T {
    if constexpr (kKind == kOddRow) {
      return ew.between(at[image][i], after[image][i]);
    } else if constexpr (kKind == kEvenRow) {
      return ew.even(before[image][i], at[image][i], after[image][i]);
    } else {
      return ew.even(mirror(at[image][i], after[image][i]), at[image][i],
                     after[image][i]);
    }
  };
  // Each output value depends only on inputs of its own index (`out` may
  // be pb or pw itself, see collapseFinest), so the loop carries no
  // dependence and may run in vector lanes: the same operations on the same
  // values, hence the same results.
#pragma GCC ivdep
  for (int p = 0; p < width; ++p) {
    const T weight = pw[p];
    const T rest = static_cast<T>(1) - weight;
    for (int c = 0; c < cn; ++c) {
      const int i = p * cn + c;
      const T la = pa[i] - expanded(0, i);
      const T lb = pb[i] - expanded(1, i);
      const T mixed = weight * la + rest * lb;
      out[i] = mixed + expanded(2, i);
    }
  }
}

template <typename T>
void collapseFinestTyped(const FinestInput& first, const FinestInput& second,
                         const FinestInput& mask, const cv::Mat& gaussA1,
                         const cv::Mat& gaussB1, const cv::Mat& mixed1,
                         cv::Mat& out) {
  const cv::Mat& a = *first.image;
  const int width = a.cols, height = a.rows, cn = a.channels();
  const int working = CV_MAKETYPE(cv::DataType<T>::depth, cn);
  const int paddedWidth = 2 * gaussA1.cols;
  const int levelRows = gaussA1.rows;
  out.create(height, width, a.type());

  const RowReader<T> readA(first, paddedWidth), readB(second, paddedWidth),
      readW(mask, paddedWidth);
  const cv::Mat* level1[3] = {&gaussA1, &gaussB1, &mixed1};
  const size_t rowValues = static_cast<size_t>(paddedWidth) * cn;
  const bool direct = a.type() == working;
  void (*store)(const T*, uchar*, int) = nullptr;
  switch (a.depth()) {
    case CV_8U:
      store = storeRow<T, uchar>;
      break;
    case CV_8S:
      store = storeRow<T, schar>;
      break;
    case CV_16U:
      store = storeRow<T, ushort>;
      break;
    case CV_16S:
      store = storeRow<T, short>;
      break;
    case CV_32S:
      store = storeRow<T, int>;
      break;
    case CV_32F:
      store = storeRow<T, float>;
      break;
    default:
      store = storeRow<T, double>;
      break;
  }

  // Per thread: rows of A, B and W, a three-row ring per level-1 image, one
  // output row.
  const size_t perThread = 2 * rowValues + paddedWidth + 9 * rowValues +
                           static_cast<size_t>(width) * cn;
  std::vector<T> buffers(static_cast<size_t>(omp_get_max_threads()) * perThread,
                         0);

  kernels::withChannels(cn, [&](auto channels) {
    constexpr int kCn = decltype(channels)::value;
    kernels::forBlocks(
        height, static_cast<size_t>(height) * width * cn,
        [&](int begin, int end, int t) {
          T* bufA = buffers.data() + static_cast<size_t>(t) * perThread;
          T* bufB = bufA + rowValues;
          T* bufW = bufB + rowValues;
          T* ring = bufW + paddedWidth;
          T* rowOut = ring + 9 * rowValues;
          int cached[3][3] = {{-1, -1, -1}, {-1, -1, -1}, {-1, -1, -1}};
          // Level-1 row q of image i, expanded horizontally.
          auto expandedRow = [&](int i, int q) -> const T* {
            T* slot = ring + (i * 3 + q % 3) * rowValues;
            if (cached[i][q % 3] != q) {
              kernels::expandRow<T, kCn>(level1[i]->template ptr<T>(q), slot,
                                         level1[i]->cols, cn);
              cached[i][q % 3] = q;
            }
            return slot;
          };
          for (int y = begin; y < end; ++y) {
            const int m = y / 2;
            const T* before[3] = {nullptr, nullptr, nullptr};
            const T* at[3];
            const T* after[3];
            for (int i = 0; i < 3; ++i) {
              if (y % 2 == 0 && m > 0) before[i] = expandedRow(i, m - 1);
              at[i] = expandedRow(i, m);
              after[i] = expandedRow(i, std::min(m + 1, levelRows - 1));
            }
            const T* pa = readA.row(y, bufA);
            const T* pb = readB.row(y, bufB);
            const T* pw = readW.row(y, bufW);
            T* o = direct ? out.ptr<T>(y) : rowOut;
            if (y % 2 == 1)
              collapseRow<T, kCn, kOddRow>(pa, pb, pw, before, at, after, o,
                                           width, cn);
            else if (m > 0)
              collapseRow<T, kCn, kEvenRow>(pa, pb, pw, before, at, after, o,
                                            width, cn);
            else
              collapseRow<T, kCn, kFirstRow>(pa, pb, pw, before, at, after, o,
                                             width, cn);
            if (!direct) store(rowOut, out.ptr(y), width * cn);
          }
        });
  });
}

}  // namespace

void reduceFinest(const FinestInput& input, int depth, cv::Size padded,
                  cv::Mat& dst, cv::Mat& scratch) {
  if (padded.width % 2 != 0 || padded.height % 2 != 0 ||
      padded.width / 2 < kMinReducedSize ||
      padded.height / 2 < kMinReducedSize || input.image->cols > padded.width ||
      input.image->rows > padded.height)
    preconditionFailed("reduceFinest", "bad padded size");
  if (depth == CV_32F)
    reduceFinestTyped<float>(input, padded, dst, scratch);
  else
    reduceFinestTyped<double>(input, padded, dst, scratch);
}

void collapseFinest(const FinestInput& first, const FinestInput& second,
                    const FinestInput& mask, const cv::Mat& gaussA1,
                    const cv::Mat& gaussB1, const cv::Mat& mixed1,
                    cv::Mat& out) {
  const cv::Mat& a = *first.image;
  if (gaussB1.type() != gaussA1.type() || mixed1.type() != gaussA1.type() ||
      gaussB1.size() != gaussA1.size() || mixed1.size() != gaussA1.size() ||
      gaussA1.channels() != a.channels() || a.cols > 2 * gaussA1.cols ||
      a.rows > 2 * gaussA1.rows)
    preconditionFailed("collapseFinest", "mismatched levels");
  if (gaussA1.depth() == CV_32F)
    collapseFinestTyped<float>(first, second, mask, gaussA1, gaussB1, mixed1,
                               out);
  else
    collapseFinestTyped<double>(first, second, mask, gaussA1, gaussB1, mixed1,
                                out);
}

}  // namespace tav
