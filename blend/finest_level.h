// The spline's finest pyramid level, computed without full-size working
// copies. Internal to blend/.
//
// Level 0 of the spline is the inputs themselves, zero-padded to the padded
// size and converted to the working depth (CV_32F or CV_64F). These two
// passes read the inputs row by row in their own type instead, converting
// each row as cv::Mat::convertTo would (scale 1 for images; 1/255, 1/65535
// or 1 for the mask) and treating everything beyond the input as 0, so the
// level-0 Laplacians and the padded copies are never stored. The values are
// those of the unfused steps, bit for bit.
//
// The collapse step serves the levels above too: a stored level of the
// working type, read with scale 1, is its own row, so collapseFinest with
// G(k) of A and B, W(k), G(k+1) of A and B and the collapsed LS(k+1) gives
// the collapsed LS(k).
//
// Coordinates: level-0 pixels of the padded grid; the inputs cover its
// top-left w x h corner.
#ifndef TAV_BLEND_FINEST_LEVEL_H_
#define TAV_BLEND_FINEST_LEVEL_H_

#include <opencv2/core.hpp>

namespace tav {

// A level-0 input: an image of any depth the spline accepts, the scale its
// values are converted with, and the padded size it is read at.
struct FinestInput {
  const cv::Mat* image = nullptr;
  double scale = 1;
};

// dst (created as (padded / 2), working depth, input's channel count) =
// REDUCE of the zero-padded, converted input. `scratch` as for
// pyramidReduce. padded must be even on both sides with halves of at least
// kMinReducedSize.
void reduceFinest(const FinestInput& input, int depth, cv::Size padded,
                  cv::Mat& dst, cv::Mat& scratch);

// The last collapse step, fused: for every pixel p of the w x h input area
// and channel ch,
//   LA = A(p) - EXPAND(gaussA1)(p),  LB = B(p) - EXPAND(gaussB1)(p),
//   LS = W(p) LA + (1 - W(p)) LB,    out = LS + EXPAND(mixed1)(p),
// stored into `out` (created with first's size and type) rounded to nearest
// and saturated. gaussA1, gaussB1 and mixed1 are level 1 of the padded grid
// in the working depth with first's channel count (mixed1: the collapsed
// level-1 mix). `out` may be the image of `second` or of `mask` itself
// (when it has first's type): row y of every input is read before row y of
// `out` is written, each pixel before its own output, and no input row is
// read again. Parallel over row blocks.
void collapseFinest(const FinestInput& first, const FinestInput& second,
                    const FinestInput& mask, const cv::Mat& gaussA1,
                    const cv::Mat& gaussB1, const cv::Mat& mixed1,
                    cv::Mat& out);

}  // namespace tav

#endif  // TAV_BLEND_FINEST_LEVEL_H_
