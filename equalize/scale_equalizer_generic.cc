// Scale solve and the overlap measurement in image frames.
//
// The solve looks for s with s_a * m_a = s_b * m_b for every pair, i.e. the
// null vector of A (row k: A[k][a] = 1, A[k][b] = -r_k). With inconsistent
// ratios there is no exact null vector; the right singular vector of the
// smallest singular value minimises |A s| over unit vectors. For a connected
// group of images A^T A has non-positive off-diagonal entries, so that
// vector is unique and of one sign (Perron-Frobenius on c I - A^T A): after
// the sign flip every scale is positive. A graph split into groups has one
// null vector per group, and a single decomposition would mix them
// arbitrarily, so each group is solved separately, with its images as
// columns in increasing index order and its pairs as rows in list order (for
// one group spanning all images this is exactly the system above).
//
// Measuring pair (a, b): image b is resampled through
// WarpProduct(inverse(warp a), warp b) into a buffer of image a's size, so
// buffer pixel (c, r) is point (c, r) of image a's pixel frame; the validity
// mask marks where b's samples landed, and both means are taken under it.
#include "equalize/scale_equalizer_generic.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numeric>

#include "equalize/pair_loop.h"
#include "imgwarp/image_warper.h"
#include "warp/warp_product.h"

namespace tav {
namespace {

constexpr double kUnusable = std::numeric_limits<double>::quiet_NaN();

// A pair's ratio can enter the solve: two different images below n and a
// finite positive ratio.
bool usablePair(const CamLayout::CameraPair& pair, double ratio, size_t n) {
  return pair.first < n && pair.second < n && pair.first != pair.second &&
         std::isfinite(ratio) && ratio > 0.0;
}

// Union-find root with path halving.
size_t findRoot(std::vector<size_t>& parent, size_t i) {
  while (parent[i] != i) {
    parent[i] = parent[parent[i]];
    i = parent[i];
  }
  return i;
}

// Scales of one connected group: `members` are its images in increasing
// order, `rows` its usable pairs in list order. Writes result[member] for
// every member when the solution is finite and positive throughout;
// otherwise leaves the group's entries as they are (1).
void solveGroup(const CamLayout::CameraPairList& pairs,
                const std::vector<double>& ratios,
                const std::vector<size_t>& members,
                const std::vector<size_t>& rows, cv::Mat& result) {
  std::vector<double> s(members.size());
  std::vector<int> column(result.rows, -1);  // image -> column of the group
  for (size_t j = 0; j < members.size(); ++j)
    column[members[j]] = static_cast<int>(j);

  if (rows.size() == 1) {
    // One pair: the two images meet at the geometric mean of their means.
    const CamLayout::CameraPair& pair = pairs[rows[0]];
    const double x = std::sqrt(ratios[rows[0]]);
    s[column[pair.first]] = x;
    s[column[pair.second]] = 1.0 / x;
  } else {
    const int p = static_cast<int>(rows.size());
    const int n = static_cast<int>(members.size());
    cv::Mat a = cv::Mat::zeros(p, n, CV_64F);
    for (int k = 0; k < p; ++k) {
      const CamLayout::CameraPair& pair = pairs[rows[k]];
      a.at<double>(k, column[pair.first]) = 1.0;
      a.at<double>(k, column[pair.second]) = -ratios[rows[k]];
    }
    // FULL_UV so that vt holds all n right singular vectors when p < n.
    const cv::SVD svd(a, p < n ? cv::SVD::FULL_UV : 0);
    const cv::Mat last = svd.vt.row(svd.vt.rows - 1);
    for (int j = 0; j < n; ++j) s[j] = last.at<double>(0, j);
    if (s[0] < 0.0)
      for (double& v : s) v = -v;
    double sum = 0.0;
    for (double v : s) sum += v;
    const double inverseMean = 1.0 / (sum / n);
    for (double& v : s) v *= inverseMean;
  }

  for (double v : s)
    if (!std::isfinite(v) || v <= 0.0) return;
  for (size_t j = 0; j < members.size(); ++j)
    result.at<double>(static_cast<int>(members[j]), 0) = s[j];
}

}  // namespace

void ScaleEqualizer_Generic::equalizeImages(std::vector<cv::Mat>& images,
                                            uint32_t count,
                                            const PairList& pairs) const {
  const uint32_t n =
      static_cast<uint32_t>(std::min<size_t>(count, images.size()));
  std::vector<double> means(n);
  for (uint32_t i = 0; i < n; ++i)
    means[i] =
        images[i].empty() ? kUnusable : channelMean(images[i], cv::Mat());
  cv::Mat scales(static_cast<int>(n), 1, CV_64F);
  scalesFromMeans(pairs, means, scales);
  applyScales(images, n, scales);
}

void ScaleEqualizer_Generic::equalizeWarped(
    std::vector<cv::Mat>& images, const std::vector<const Warp*>& warps,
    uint32_t count, const PairList& pairs) const {
  const uint32_t n = static_cast<uint32_t>(
      std::min<size_t>({count, images.size(), warps.size()}));

  // Step 1: the inverse of every warp (world -> source pixels of image i).
  std::vector<std::unique_ptr<Warp>> inverses(n);
  for (uint32_t i = 0; i < n; ++i)
    if (warps[i] != nullptr) inverses[i] = warps[i]->inverse();

  // Step 2: one warper for the whole call, shared read-only by the threads.
  const ImageWarper warper;

  // Step 3: one ratio per pair, measured in image a's pixel frame.
  std::vector<double> ratios(pairs.size(), kUnusable);
  forEachPair(pairs.size(), [&](size_t k) {
    const uint32_t a = pairs[k].first;
    const uint32_t b = pairs[k].second;
    if (a >= n || b >= n || a == b) return;
    if (warps[b] == nullptr || inverses[a] == nullptr) return;
    if (images[a].empty() || images[b].empty()) return;

    // Image b's pixels -> world -> image a's pixels.
    const WarpProduct product(*inverses[a], *warps[b]);
    cv::Mat out(images[a].rows, images[a].cols, images[b].type());
    cv::Mat valid(images[a].rows, images[a].cols, CV_8U);
    warper.warpImage(images[b], product, out, valid, true);

    const double meanA = channelMean(images[a], valid);
    const double meanB = channelMean(out, valid);
    ratios[k] = meanB / meanA;
  });

  // Step 4: solve and scale on the calling thread.
  cv::Mat scales(static_cast<int>(n), 1, CV_64F);
  solveScales(pairs, ratios, scales);
  applyScales(images, n, scales);
}

void ScaleEqualizer_Generic::scalesFromMeans(const PairList& pairs,
                                             const std::vector<double>& means,
                                             cv::Mat& scales) const {
  std::vector<double> ratios(pairs.size(), kUnusable);
  for (size_t k = 0; k < pairs.size(); ++k) {
    const uint32_t a = pairs[k].first;
    const uint32_t b = pairs[k].second;
    if (a < means.size() && b < means.size()) ratios[k] = means[b] / means[a];
  }
  solveScales(pairs, ratios, scales);
}

void ScaleEqualizer_Generic::solveScales(const PairList& pairs,
                                         const std::vector<double>& ratios,
                                         cv::Mat& scales) const {
  const size_t n = scales.total();
  cv::Mat result(static_cast<int>(n), 1, CV_64F, cv::Scalar(1.0));

  // The usable pairs and the groups of images they connect.
  std::vector<size_t> parent(n);
  std::iota(parent.begin(), parent.end(), 0);
  std::vector<size_t> usable;
  for (size_t k = 0; k < pairs.size() && k < ratios.size(); ++k) {
    if (!usablePair(pairs[k], ratios[k], n)) continue;
    usable.push_back(k);
    const size_t ra = findRoot(parent, pairs[k].first);
    const size_t rb = findRoot(parent, pairs[k].second);
    if (ra != rb) parent[std::max(ra, rb)] = std::min(ra, rb);
  }

  // Groups in order of their lowest image; members ascending, rows in list
  // order. Images without a usable pair form no group and keep 1.
  std::vector<std::vector<size_t>> members(n);
  std::vector<std::vector<size_t>> rows(n);
  std::vector<bool> paired(n, false);
  for (size_t k : usable) {
    paired[pairs[k].first] = true;
    paired[pairs[k].second] = true;
    rows[findRoot(parent, pairs[k].first)].push_back(k);
  }
  for (size_t i = 0; i < n; ++i)
    if (paired[i]) members[findRoot(parent, i)].push_back(i);
  for (size_t root = 0; root < n; ++root)
    if (!rows[root].empty())
      solveGroup(pairs, ratios, members[root], rows[root], result);

  scales = result;
}

void ScaleEqualizer_Generic::applyScales(std::vector<cv::Mat>& images,
                                         uint32_t count,
                                         const cv::Mat& scales) {
  const uint32_t n = static_cast<uint32_t>(
      std::min<size_t>({count, images.size(), scales.total()}));
  // Bands of rows of every image to scale, shared out among the threads of
  // one parallel region. Each pixel's value depends on itself and the scale
  // only, so the bands give the same pixels as whole images.
  struct Band {
    uint32_t image;
    int begin, end;
  };
  constexpr int kBandRows = 256;
  std::vector<Band> bands;
  for (uint32_t i = 0; i < n; ++i) {
    const double scale = scales.at<double>(static_cast<int>(i), 0);
    if (scale == 1.0 || images[i].empty()) continue;
    for (int r = 0; r < images[i].rows; r += kBandRows)
      bands.push_back(Band{i, r, std::min(images[i].rows, r + kBandRows)});
  }
  forEachPair(bands.size(), [&](size_t k) {
    const Band& band = bands[k];
    const double scale = scales.at<double>(static_cast<int>(band.image), 0);
    // Same size and type: convertTo writes into the image's own buffer,
    // which callers may share.
    cv::Mat rows = images[band.image].rowRange(band.begin, band.end);
    rows.convertTo(rows, -1, scale, 0.0);
  });
}

double ScaleEqualizer_Generic::channelMean(const cv::Mat& image,
                                           const cv::Mat& mask) {
  const cv::Scalar mean = cv::mean(image, mask);
  const int channels = std::min(image.channels(), 4);
  double sum = 0.0;
  for (int c = 0; c < channels; ++c) sum += mean[c];
  return sum / channels;
}

}  // namespace tav
