// Shared machinery of the image warpers: argument checks, the visited window,
// and the per-pixel inverse-mapping loop of the generic and masked forms.
//
// The loop (warpPixels) visits the window's destination pixels in tiles of
// 64 rows (rows outer and columns inner within a tile), maps
// each through a Mapper to a source position and
// writes the bilinear source sample there, optionally after a mask test and
// followed by a validity mark. It is a template over the pixel type, the
// channel counts (fixed for the common one-channel case) and the mapper, and
// is entered once per call through dispatchWarp, which switches on the depth;
// nothing inside the pixel loop allocates, locks or calls virtually except
// what the mapper does. Bands of tile rows are split across OpenMP threads;
// every pixel depends only on itself, so the output depends neither on the
// split nor on the tiling. Tiles keep the source a turned camera reads in
// cache and TLB: a destination row of a camera turned a quarter walks down a
// source column, one source row (and page) per pixel; a tile is as wide as
// reads about 128 source rows (tileWidth), and the rows its first
// destination row reads serve all of its rows. A camera that is not turned
// gets tiles as wide as its window: the row loop as it was.
// A mapper may also offer a vector row loop for 8-bit grey images (see
// HasRowKernel); the plain and validity forms then run it first and finish
// each row with the scalar loop.
#ifndef TAV_IMGWARP_WARPER_COMMON_H_
#define TAV_IMGWARP_WARPER_COMMON_H_

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <opencv2/core.hpp>
#include <string>
#include <type_traits>
#include <utility>

#include "imgwarp/gray8_kernels.h"
#include "imgwarp/interp_bilinear.h"
#include "imgwarp/sample_convert.h"
#include "sys/page_rows.h"

