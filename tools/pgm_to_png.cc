// tav_pgm_to_png: writes a PNG copy of a mosaic for viewing.
//
//   tav_pgm_to_png IN.pgm OUT.png [SCALE]
//
// SCALE (default 1) shrinks the copy by area averaging, e.g. 0.25.
#include <cstdio>
#include <cstdlib>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "Usage: tav_pgm_to_png IN.pgm OUT.png [SCALE]\n");
    return 2;
  }
  cv::Mat image = cv::imread(argv[1], cv::IMREAD_UNCHANGED);
  if (image.empty()) {
    std::fprintf(stderr, "tav_pgm_to_png: cannot read %s\n", argv[1]);
    return 1;
  }
  double scale = argc > 3 ? std::atof(argv[3]) : 1.0;
  if (!(scale > 0 && scale <= 1)) {
    std::fprintf(stderr, "tav_pgm_to_png: SCALE must lie in (0, 1]\n");
    return 2;
  }
  if (scale < 1)
    cv::resize(image, image, cv::Size(), scale, scale, cv::INTER_AREA);
  if (!cv::imwrite(argv[2], image)) {
    std::fprintf(stderr, "tav_pgm_to_png: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
