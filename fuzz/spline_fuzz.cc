// Fuzz target: the multi-resolution spline on arbitrary sizes, level counts,
// pixel types and contents.
//
// Width and height run from 1 to 80 (one side sometimes 1 or 2, where the
// pyramid has least room), the level count over 0..40 and the automatic
// count, the depth over every supported one, the channel count over 1..4 and
// the mask depth over 8U, 16U, 32F and 64F; pixels come from the input.
// Sometimes the second image or the mask gets another size, depth or channel
// count, which must give the documented message and an empty result. Checks:
// a result has the first image's size and type, and under a mask of full
// weight everywhere, on a size that needs no padding, it equals the first
// image (within 1 for 8 and 16-bit depths, 1e-3 relative for the others).
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <opencv2/core.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "blend/multi_res_spline.h"
#include "fuzz/fuzz_env.h"

namespace tav {
namespace fuzz {
namespace {

constexpr int kMaxSide = 80;
const int kDepths[] = {CV_8U, CV_8S, CV_16U, CV_16S, CV_32S, CV_32F, CV_64F};
const int kMaskDepths[] = {CV_8U, CV_16U, CV_32F, CV_64F};

// Fills the image from the input; floating images get values in a range a
// camera could give (no NaN or infinity).
void fill(FuzzedDataProvider& input, cv::Mat& image) {
  const size_t bytes = image.total() * image.elemSize();
  const int depth = image.depth();
  if (depth == CV_32F || depth == CV_64F) {
    const size_t n = image.total() * image.channels();
    for (size_t i = 0; i < n; i++) {
      const double v = input.ConsumeFloatingPointInRange(-1e6, 1e6);
      if (depth == CV_32F)
        reinterpret_cast<float*>(image.data)[i] = static_cast<float>(v);
      else
        reinterpret_cast<double*>(image.data)[i] = v;
    }
    return;
  }
  std::vector<uint8_t> source = input.ConsumeBytes<uint8_t>(bytes);
  source.resize(bytes, 0);
  std::memcpy(image.data, source.data(), bytes);
}

double fullWeight(int depth) {
  return depth == CV_8U ? 255.0 : depth == CV_16U ? 65535.0 : 1.0;
}

void run(FuzzedDataProvider& input) {
  int width = input.ConsumeIntegralInRange<int>(1, kMaxSide);
  int height = input.ConsumeIntegralInRange<int>(1, kMaxSide);
  unsigned levels = input.ConsumeBool()
                        ? MultiResSpline::kAutoLevels
                        : input.ConsumeIntegralInRange<unsigned>(0, 40);
  const int depth = input.PickValueInArray(kDepths);
  const int channels = input.ConsumeIntegralInRange<int>(1, 4);
  const int maskDepth = input.PickValueInArray(kMaskDepths);
  const bool fullMask = input.ConsumeBool();
  const uint8_t mismatch = input.ConsumeIntegralInRange<uint8_t>(0, 15);

  cv::Mat first(height, width, CV_MAKETYPE(depth, channels));
  cv::Mat second = first.clone();
  cv::Mat mask(height, width, CV_MAKETYPE(maskDepth, 1));
  // Mismatches: 1 size, 2 depth, 3 mask channels, 4 channel count.
  if (mismatch == 1) second.create(height + 1, width, second.type());
  if (mismatch == 2)
    second.create(height, width,
                  CV_MAKETYPE(depth == CV_8U ? CV_16U : CV_8U, channels));
  if (mismatch == 3) mask.create(height, width, CV_MAKETYPE(maskDepth, 2));
  if (mismatch == 4)
    second.create(height, width, CV_MAKETYPE(depth, channels % 4 + 1));
  fill(input, first);
  fill(input, second);
  if (fullMask) {
    mask.setTo(cv::Scalar::all(fullWeight(maskDepth)));
  } else {
    fill(input, mask);
    if (maskDepth == CV_32F || maskDepth == CV_64F) {
      // Weights between 0 and 1, as a seam mask holds.
      cv::Mat unit;
      cv::absdiff(mask, cv::Scalar::all(0), unit);
      cv::min(unit / 1e6, 1.0, mask);
    }
  }

  MultiResSpline_Impl spline;
  spline.splineSize(first.size(), levels);
  const cv::Mat result = spline.splineImages(first, second, mask, levels);
  if (mismatch >= 1 && mismatch <= 4) {
    if (!result.empty()) std::abort();
    return;
  }
  if (result.size() != first.size() || result.type() != first.type())
    std::abort();
  // Under a full mask the zero padding beyond the right and bottom borders
  // still weighs in at the coarse levels, so the first image comes back
  // only when no padding is needed (splineSize takes the exponent modulo 32,
  // so it speaks for the padding only up to 32 levels).
  if (fullMask && levels <= 32 &&
      spline.splineSize(first.size(), levels) == first.size()) {
    cv::Mat a, b;
    first.convertTo(a, CV_64F);
    result.convertTo(b, CV_64F);
    const double diff = cv::norm(a, b, cv::NORM_INF);
    const double scale = cv::norm(a, cv::NORM_INF);
    // 32-bit integers are blended in float: relative precision as for floats.
    const bool floating = depth == CV_32S || depth == CV_32F || depth == CV_64F;
    if (floating ? diff > 1e-3 * (scale + 1.0) : diff > 1.0) {
      std::fprintf(stderr,
                   "full mask does not return the first image: %dx%d depth %d "
                   "channels %d mask depth %d levels %u: max difference %g\n",
                   width, height, depth, channels, maskDepth, levels, diff);
      std::abort();
    }
  }
}

}  // namespace
}  // namespace fuzz
}  // namespace tav

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tav::fuzz::installFuzzEnv();
  FuzzedDataProvider input(data, size);
  tav::fuzz::run(input);
  return 0;
}