namespace tav {

// Throws std::runtime_error(where + "(): " + text), the form of every image
// warper failure: unlike raise(where, text) of sys/report.h, without the
// leading "***", which the program adds when it prints the error as its own
// (reportError).
[[noreturn]] void raiseWarpError(const char* where, const char* text);

// Throws std::runtime_error(where + "(): Unsupported image depth!") unless the
// source depth is 8U, 16U, 32F or 64F; then checks the other images (see
// image_warper.h) and throws for a mismatch. mask and validity may be null
// when the form has none. Nothing is modified.
void checkWarpArguments(const char* where, const cv::Mat& src,
                        const cv::Mat* mask, const cv::Mat& dst,
                        const cv::Mat* validity);

// Destination pixels a window visits: columns c0..c1 and rows r0..r1, both
// inclusive, clipped to the destination; empty when an end lies before its
// start.
struct VisitRange {
  int c0 = 0, c1 = -1, r0 = 0, r1 = -1;
  bool empty() const { return c1 < c0 || r1 < r0; }
};

// The window shifted by offset (world -> destination pixel), one column and
// one row beyond its width and height, clipped to dst.
VisitRange visitRange(const cv::Size& dst, const cv::Point& offset,
                      const cv::Rect& window);
inline VisitRange visitRange(const cv::Mat& dst, const cv::Point& offset,
                             const cv::Rect& window) {
  if (dst.empty()) return VisitRange();
  return visitRange(dst.size(), offset, window);
}

enum class WarpMode { kPlain, kValidity, kMasked };

// Whether Mapper has int rowKernel(const Gray8Kernels::Source&, double wy,
// double ox, int c0, int c1, unsigned char* drow, unsigned char* vrow) const,
// a Gray8Kernels row loop giving the scalar loop's bytes (contract in
// imgwarp/gray8_kernels.h).
template <typename Mapper, typename = void>
struct HasRowKernel : std::false_type {};
template <typename Mapper>
struct HasRowKernel<
    Mapper, std::void_t<decltype(std::declval<const Mapper&>().rowKernel(
                std::declval<const Gray8Kernels::Source&>(), 0.0, 0.0, 0, 0,
                nullptr, nullptr))>> : std::true_type {};

// The width of warpPixels' tiles: about kTileSourceRows source rows read
// along one tile row, as the mapper's source step per destination column at
// the window's centre says, rounded down to a multiple of 8; the whole
// window when rows stay near one source row (a camera that is not turned),
// at least 64 columns.
template <typename Mapper>
int tileWidth(const Mapper& map, const VisitRange& range, double ox,
              double oy) {
  constexpr double kTileSourceRows = 128;
  const int width = range.c1 - range.c0 + 1;
  const int c = range.c0 + (range.c1 - range.c0) / 2;
  const int r = range.r0 + (range.r1 - range.r0) / 2;
  const double wy = static_cast<double>(r) - oy;
  double sx0, sy0, sx1, sy1;
  if (!map(sx0, sy0, static_cast<double>(c) - ox, wy, c, r) ||
      !map(sx1, sy1, static_cast<double>(c + 1) - ox, wy, c + 1, r)) {
    return width;
  }
  const double rowsPerColumn = std::fabs(sy1 - sy0);
  if (!(rowsPerColumn * width > kTileSourceRows)) return width;
  // A whole number of the row loops' eight-pixel groups, so that only the
  // window's last tile leaves a row tail to the scalar loop.
  const int columns = static_cast<int>(kTileSourceRows / rowsPerColumn);
  return std::max(64, columns / 8 * 8);
}

// Mapper: bool operator()(double& sx, double& sy, double wx, double wy,
// int c, int r) const maps the world point (wx, wy) shown by destination
// pixel (c, r) to the source position (sx, sy); false skips the pixel.
template <typename P, int kSrcCn, int kDstCn, WarpMode kMode, typename Mapper>
void warpPixels(const cv::Mat& src, const cv::Mat* mask, const Mapper& map,
                cv::Mat& dst, cv::Mat* validity, const cv::Point& offset,
                const VisitRange& range) {
  const unsigned char* sdata = src.data;
  const size_t sstep = src.step[0];
  const int scols = src.cols, srows = src.rows, scn = src.channels();
  const int dcn = kDstCn > 0 ? kDstCn : dst.channels();
  const double ox = offset.x, oy = offset.y;
  const long long pixels = static_cast<long long>(range.c1 - range.c0 + 1) *
                           (range.r1 - range.r0 + 1);
  const bool parallel = pixels >= 16384 && !omp_in_parallel();
  constexpr bool kVector =
      std::is_same<P, unsigned char>::value && kSrcCn == 1 && kDstCn == 1 &&
      kMode != WarpMode::kMasked && HasRowKernel<Mapper>::value;
  Gray8Kernels::Source gray;
  const bool vector = kVector && Gray8Kernels::usable(src, &gray);
  const int kTileRows = 64;
  const int tileCols = tileWidth(map, range, ox, oy);
  const int bands = (range.r1 - range.r0) / kTileRows + 1;
  // Bands go to whichever thread is free, about a huge page of destination
  // rows at a time: the work per band varies with the camera's footprint
  // and with the fresh pages a band touches first, and fixed halves left
  // one thread waiting for the other.
  const int chunk = std::max(1, hugePageRows(dst) / kTileRows);
#pragma omp parallel for schedule(dynamic, chunk) if (parallel)
  for (int b = 0; b < bands; ++b) {
    const int rBand = range.r0 + b * kTileRows;
    const int rEnd = std::min(range.r1, rBand + kTileRows - 1);
    for (int tile = range.c0; tile <= range.c1; tile += tileCols) {
      const int tileEnd = std::min(range.c1, tile + tileCols - 1);
      for (int r = rBand; r <= rEnd; ++r) {
        // Row-local copies: stores through an 8-bit row pointer may alias any
        // memory, so values read through pointers or shared between threads
        // would be reloaded after every pixel.
        const Mapper m = map;
        const unsigned char* sd = sdata;
        const size_t ss = sstep;
        const int sc = scols, sr = srows, sn = scn, dn = dcn;
        const int c0 = tile, c1 = tileEnd;
        P* drow = dst.ptr<P>(r);
        unsigned char* vrow = kMode == WarpMode::kValidity
                                  ? validity->ptr<unsigned char>(r)
                                  : nullptr;
        const unsigned char* mdata = nullptr;
        size_t mstep = 0;
        int mcols = 0, mrows = 0, mcn = 0;
        if (kMode == WarpMode::kMasked) {
          mdata = mask->data;
          mstep = mask->step[0];
          mcols = mask->cols;
          mrows = mask->rows;
          mcn = mask->channels();
        }
        const double wy = static_cast<double>(r) - oy;  // destination -> world
        int cStart = c0;
        if constexpr (kVector) {
          if (vector) {
            cStart = m.rowKernel(gray, wy, ox, c0, c1,
                                 reinterpret_cast<unsigned char*>(drow), vrow);
          }
        }
        for (int c = cStart; c <= c1; ++c) {
          const double wx = static_cast<double>(c) - ox;
          double sx, sy;
          if (!m(sx, sy, wx, wy, c, r)) continue;
          if (kMode == WarpMode::kMasked) {
            double mv[4] = {0.0, 0.0, 0.0, 0.0};
            if (!interpBilinearRaw<unsigned char>(mdata, mstep, mcols, mrows,
                                                  mcn, mv, sx, sy)) {
              continue;
            }
            if (convertSample<unsigned char>(mv[0]) < 128) continue;
          }
          double s[4] = {0.0, 0.0, 0.0, 0.0};
          if (!interpBilinearRaw<P, kSrcCn>(sd, ss, sc, sr, sn, s, sx, sy)) {
            continue;
          }
          P* p = drow + static_cast<ptrdiff_t>(c) * dn;
          for (int k = 0; k < dn; ++k) p[k] = convertSample<P>(s[k]);
          if (kMode == WarpMode::kValidity) vrow[c] = 255;
        }
      }
    }
  }
}

// warpPixels for the source's depth (checked before) and channel counts.
template <WarpMode kMode, typename Mapper>
void dispatchWarp(const cv::Mat& src, const cv::Mat* mask, const Mapper& map,
                  cv::Mat& dst, cv::Mat* validity, const cv::Point& offset,
                  const VisitRange& range) {
  if (range.empty()) return;
  const bool mono = src.channels() == 1 && dst.channels() == 1;
  switch (src.depth()) {
#define TAV_WARP_DEPTH_CASE(depth, type)                                   \
  case depth:                                                              \
    if (mono) {                                                            \
      warpPixels<type, 1, 1, kMode>(src, mask, map, dst, validity, offset, \
                                    range);                                \
    } else {                                                               \
      warpPixels<type, 0, 0, kMode>(src, mask, map, dst, validity, offset, \
                                    range);                                \
    }                                                                      \
    break;
    TAV_WARP_DEPTH_CASE(CV_8U, unsigned char)
    TAV_WARP_DEPTH_CASE(CV_16U, unsigned short)
    TAV_WARP_DEPTH_CASE(CV_32F, float)
    TAV_WARP_DEPTH_CASE(CV_64F, double)
#undef TAV_WARP_DEPTH_CASE
    default:
      break;
  }
}

}  // namespace tav

#endif  // TAV_IMGWARP_WARPER_COMMON_H_
