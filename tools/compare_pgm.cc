// tav_compare_pgm: compares a rendered mosaic with a reference image.
//
//   tav_compare_pgm RENDER.pgm REFERENCE.pgm [MASK.pgm [BORDER]]
//
// Prints the PSNR, the mean and the largest absolute difference over the
// pixels where MASK is non-zero (all pixels without a mask). BORDER (default
// 2) erodes the mask by that many pixels, leaving out the cameras' edges
// where the renderer and the reference sample different neighbours.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "Usage: tav_compare_pgm RENDER.pgm REFERENCE.pgm [MASK.pgm "
                 "[BORDER]]\n");
    return 2;
  }
  cv::Mat a = cv::imread(argv[1], cv::IMREAD_UNCHANGED);
  cv::Mat b = cv::imread(argv[2], cv::IMREAD_UNCHANGED);
  if (a.empty() || b.empty() || a.size() != b.size() || a.type() != b.type()) {
    std::fprintf(stderr,
                 "tav_compare_pgm: images missing or of different size/type\n");
    return 1;
  }
  cv::Mat mask(a.size(), CV_8UC1, cv::Scalar(255));
  if (argc > 3) {
    mask = cv::imread(argv[3], cv::IMREAD_GRAYSCALE);
    if (mask.size() != a.size()) {
      std::fprintf(stderr, "tav_compare_pgm: mask of different size\n");
      return 1;
    }
    int border = argc > 4 ? std::atoi(argv[4]) : 2;
    if (border > 0) cv::erode(mask, mask, cv::Mat(), cv::Point(-1, -1), border);
  }
  double sum_sq = 0, sum_abs = 0, max_abs = 0;
  long count = 0;
  for (int r = 0; r < a.rows; r++) {
    const uint8_t* pa = a.ptr<uint8_t>(r);
    const uint8_t* pb = b.ptr<uint8_t>(r);
    const uint8_t* pm = mask.ptr<uint8_t>(r);
    for (int c = 0; c < a.cols; c++) {
      if (!pm[c]) continue;
      double d = std::fabs(double(pa[c]) - pb[c]);
      sum_sq += d * d;
      sum_abs += d;
      if (d > max_abs) max_abs = d;
      count++;
    }
  }
  double mse = count ? sum_sq / count : 0;
  double psnr = mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : INFINITY;
  std::printf("pixels %ld  psnr %.2f dB  mean |diff| %.3f  max |diff| %.0f\n",
              count, psnr, count ? sum_abs / count : 0, max_abs);
  return 0;
}
