// Gray8Kernels: vector (AVX2 or AVX-512) row loops for the commonest warp of
// all, an 8-bit one-channel source painted into an 8-bit one-channel
// destination.
//
// Each kernel computes, for eight destination pixels at a time, exactly the
// source position the scalar loops compute (the same double operations in
// the same order, no fused multiply-add), samples the source bilinearly in
// the order of interp_bilinear.h and converts with convertSample's rule
// (clamp to 0..255, round to nearest with ties to even), so every written
// byte equals the scalar result. Pixels whose source position is outside
// the source (or not a number) are left alone, as in the scalar loops.
//
// Contract shared by all kernels: they handle columns c0, c0 + 8, ... in
// whole groups of eight up to c1 (inclusive) and return the first column
// they did not handle; the caller finishes the row from there with its
// scalar loop. A kernel may also stop early (near the source's last pixels,
// where an eight-pixel read would pass the image's end); the returned column
// says where. Only bytes of columns in [c0, returned column) are written;
// bytes of that range not written by a sample are rewritten unchanged, so a
// row must not be written concurrently by another thread.
//
// The loops are written once (imgwarp/gray8_row_loops.h) and compiled for
// each width the build supports; a build or processor without them has no
// kernels (isa() is kNone) and the warpers take their scalar loops.
//
// Stateless; safe from any thread on distinct destination rows. Use only
// when available() is true and the source passes usable() (otherwise every
// row function handles no column and returns c0).
#ifndef TAV_IMGWARP_GRAY8_KERNELS_H_
#define TAV_IMGWARP_GRAY8_KERNELS_H_

#include <cstddef>
#include <opencv2/core.hpp>

namespace tav {

class Gray8Kernels {
 public:
  // The fields of an 8-bit one-channel source image.
  struct Source {
    const unsigned char* data = nullptr;
    size_t step = 0;  // bytes per row
    int cols = 0;
    int rows = 0;
  };

  // Instruction sets the kernels come in, in increasing order.
  enum class Isa { kNone, kAvx2, kAvx512 };

  // The instruction set in use: the best the processor has among those the
  // build compiled (checked once), lowered by the environment variable
  // TAV_ISA (scalar, avx2 or avx512), or less after limitIsa.
  static Isa isa();

  // For tests of the narrower loops: uses at most `limit` from now on
  // (kNone turns the kernels off). Not to be called while kernels run.
  static void limitIsa(Isa limit);

  // True when isa() is not kNone.
  static bool available();

  // True when available() and `image` is a non-empty CV_8UC1 image whose
  // pixel offsets fit the kernels' 32-bit indices. Fills *source then.
  static bool usable(const cv::Mat& image, Source* source);

  // Generic warper, affine inverse m = (a0..a5): destination pixel (c, r)
  // shows world (c - ox, wy) with wy = r - oy; the source position is
  // (a0 wx + a1 wy + a2, a3 wx + a4 wy + a5). A non-null vrow receives 255
  // at every written column.
  static int affineRow(const Source& src, const double m[6], double wy,
                       double ox, int c0, int c1, unsigned char* drow,
                       unsigned char* vrow);

  // As affineRow for positions given point by point: pixel c of the row
  // shows the point (xs[c], ys[c]) of the affine map's input plane (a
  // world point already mapped by another stage), and its source position is
  // (a0 x + a1 y + a2, a3 x + a4 y + a5).
  static int affinePoints(const Source& src, const double m[6],
                          const double* xs, const double* ys, int c0, int c1,
                          unsigned char* drow, unsigned char* vrow);

  // As affineRow for a homography inverse h (row-major 3x3): the source
  // position is ((h0 wx + h1 wy + h2) / w, (h3 wx + h4 wy + h5) / w) with
  // w = h6 wx + h7 wy + h8.
  static int homographyRow(const Source& src, const double h[9], double wy,
                           double ox, int c0, int c1, unsigned char* drow,
                           unsigned char* vrow);

  // Triangle span, affine attributes: at column j, t = j - x, u = u0 + t su,
  // v = v0 + t sv, source position (cols u, rows v). `out` is the byte of
  // column c0 (column j goes to out[j - c0]), so that a span may land in an
  // image holding only part of the destination's columns. A non-null
  // `valid` (laid out as `out`) receives 255 at every written column.
  static int linearSpan(const Source& src, double x, double u0, double v0,
                        double su, double sv, int c0, int c1,
                        unsigned char* out, unsigned char* valid = nullptr);

  // Triangle span, perspective attributes: U = u0 + t su, V = v0 + t sv,
  // W = w0 + t sw, source position (cols (U / W), rows (V / W)).
  static int perspectiveSpan(const Source& src, double x, double u0, double v0,
                             double w0, double su, double sv, double sw, int c0,
                             int c1, unsigned char* out,
                             unsigned char* valid = nullptr);
};

}  // namespace tav

#endif  // TAV_IMGWARP_GRAY8_KERNELS_H_
