/*
 * Checks the per-pixel samplers the image warper draws with: interpBilinear at each supported
 * depth, the rounding and clamping of convertSample, and the InterpImg, InterpConst and
 * InterpConstImg samplers. interpBilinear takes pixel coordinates and accepts only the closed box
 * [0, W-1] x [0, H-1]. The other samplers take normalised u, v with x = u * W, so the last pixel
 * centre sits at u = (W - 1) / W. On a rejected position, InterpImg zeroes its output while
 * interpBilinear and InterpConstImg leave theirs as they were, which the tests show with marker
 * values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <opencv2/core.hpp>

#include "imgwarp/interp_bilinear.h"
#include "imgwarp/interp_const.h"
#include "imgwarp/interp_const_img.h"
#include "imgwarp/interp_img.h"
#include "imgwarp/sample_convert.h"
#include "warp_fixtures.h"

namespace tav {
namespace {

// A NaN coordinate fails every ordered comparison, so the tests use it to check that each sampler
// still reports the position as outside.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Samples image at (x, y) through the sampler of its depth, buffer preset to
// a marker so that untouched entries show.
bool sampleAt(const cv::Mat& image, double x, double y, double (&out)[4]) {
  // Any entry still -7 after the call was not written by the sampler.
  for (double& o : out) o = -7.0;
  // Dispatches on depth alone, and the channel count comes from the image; any depth other than
  // the three listed is read as double.
  switch (image.depth()) {
    case CV_8U:
      return interpBilinear<unsigned char>(image, out, x, y);
    case CV_16U:
      return interpBilinear<unsigned short>(image, out, x, y);
    case CV_32F:
      return interpBilinear<float>(image, out, x, y);
    default:
      return interpBilinear<double>(image, out, x, y);
  }
}

class BilinearDepthTest : public ::testing::TestWithParam<int> {};

TEST_P(BilinearDepthTest, CornersInsideAndOutside) {
  // The image has 5 rows and 7 columns, so the closed box is [0, 6] x [0, 4] and (6, 4) is the
  // last centre.
  const cv::Mat image = testing::patternImage(5, 7, GetParam());
  cv::Mat asDouble;
  // The double copy gives the exact samples that the output at a pixel centre must equal.
  image.convertTo(asDouble, CV_64F);
  const int cn = image.channels();
  double out[4];

  // The bottom-right pixel centre is inside and gives that pixel exactly.
  ASSERT_TRUE(sampleAt(image, 6.0, 4.0, out));
  for (int k = 0; k < cn; ++k) {
    EXPECT_EQ(out[k], asDouble.ptr<double>(4)[6 * cn + k]);
  }
  for (int k = cn; k < 4; ++k) EXPECT_EQ(out[k], -7.0);  // only cn written
  ASSERT_TRUE(sampleAt(image, 0.0, 0.0, out));
  EXPECT_EQ(out[0], asDouble.ptr<double>(0)[0]);

  // Just outside the closed box, or not a number: false, buffer untouched.
  const double outside[][2] = {{-1e-12, 0},    {0, -1e-12}, {6.000000001, 0},
                               {0, 4.0000001}, {kNaN, 1},   {1, kNaN}};
  // Each point lies past the box by as little as 1e-12, or has a NaN coordinate.
  for (const auto& p : outside) {
    EXPECT_FALSE(sampleAt(image, p[0], p[1], out)) << p[0] << "," << p[1];
    for (double o : out) EXPECT_EQ(o, -7.0);
  }
}

TEST_P(BilinearDepthTest, InteriorFollowsTheStatedSum) {
  const cv::Mat image = testing::patternImage(4, 4, GetParam(), 9);
  cv::Mat d;
  image.convertTo(d, CV_64F);
  const int cn = image.channels();
  // (1.3, 2.6) lies in the cell spanning columns 1..2 and rows 2..3. Its weights are 0.7 * 0.4 =
  // 0.28 for i00, 0.3 * 0.4 = 0.12 for i01, 0.7 * 0.6 = 0.42 for i10 and 0.3 * 0.6 = 0.18 for i11.
  const double x = 1.3, y = 2.6;
  double out[4];
  ASSERT_TRUE(sampleAt(image, x, y, out));
  for (int k = 0; k < cn; ++k) {
    const double i00 = d.ptr<double>(2)[1 * cn + k];
    const double i01 = d.ptr<double>(2)[2 * cn + k];
    const double i10 = d.ptr<double>(3)[1 * cn + k];
    const double i11 = d.ptr<double>(3)[2 * cn + k];
    const double expected =
        i00 * (2.0 - x) * (3.0 - y) + i01 * (x - 1.0) * (3.0 - y) +
        i10 * (2.0 - x) * (y - 2.0) + i11 * (x - 1.0) * (y - 2.0);
    // The comparison is exact, so the sampler must form this same sum in this order, or the last
    // bit could differ.
    EXPECT_EQ(out[k], expected);
  }
}

// These types reach every branch of sampleAt, with 1 to 4 channels.
INSTANTIATE_TEST_SUITE_P(Depths, BilinearDepthTest,
                         ::testing::Values(CV_8UC1, CV_8UC3, CV_16UC2, CV_32FC1,
                                           CV_64FC4));

TEST(InterpBilinear, OneByOneImageOnlyAtOrigin) {
  const cv::Mat image(1, 1, CV_16UC1, cv::Scalar(4321));
  double out[4] = {0, 0, 0, 0};
  EXPECT_TRUE(interpBilinear<unsigned short>(image, out, 0.0, 0.0));
  EXPECT_EQ(out[0], 4321.0);
  // For a 1 x 1 image the box shrinks to the single point (0, 0).
  EXPECT_FALSE(interpBilinear<unsigned short>(image, out, 1e-9, 0.0));
  EXPECT_FALSE(interpBilinear<unsigned short>(image, out, 0.0, 1e-9));
}

TEST(InterpBilinear, LastColumnNeighbourHasWeightZero) {
  // On the last column the right neighbour is clamped and weighs nothing,
  // so values along it interpolate only vertically.
  cv::Mat image = (cv::Mat_<double>(2, 2) << 1, 100, 3, 300);
  double out[4] = {0, 0, 0, 0};
  // At x = 1 the weights give 100 * 0.5 + 300 * 0.5 = 200.
  ASSERT_TRUE(interpBilinear<double>(image, out, 1.0, 0.5));
  EXPECT_EQ(out[0], 200.0);
  // At y = 1 the weights give 3 * 0.5 + 300 * 0.5 = 151.5.
  ASSERT_TRUE(interpBilinear<double>(image, out, 0.5, 1.0));
  EXPECT_EQ(out[0], 151.5);
}

TEST(ConvertSample, RoundingClampingAndNarrowing) {
  // Halves round to even: 127.5 goes to 128 and 126.5 to 126. NaN maps to 0, and values past the
  // range clamp to its ends.
  EXPECT_EQ(convertSample<unsigned char>(127.5), 128);
  EXPECT_EQ(convertSample<unsigned char>(126.5), 126);
  EXPECT_EQ(convertSample<unsigned char>(126.4999), 126);
  EXPECT_EQ(convertSample<unsigned char>(-0.5), 0);
  EXPECT_EQ(convertSample<unsigned char>(-3.0), 0);
  EXPECT_EQ(convertSample<unsigned char>(255.4), 255);
  EXPECT_EQ(convertSample<unsigned char>(1e20), 255);
  EXPECT_EQ(convertSample<unsigned char>(kNaN), 0);
  EXPECT_EQ(convertSample<unsigned short>(2.5), 2);
  EXPECT_EQ(convertSample<unsigned short>(3.5), 4);
  EXPECT_EQ(convertSample<unsigned short>(65535.4), 65535);
  EXPECT_EQ(convertSample<unsigned short>(70000.0), 65535);
  EXPECT_EQ(convertSample<unsigned short>(1e30), 65535);
  EXPECT_EQ(convertSample<unsigned short>(-1.0), 0);
  EXPECT_EQ(convertSample<float>(0.1), 0.1f);
  EXPECT_EQ(convertSample<float>(-1e6), -1e6f);  // no clamping
  EXPECT_EQ(convertSample<double>(0.1), 0.1);
}

TEST(InterpImg, InterpolatedTiesGoToEven) {
  // Halfway between 127 and 128 is 127.5 -> 128; between 126 and 127 is
  // 126.5 -> 126.
  const cv::Mat image = (cv::Mat_<unsigned char>(1, 4) << 127, 128, 126, 127);
  const InterpImg<double, unsigned char> interp(&image);
  cv::Vec<unsigned char, 4> out;
  // u = 0.5 / 4 gives x = 0.5, halfway between columns 0 and 1.
  ASSERT_TRUE(interp.interpolate(out, 0.5 / 4, 0.0));
  EXPECT_EQ(out[0], 128);
  ASSERT_TRUE(interp.interpolate(out, 2.5 / 4, 0.0));
  EXPECT_EQ(out[0], 126);
}

TEST(InterpImg, ThreeChannelsAndOutsidePositions) {
  cv::Mat image(2, 4, CV_8UC3, cv::Scalar(10, 20, 30));
  const InterpImg<double, unsigned char> interp(&image);
  // The output starts at 9, so the fourth entry shows that a three-channel image writes 0 there.
  cv::Vec<unsigned char, 4> out(9, 9, 9, 9);
  ASSERT_TRUE(interp.interpolate(out, 0.5, 0.25));
  EXPECT_EQ(out, (cv::Vec<unsigned char, 4>(10, 20, 30, 0)));

  // u = 1 lies one pixel beyond the last centre: outside, all zero.
  for (const auto& uv : {cv::Vec2d(1.0, 0.0), cv::Vec2d(0.0, 1.0),
                         cv::Vec2d(kNaN, 0.0), cv::Vec2d(-1e-12, 0.0)}) {
    out = cv::Vec<unsigned char, 4>(9, 9, 9, 9);
    // A rejected position zeroes all four entries.
    EXPECT_FALSE(interp.interpolate(out, uv[0], uv[1]));
    EXPECT_EQ(out, (cv::Vec<unsigned char, 4>(0, 0, 0, 0)));
  }
  // The last centre, u = (W - 1) / W, is inside.
  EXPECT_TRUE(interp.interpolate(out, 0.75, 0.5));
}

TEST(InterpImg, SixteenBitClampsAndFloatKeepsRange) {
  const cv::Mat wide = (cv::Mat_<double>(1, 2) << -5.0, 1e6);
  // A double image read as 16-bit values: clamped at both ends.
  const InterpImg<double, unsigned short> narrow(&wide);
  cv::Vec<unsigned short, 4> out;
  ASSERT_TRUE(narrow.interpolate(out, 0.0, 0.0));
  EXPECT_EQ(out[0], 0);
  // u = 0.5 with W = 2 gives x = 1, which reads the 1e6 sample and clamps it to 65535.
  ASSERT_TRUE(narrow.interpolate(out, 0.5, 0.0));
  EXPECT_EQ(out[0], 65535);
  const InterpImg<double, float> asFloat(&wide);
  cv::Vec<float, 4> f;
  ASSERT_TRUE(asFloat.interpolate(f, 0.0, 0.0));
  EXPECT_EQ(f[0], -5.0f);
}

TEST(InterpConst, AlwaysItsConstant) {
  const cv::Vec<unsigned short, 4> value(7, 7, 7, 0);
  const InterpConst<double, unsigned short> interp(value);
  cv::Vec<unsigned short, 4> out;
  // v is NaN in every call, and the position is never checked.
  for (double u : {0.0, -5.0, 1e300, kNaN}) {
    out = cv::Vec<unsigned short, 4>(1, 2, 3, 4);
    EXPECT_TRUE(interp.interpolate(out, u, kNaN));
    EXPECT_EQ(out, value);
  }
}

TEST(InterpConstImg, DomainIsTheClosedBoxOfTheSize) {
  const cv::Size size(4, 2);
  const cv::Vec<unsigned char, 4> value(255, 255, 255, 0);
  const InterpConstImg<double, unsigned char> interp(value, &size);
  cv::Vec<unsigned char, 4> out(1, 2, 3, 4);
  // u = 0.75 with W = 4 gives x = 3 = W - 1, on the closed edge. The rejected cases below lie just
  // beyond it, or at v = 0.5000001, just below y = H - 1 = 1.
  EXPECT_TRUE(interp.interpolate(out, 0.75, 0.0));  // x = W - 1, y = 0
  EXPECT_EQ(out, value);
  const cv::Vec<unsigned char, 4> untouched(1, 2, 3, 4);
  for (const auto& uv : {cv::Vec2d(0.7500001, 0.0), cv::Vec2d(0.0, 0.5000001),
                         cv::Vec2d(-1e-12, 0.0), cv::Vec2d(kNaN, 0.0)}) {
    out = untouched;
    // A rejected position leaves the output untouched.
    EXPECT_FALSE(interp.interpolate(out, uv[0], uv[1]));
    EXPECT_EQ(out, untouched);
  }
}

}  // namespace
}  // namespace tav
