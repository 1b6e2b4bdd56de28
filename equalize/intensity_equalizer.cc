/*
 * Drops cameras flagged bad and renumbers the overlap pairs to match before intensity
 * equalization. equalize counts flags over the shortest of count and the three vectors. It returns
 * when at most one camera is good and passes the inputs through unchanged when none is bad.
 * Otherwise removeBadImages compacts images, warps and pairs before equalizeWarped runs.
 * equalizeSequence instead pairs each image with the next.
 */
#include "equalize/intensity_equalizer.h"

#include <algorithm>

namespace tav {

void IntensityEqualizer::removeBadImages(
    const std::vector<uint8_t>& badFlags, uint32_t count,
    const std::vector<cv::Mat>& images, const std::vector<const Warp*>& warps,
    const PairList& pairs, std::vector<cv::Mat>& goodImages,
    std::vector<const Warp*>& goodWarps, PairList& goodPairs) const {
  // Indices past the shortest input count as absent, so pairs naming them are dropped.
  const size_t n =
      std::min<size_t>({count, badFlags.size(), images.size(), warps.size()});

  // newIndex[i]: camera i's position among the good cameras, or -1.
  std::vector<int64_t> newIndex(n, -1);
  goodImages.clear();
  goodWarps.clear();
  for (size_t i = 0; i < n; ++i) {
    if (badFlags[i] != 0) continue;
    newIndex[i] = static_cast<int64_t>(goodImages.size());
    goodImages.push_back(images[i]);  // header copy, shares the pixels
    goodWarps.push_back(warps[i]);
  }

  goodPairs.clear();
  for (const CamLayout::CameraPair& pair : pairs) {
    // Example: flags {0,1,0} give newIndex {0,-1,1}, so pair (0,2) becomes (0,1) and pair (0,1) is
    // dropped.
    if (pair.first >= n || pair.second >= n) continue;
    const int64_t a = newIndex[pair.first];
    const int64_t b = newIndex[pair.second];
    if (a < 0 || b < 0) continue;
    goodPairs.emplace_back(static_cast<uint32_t>(a), static_cast<uint32_t>(b));
  }
}

void IntensityEqualizer::equalizeSequence(std::vector<cv::Mat>& images,
                                          uint32_t count) const {
  PairList pairs;
  // A count of 0 or 1 forms no pairs.
  for (uint32_t i = 1; i < count; ++i) pairs.emplace_back(i - 1, i);
  equalizeImages(images, count, pairs);
}

void IntensityEqualizer::equalize(std::vector<cv::Mat>& images,
                                  const std::vector<const Warp*>& warps,
                                  const std::vector<uint8_t>& badFlags,
                                  uint32_t count, const PairList& pairs) const {
  const uint32_t n = static_cast<uint32_t>(
      std::min<size_t>({count, badFlags.size(), images.size(), warps.size()}));
  uint32_t bad = 0;
  for (uint32_t i = 0; i < n; ++i) bad += badFlags[i] != 0 ? 1 : 0;
  const uint32_t good = n - bad;
  if (good <= 1) return;

  if (bad == 0) {
    equalizeWarped(images, warps, n, pairs);
    return;
  }

  std::vector<cv::Mat> goodImages;
  std::vector<const Warp*> goodWarps;
  PairList goodPairs;
  removeBadImages(badFlags, n, images, warps, pairs, goodImages, goodWarps,
                  goodPairs);
  // good equals goodImages.size(), because removeBadImages applies the same n and flags.
  equalizeWarped(goodImages, goodWarps, good, goodPairs);
}

}  // namespace tav
