// ScaleEqualizer_Generic: the scale model of intensity equalization. Every
// image gets one multiplicative scale, chosen so that for every pair (a, b)
// of neighbouring images the two scaled images have the same mean where they
// overlap: s_a * m_a = s_b * m_b. With r = m_b / m_a per pair this is the
// homogeneous system A s = 0 (row k: +1 at a_k, -r_k at b_k), solved in the
// least-squares sense by the right singular vector of A's smallest singular
// value, signed positive and normalised to a mean of 1.
//
// This class measures an overlap in the pixel frame of image a: image b is
// carried there through WarpProduct(inverse of warp a, warp b) and the
// generic image warper; the means are taken where b's samples landed.
// ScaleEqualizer_Poly measures in the world plane instead.
//
// Unusable pairs are left out of the solve: a pair naming an image twice or
// an image at or above the count, a pair with a null warp or an empty image,
// and a pair whose ratio is not a finite positive number (an empty overlap
// gives 0 / 0; a black overlap gives 0 or infinity). The images are then
// split into the groups the usable pairs connect; each group with a pair is
// solved on its own (its scales average 1), every image without a usable
// pair keeps the scale 1 and is left unchanged. Every scale written is a
// finite positive number.
//
// Scales are applied with cv::Mat::convertTo onto the image itself (same
// type): integer pixels are rounded to nearest and saturated. A scale of
// exactly 1 leaves the image untouched.
//
// Thread safety: no data; the per-pair measurement runs as one OpenMP
// parallel region (pairs handed out one at a time to whichever thread is
// free, each pair writing only its own ratio), and the result does not
// depend on the thread count.
// Solving and scaling run on the calling thread.
#ifndef TAV_EQUALIZE_SCALE_EQUALIZER_GENERIC_H_
#define TAV_EQUALIZE_SCALE_EQUALIZER_GENERIC_H_

#include <cstdint>
#include <opencv2/core.hpp>
#include <vector>

#include "equalize/intensity_equalizer.h"

namespace tav {

class ScaleEqualizer_Generic : public IntensityEqualizer {
 public:
  // Means of whole images (averaged over channels), one scale per image from
  // scalesFromMeans, every image scaled.
  void equalizeImages(std::vector<cv::Mat>& images, uint32_t count,
                      const PairList& pairs) const override;

  // Overlaps measured in the pixel frame of image a (see above). Throws
  // std::runtime_error when an image's depth is not 8U, 16U, 32F or 64F.
  void equalizeWarped(std::vector<cv::Mat>& images,
                      const std::vector<const Warp*>& warps, uint32_t count,
                      const PairList& pairs) const override;

  // ratio of pair k = means[b] / means[a], then solveScales. A pair naming a
  // mean that does not exist is unusable.
  virtual void scalesFromMeans(const PairList& pairs,
                               const std::vector<double>& means,
                               cv::Mat& scales) const;

  // One scale per entry of `scales` (N = rows x columns); on return `scales`
  // is N x 1 CV_64F. ratios[k] belongs to pairs[k] (missing ratios count as
  // unusable). Per group of images connected by usable pairs:
  //   one pair (a, b): s_a = sqrt(r), s_b = 1 / sqrt(r);
  //   more pairs: the SVD of the group's pairs x images system (FULL_UV when
  //   it has fewer rows than columns), the last row of vt, negated when its
  //   first entry is negative, divided by its mean.
  // Images in no usable pair get 1; a group whose solution is not finite and
  // positive throughout keeps 1 for all its images.
  virtual void solveScales(const PairList& pairs,
                           const std::vector<double>& ratios,
                           cv::Mat& scales) const;

 protected:
  // Scales images[i] in place by scales[i] for i below count (convertTo,
  // same type, beta 0); a scale of exactly 1 or an empty image is skipped.
  static void applyScales(std::vector<cv::Mat>& images, uint32_t count,
                          const cv::Mat& scales);

  // Mean of the image's pixels under the mask (all pixels for an empty
  // mask), averaged over the image's channels.
  static double channelMean(const cv::Mat& image, const cv::Mat& mask);
};

}  // namespace tav

#endif  // TAV_EQUALIZE_SCALE_EQUALIZER_GENERIC_H_
