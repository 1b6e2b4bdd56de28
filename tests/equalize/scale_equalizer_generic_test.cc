// The scale model: the solve, unusable pairs and split neighbour graphs,
// bad-camera removal, scaling of whole images, and the overlap measurement
// in the pixel frame of one image of each pair.
#include "equalize/scale_equalizer_generic.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <limits>
#include <vector>

#include "warp/affine.h"

namespace tav {
namespace {

using PairList = IntensityEqualizer::PairList;

// NaN and infinity serve as ratios the solve must skip.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

std::vector<double> solve(const PairList& pairs,
                          const std::vector<double>& ratios, int count) {
  // The output is allocated in advance, and the checks below make sure the solve keeps its shape
  // and type.
  cv::Mat scales(count, 1, CV_64F);
  ScaleEqualizer_Generic().solveScales(pairs, ratios, scales);
  EXPECT_EQ(scales.rows, count);
  EXPECT_EQ(scales.cols, 1);
  EXPECT_EQ(scales.type(), CV_64F);
  // Copies the single column out, in row order.
  return std::vector<double>(scales.begin<double>(), scales.end<double>());
}

struct SolveCase {
  const char* name;
  PairList pairs;
  std::vector<double> ratios;
  std::vector<double> expected;
};

TEST(SolveScalesTest, TableOfCases) {
  const std::vector<SolveCase> cases = {
      {"one pair, ratio 4", {{0, 1}}, {4.0}, {2.0, 0.5}},
      {"chain with means 1, 2, 4",
       {{0, 1}, {1, 2}},
       {2.0, 2.0},
       {12.0 / 7, 6.0 / 7, 3.0 / 7}},
      {"consistent triangle",
       {{0, 1}, {1, 2}, {0, 2}},
       {2.0, 2.0, 4.0},
       {12.0 / 7, 6.0 / 7, 3.0 / 7}},
      {"duplicated pair", {{0, 1}, {0, 1}}, {4.0, 4.0}, {1.6, 0.4}},
      {"no pair", {}, {}, {1.0, 1.0, 1.0}},
      {"one pair among three images", {{0, 2}}, {0.25}, {0.5, 1.0, 2.0}},
      {"unusable ratios are skipped",
       {{0, 1}, {1, 2}, {0, 2}, {1, 2}, {0, 1}},
       {2.0, 2.0, kNaN, 0.0, kInf},
       {12.0 / 7, 6.0 / 7, 3.0 / 7}},
      {"negative ratio skipped", {{0, 1}, {0, 1}}, {-1.0, 4.0}, {2.0, 0.5}},
      {"self pair and out-of-range pair skipped",
       {{1, 1}, {0, 7}, {0, 1}},
       {3.0, 3.0, 4.0},
       {2.0, 0.5}},
      {"missing ratio counts as unusable", {{0, 1}, {0, 1}}, {4.0}, {2.0, 0.5}},
      {"only unusable pairs", {{0, 1}}, {kNaN}, {1.0, 1.0}},
      // Two groups: each is equalized within itself and normalised on its
      // own; the isolated image keeps 1.
      {"graph split into groups",
       {{0, 1}, {3, 4}, {1, 2}, {4, 3}},
       {2.0, 3.0, 2.0, 1.0 / 3},
       {12.0 / 7, 6.0 / 7, 3.0 / 7, 1.5, 0.5, 1.0}},
  };
  for (const SolveCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<double> scales =
        solve(c.pairs, c.ratios, static_cast<int>(c.expected.size()));
    ASSERT_EQ(scales.size(), c.expected.size());
    for (size_t i = 0; i < scales.size(); ++i)
      EXPECT_NEAR(scales[i], c.expected[i], 1e-12) << "scale " << i;
  }
}

// The decomposition returns the chain's vector with negative entries; the
// solve flips it as a whole before normalising.
TEST(SolveScalesTest, NegativeSingularVectorIsFlipped) {
  // The rows state s0 - 2 s1 = 0 and s1 - 2 s2 = 0, the chain with ratios 2. The last row of vt is
  // the null vector of the system.
  const cv::Mat a = (cv::Mat_<double>(2, 3) << 1, -2, 0, 0, 1, -2);
  const cv::SVD svd(a, cv::SVD::FULL_UV);
  // Asserts that OpenCV returns this null vector with a negative first entry, so that the solve
  // below really has to flip its sign.
  ASSERT_LT(svd.vt.at<double>(2, 0), 0.0) << "precondition of this test";

  const std::vector<double> scales = solve({{0, 1}, {1, 2}}, {2.0, 2.0}, 3);
  EXPECT_NEAR(scales[0], 12.0 / 7, 1e-12);
  EXPECT_NEAR(scales[1], 6.0 / 7, 1e-12);
  EXPECT_NEAR(scales[2], 3.0 / 7, 1e-12);
}

// Inconsistent ratios around a loop: the least-squares solution is still
// positive throughout and averages 1.
TEST(SolveScalesTest, InconsistentLoopGivesPositiveScales) {
  // The ratios around the loops disagree badly (40 against the others), so no exact solution
  // exists.
  const std::vector<double> scales = solve(
      {{0, 1}, {1, 2}, {2, 3}, {0, 3}, {1, 3}}, {1.5, 0.2, 7.0, 0.9, 40.0}, 4);
  double sum = 0.0;
  for (double s : scales) {
    EXPECT_GT(s, 0.0);
    EXPECT_TRUE(std::isfinite(s));
    sum += s;
  }
  EXPECT_NEAR(sum / 4, 1.0, 1e-12);
}

TEST(SolveScalesTest, ScalesFromMeans) {
  cv::Mat scales(3, 1, CV_64F);
  // Ratios come from means j / i: 2 and 2, as in the chain case. Pair (2, 5) names an image
  // outside the three scales and changes nothing.
  ScaleEqualizer_Generic().scalesFromMeans({{0, 1}, {1, 2}, {2, 5}},
                                           {1.0, 2.0, 4.0}, scales);
  EXPECT_NEAR(scales.at<double>(0), 12.0 / 7, 1e-12);
  EXPECT_NEAR(scales.at<double>(1), 6.0 / 7, 1e-12);
  EXPECT_NEAR(scales.at<double>(2), 3.0 / 7, 1e-12);
}

cv::Mat constant(int rows, int cols, int type, double value) {
  return cv::Mat(rows, cols, type, cv::Scalar::all(value));
}

TEST(EqualizeImagesTest, SequenceScalesInPlaceAndSaturates) {
  // Means 100, 200 and 247.5 (the third image half 240, half 255).
  std::vector<cv::Mat> images = {constant(4, 6, CV_8UC1, 100),
                                 constant(4, 6, CV_8UC1, 200),
                                 constant(4, 6, CV_8UC1, 250)};
  images[2].colRange(0, 3).setTo(240);
  images[2].colRange(3, 6).setTo(255);
  // Saved so the test can check that the first image is scaled in its own buffer.
  const uchar* first = images[0].data;
  // Ratios 2 and 247.5/200: the first image goes up, the others go down.
  ScaleEqualizer_Generic().equalizeSequence(images, 3);
  EXPECT_EQ(images[0].data, first) << "scaled in its own buffer";
  cv::Mat scales(3, 1, CV_64F);
  ScaleEqualizer_Generic().scalesFromMeans({{0, 1}, {1, 2}},
                                           {100.0, 200.0, 247.5}, scales);
  EXPECT_EQ(images[0].at<uchar>(0, 0),
            cv::saturate_cast<uchar>(100 * scales.at<double>(0)));
  EXPECT_EQ(images[1].at<uchar>(0, 0),
            cv::saturate_cast<uchar>(200 * scales.at<double>(1)));

  // 8-bit pixels pushed above 255 saturate.
  std::vector<cv::Mat> pair = {constant(2, 2, CV_8UC1, 250),
                               constant(2, 2, CV_8UC1, 10)};
  // (3 * 250 + 10) / 4 = 190.
  pair[0].at<uchar>(1, 1) = 10;  // mean 190
  ScaleEqualizer_Generic().equalizeSequence(pair, 2);
  // Ratio 10/190: scales sqrt(1/19) and sqrt(19).
  EXPECT_EQ(pair[1].at<uchar>(0, 0), 44);  // 10 * 4.3589 = 43.6
  EXPECT_EQ(pair[0].at<uchar>(0, 0), 57);  // 250 / 4.3589 = 57.35
  // 10 * sqrt(1/19) = 2.29, which rounds to 2.
  EXPECT_EQ(pair[0].at<uchar>(1, 1), 2);

  std::vector<cv::Mat> bright = {constant(2, 2, CV_8UC1, 200),
                                 constant(2, 2, CV_8UC1, 50)};
  // equalizeImages uses only the pairs given, here (1, 0), rather than consecutive images.
  ScaleEqualizer_Generic().equalizeImages(bright, 2, {{1, 0}});
  // Pair (1, 0): ratio 200/50 = 4, image 1 doubled, image 0 halved.
  EXPECT_EQ(bright[1].at<uchar>(0, 0), 100);
  EXPECT_EQ(bright[0].at<uchar>(0, 0), 100);
  std::vector<cv::Mat> over = {constant(2, 2, CV_8UC1, 50),
                               constant(2, 2, CV_8UC1, 200)};
  over[0].at<uchar>(0, 0) = 200;  // mean 87.5; scale sqrt(200/87.5) = 1.51
  ScaleEqualizer_Generic().equalizeSequence(over, 2);
  EXPECT_EQ(over[0].at<uchar>(0, 0), 255) << "saturated";
  // 50 * 1.512 = 75.6, which rounds to 76.
  EXPECT_EQ(over[0].at<uchar>(0, 1), 76);
}

TEST(EqualizeImagesTest, MeansAverageTheChannels) {
  // Three channels with means 10, 20, 30 (average 20) against a grey 80.
  cv::Mat colour(2, 2, CV_32FC3, cv::Scalar(10, 20, 30));
  std::vector<cv::Mat> images = {colour, constant(2, 2, CV_32FC1, 80)};
  ScaleEqualizer_Generic().equalizeSequence(images, 2);
  // The colour image has mean 20 and the grey image 80, so the ratio is 4. The scales are 2 and
  // 0.5: the middle channel, 20, becomes 40, and the grey 80 becomes 40.
  EXPECT_FLOAT_EQ(images[0].at<cv::Vec3f>(0, 0)[1], 40.0f);
  EXPECT_FLOAT_EQ(images[1].at<float>(0, 0), 40.0f);
}

TEST(RemoveBadImagesTest, KeepsOrderRenumbersAndSharesPixels) {
  std::vector<cv::Mat> images;
  for (int i = 0; i < 5; ++i) images.push_back(constant(2, 2, CV_8UC1, i));
  const Affine w0, w1, w2, w3, w4;
  const std::vector<const Warp*> warps = {&w0, &w1, &w2, &w3, &w4};
  // A nonzero flag marks an image as bad: here 1 and 4.
  const std::vector<uint8_t> flags = {0, 1, 0, 0, 1};
  const PairList pairs = {{0, 1}, {0, 2}, {2, 3}, {3, 4}, {0, 3}, {0, 9}};

  // The output vectors start with junk entries, and the call replaces their contents rather than
  // appending.
  std::vector<cv::Mat> goodImages = {cv::Mat()};
  std::vector<const Warp*> goodWarps;
  PairList goodPairs = {{7, 7}};
  ScaleEqualizer_Generic().removeBadImages(flags, 5, images, warps, pairs,
                                           goodImages, goodWarps, goodPairs);
  ASSERT_EQ(goodImages.size(), 3u);
  // Kept images share their pixel buffers with the inputs; they are not copied.
  EXPECT_EQ(goodImages[0].data, images[0].data);
  EXPECT_EQ(goodImages[1].data, images[2].data);
  EXPECT_EQ(goodImages[2].data, images[3].data);
  EXPECT_EQ(goodWarps, (std::vector<const Warp*>{&w0, &w2, &w3}));
  // Pairs touching 1 or 4, and (0, 9), are dropped. The rest are renumbered, 2 becoming 1 and 3
  // becoming 2: (0, 2) becomes (0, 1), (2, 3) becomes (1, 2), and (0, 3) becomes (0, 2).
  EXPECT_EQ(goodPairs, (PairList{{0, 1}, {1, 2}, {0, 2}}));
}

// Two images related by a translation; image 1 twice as bright as image 0
// on their overlap.
struct ShiftedPair {
  Affine identity;
  Affine shift;
  std::vector<cv::Mat> images;
  std::vector<const Warp*> warps;

