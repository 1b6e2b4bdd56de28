#include "pose/rotate_image.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <string>
#include <utility>

#include "sys/report.h"

namespace tav {

namespace {

bool isSupported(const cv::Mat& image) {
  switch (image.depth()) {
    case CV_8U:
    case CV_16U:
    case CV_16S:
    case CV_32S:
    case CV_32F:
    case CV_64F:
      break;
    default:
      return false;
  }
  return image.channels() == 1 || image.channels() == 3;
}

// A quarter turn is a transpose followed by a mirror; cv::rotate does both in
// one cache-friendly pass and moves whole pixels.
cv::Mat quarterTurn(const cv::Mat& image, int rotateCode, const char* where) {
  if (!isSupported(image)) {
    raise(where, "Unsupported image type!");
  }
  cv::Mat result;
  if (image.empty()) return cv::Mat(0, 0, image.type());
  cv::rotate(image, result, rotateCode);
  return result;
}

#if defined(__SSE2__)
// The sixteen bytes of `v` in reverse order: dwords reversed, then the words
// in each dword, then the bytes in each word.
inline __m128i reversed16(__m128i v) {
  v = _mm_shuffle_epi32(v, 0x1B);
  v = _mm_shufflelo_epi16(v, 0xB1);
  v = _mm_shufflehi_epi16(v, 0xB1);
  return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
}
#endif

// Rows a and b of `count` pixels of `bytes` bytes each, exchanged and each
// mirrored: a's pixel k and b's pixel count - 1 - k trade places. With
// a == b the row is mirrored in place.
void swapMirrored(uchar* a, uchar* b, int count, size_t bytes) {
  int i = 0, j = count;  // a's pixels [0, i) and b's [j, count) are done
  const int stop = a == b ? count / 2 : count;
  if (bytes == 1) {
#if defined(__SSE2__)
    // Blocks a[i, i + 16) and b[j - 16, j), j = count - i: of disjoint
    // rows, or of one row's halves.
    for (; i + 16 <= stop; i += 16, j -= 16) {
      const __m128i front = _mm_loadu_si128(reinterpret_cast<__m128i*>(a + i));
      const __m128i back =
          _mm_loadu_si128(reinterpret_cast<__m128i*>(b + j - 16));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(a + i), reversed16(back));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(b + j - 16),
                       reversed16(front));
    }
#endif
    for (; i < stop; ++i) std::swap(a[i], b[--j]);
    return;
  }
  for (; i < stop; ++i) {
    --j;
    uchar* p = a + static_cast<size_t>(i) * bytes;
    std::swap_ranges(p, p + bytes, b + static_cast<size_t>(j) * bytes);
  }
}

}  // namespace

int flipInPlaceRows(const cv::Mat& image, int flipCode) {
  return flipCode > 0 ? image.rows : (image.rows + 1) / 2;
}

void flipInPlace(cv::Mat& image, int flipCode, int begin, int end) {
  const int cols = image.cols;
  const size_t bytes = image.elemSize();
  const size_t rowBytes = static_cast<size_t>(cols) * bytes;
  for (int r = begin; r < end; ++r) {
    uchar* row = image.ptr(r);
    if (flipCode > 0) {
      swapMirrored(row, row, cols, bytes);
      continue;
    }
    uchar* mirror = image.ptr(image.rows - 1 - r);
    if (flipCode < 0)
      swapMirrored(row, mirror, cols, bytes);
    else if (mirror != row)
      std::swap_ranges(row, row + rowBytes, mirror);
  }
}

cv::Mat rotateImageCW(const cv::Mat& image) {
  return quarterTurn(image, cv::ROTATE_90_CLOCKWISE, "tav::rotateImageCW");
}

cv::Mat rotateImageCCW(const cv::Mat& image) {
  return quarterTurn(image, cv::ROTATE_90_COUNTERCLOCKWISE,
                     "tav::rotateImageCCW");
}

}  // namespace tav