  // Row-major 2 x 3 parameters for a translation by 6 in x, so pixel x of image 1 lies at world x
  // + 6.
  ShiftedPair() : shift(std::vector<double>{1, 0, 6, 0, 1, 0}.data()) {
    images = {constant(8, 10, CV_8UC1, 60), constant(8, 10, CV_8UC1, 120)};
    // Only the overlap (world x 6..9) counts: image 0 columns 6..9 and
    // image 1 columns 0..3. Outside it both images carry other values.
    images[0].colRange(0, 6).setTo(200);
    images[1].colRange(4, 10).setTo(7);
    warps = {&identity, &shift};
  }
};

TEST(EqualizeWarpedTest, MeasuresTheOverlapInImageFrame) {
  ShiftedPair rig;
  // Only the overlap is measured: 60 in image 0 and 120 in image 1. Yet the scales apply to every
  // pixel of both images.
  ScaleEqualizer_Generic().equalizeWarped(rig.images, rig.warps, 2, {{0, 1}});
  // Ratio 120/60 = 2: scales sqrt(2) and 1/sqrt(2).
  EXPECT_EQ(rig.images[0].at<uchar>(0, 9), 85);   // 60 * 1.41421 = 84.85
  EXPECT_EQ(rig.images[1].at<uchar>(0, 0), 85);   // 120 / 1.41421 = 84.85
  EXPECT_EQ(rig.images[0].at<uchar>(0, 0), 255);  // 200 * 1.41421 saturates
  EXPECT_EQ(rig.images[1].at<uchar>(0, 9), 5);    // 7 / 1.41421 = 4.95
}

TEST(EqualizeTest, FewerThanTwoGoodImagesChangeNothing) {
  ShiftedPair rig;
  const cv::Mat before0 = rig.images[0].clone();
  const cv::Mat before1 = rig.images[1].clone();
  // Flags {0, 1} leave one good image and {1, 1} none, so neither call scales anything.
  ScaleEqualizer_Generic().equalize(rig.images, rig.warps, {0, 1}, 2, {{0, 1}});
  ScaleEqualizer_Generic().equalize(rig.images, rig.warps, {1, 1}, 2, {{0, 1}});
  EXPECT_EQ(cv::norm(rig.images[0], before0, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(rig.images[1], before1, cv::NORM_INF), 0.0);
}

TEST(EqualizeTest, BadCameraIsNeverScaledAndItsPairsAreDropped) {
  // Cameras 0 (bad, empty), 1 and 2 (the shifted pair), 3 (bad, present).
  ShiftedPair rig;
  const Affine other;
  std::vector<cv::Mat> images = {cv::Mat(), rig.images[0], rig.images[1],
                                 constant(8, 10, CV_8UC1, 90)};
  const std::vector<const Warp*> warps = {&other, &rig.identity, &rig.shift,
                                          &other};
  // Pairs touching the bad cameras would pull the scales elsewhere.
  ScaleEqualizer_Generic().equalize(images, warps, {1, 0, 0, 1}, 4,
                                    {{0, 1}, {1, 2}, {2, 3}, {1, 3}});
  EXPECT_TRUE(images[0].empty());
  EXPECT_EQ(images[3].at<uchar>(0, 0), 90);
  EXPECT_EQ(images[1].at<uchar>(0, 9), 85);
  EXPECT_EQ(images[2].at<uchar>(0, 0), 85);
  // The caller's images were scaled in their own buffers.
  EXPECT_EQ(rig.images[1].at<uchar>(0, 0), 85);
}

TEST(EqualizeWarpedTest, ResultDoesNotDependOnThreadCount) {
  // A chain of five shifted images with different levels and textures.
  std::vector<Affine> shifts;
  for (int i = 0; i < 5; ++i)
    shifts.emplace_back(
        std::vector<double>{1, 0, 7.5 * i, 0, 1, 0.5 * i}.data());
  std::vector<cv::Mat> original;
  for (int i = 0; i < 5; ++i) {
    cv::Mat image(12, 16, CV_8UC1);
    for (int r = 0; r < image.rows; ++r)
      for (int c = 0; c < image.cols; ++c)
        image.at<uchar>(r, c) = static_cast<uchar>(
            (40 + 20 * i + 3 * c + 5 * r + 11 * i * c) % 230);
    original.push_back(image);
  }
  std::vector<const Warp*> warps;
  for (const Affine& a : shifts) warps.push_back(&a);
  const PairList pairs = {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {0, 2}};

  std::vector<std::vector<cv::Mat>> results;
  const int saved = omp_get_max_threads();
  for (int threads : {1, 2, 3}) {
    omp_set_num_threads(threads);
    std::vector<cv::Mat> images;
    for (const cv::Mat& m : original) images.push_back(m.clone());
    ScaleEqualizer_Generic().equalizeWarped(images, warps, 5, pairs);
    results.push_back(images);
  }
  omp_set_num_threads(saved);
  bool changed = false;
  for (int i = 0; i < 5; ++i) {
    // Makes sure the equalization changed something, so equal results across thread counts prove
    // more than a no-op would.
    changed = changed || cv::norm(results[0][i], original[i], cv::NORM_INF) > 0;
    for (size_t t = 1; t < results.size(); ++t)
      EXPECT_EQ(cv::norm(results[0][i], results[t][i], cv::NORM_INF), 0.0)
          << "image " << i << ", run " << t;
  }
  EXPECT_TRUE(changed);
}

TEST(EqualizeWarpedTest, UnsupportedDepthThrowsBeforeScaling) {
  ShiftedPair rig;
  // A 16-bit signed image is refused when the warper measures the overlap.
  rig.images[1] = constant(8, 10, CV_16SC1, 120);
  const cv::Mat before = rig.images[0].clone();
  try {
    ScaleEqualizer_Generic().equalizeWarped(rig.images, rig.warps, 2, {{0, 1}});
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(),
                 "tav::ImageWarper::warpImage(): Unsupported image depth!");
  }
  // Image 0 is unchanged, so the exception comes before any image is scaled.
  EXPECT_EQ(cv::norm(rig.images[0], before, cv::NORM_INF), 0.0);
}

}  // namespace
}  // namespace tav
