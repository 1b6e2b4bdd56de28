// The vector row loops for 8-bit grey images must give the scalar loops'
// bytes: checked kernel by kernel against a per-pixel reference, and through
// every warper against the same warp on a two-channel copy of the source
// (which always takes the scalar path).
#include "imgwarp/gray8_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "imgwarp/hom_pam_warper.h"
#include "imgwarp/image_warper.h"
#include "imgwarp/interp_bilinear.h"
#include "imgwarp/interp_const_img.h"
#include "imgwarp/pam_warper.h"
#include "imgwarp/sample_convert.h"
#include "warp_fixtures.h"

namespace tav {
namespace {

using testing::affine;
using testing::arrayOnMap;
using testing::homography;
using testing::patternImage;
using testing::sameBytes;

// Scalar reference of one pixel: writes d (and v) when (x, y) is inside.
void referencePixel(const cv::Mat& src, double x, double y, unsigned char* d,
                    unsigned char* v) {
  double s[4] = {0, 0, 0, 0};
  if (!interpBilinear<unsigned char>(src, s, x, y)) return;
  *d = convertSample<unsigned char>(s[0]);
  if (v != nullptr) *v = 255;
}

// A source viewed through a region of a larger image, so that its row step
// differs from its width; the last byte of the view is the last byte of the
// parent, so reads past the view's end would leave the allocation.
cv::Mat sourceView(int rows, int cols, uint32_t seed) {
  const cv::Mat parent = patternImage(rows + 3, cols + 5, CV_8UC1, seed);
  return parent(cv::Rect(5, 3, cols, rows));
}

// Positions of one row under each kernel, in the kernels' own formulas.
enum class Kind { kAffine, kHomography, kLinear, kPerspective };

struct RowCase {
  Kind kind;
  double p[9];
};

void positionOf(const RowCase& rc, const cv::Mat& src, int c, double wy,
                double ox, double* x, double* y) {
  const double* p = rc.p;
  const double wx = static_cast<double>(c) - ox;
  switch (rc.kind) {
    case Kind::kAffine:
      *x = p[0] * wx + p[1] * wy + p[2];
      *y = p[3] * wx + p[4] * wy + p[5];
      break;
    case Kind::kHomography: {
      const double w = p[6] * wx + p[7] * wy + p[8];
      *x = (p[0] * wx + p[1] * wy + p[2]) / w;
      *y = (p[3] * wx + p[4] * wy + p[5]) / w;
      break;
    }
    case Kind::kLinear: {  // p: x, u0, v0, su, sv
      const double t = static_cast<double>(c) - p[0];
      *x = static_cast<double>(src.cols) * (p[1] + t * p[3]);
      *y = static_cast<double>(src.rows) * (p[2] + t * p[4]);
      break;
    }
    case Kind::kPerspective: {  // p: x, u0, v0, w0, su, sv, sw
      const double t = static_cast<double>(c) - p[0];
      const double w = p[3] + t * p[6];
      *x = static_cast<double>(src.cols) * ((p[1] + t * p[4]) / w);
      *y = static_cast<double>(src.rows) * ((p[2] + t * p[5]) / w);
      break;
    }
  }
}

int runKernel(const RowCase& rc, const Gray8Kernels::Source& s, double wy,
              double ox, int c0, int c1, unsigned char* d, unsigned char* v) {
  const double* p = rc.p;
  switch (rc.kind) {
    case Kind::kAffine:
      return Gray8Kernels::affineRow(s, p, wy, ox, c0, c1, d, v);
    case Kind::kHomography:
      return Gray8Kernels::homographyRow(s, p, wy, ox, c0, c1, d, v);
    case Kind::kLinear:
      return Gray8Kernels::linearSpan(s, p[0], p[1], p[2], p[3], p[4], c0, c1,
                                      d + c0, v != nullptr ? v + c0 : nullptr);
    case Kind::kPerspective:
      return Gray8Kernels::perspectiveSpan(s, p[0], p[1], p[2], p[3], p[4],
                                           p[5], p[6], c0, c1, d + c0,
                                           v != nullptr ? v + c0 : nullptr);
  }
  return c0;
}

// Runs the test body with the kernels limited to one instruction set, and
// restores the best one afterwards.
class Gray8KernelsTest : public ::testing::TestWithParam<Gray8Kernels::Isa> {
 protected:
  void SetUp() override {
    Gray8Kernels::limitIsa(GetParam());
    if (Gray8Kernels::isa() != GetParam()) {
      GTEST_SKIP() << "instruction set not available on this processor";
    }
  }
  void TearDown() override {
    Gray8Kernels::limitIsa(Gray8Kernels::Isa::kAvx512);
  }
};

TEST_P(Gray8KernelsTest, RowsMatchThePerPixelReference) {
  const cv::Mat src = sourceView(37, 29, 9);
  Gray8Kernels::Source s;
  ASSERT_TRUE(Gray8Kernels::usable(src, &s));
  const RowCase cases[] = {
      // Identity shifted by whole pixels: positions land exactly on the last
      // column and row, where the right and lower neighbours weigh zero.
      {Kind::kAffine, {1, 0, -3, 0, 1, 0}},
      {Kind::kAffine, {0.93, 0.31, -4.2, -0.27, 1.08, 3.3}},
      {Kind::kAffine, {-1.7, 0.2, 40.5, 0.1, -0.9, 35.25}},
      // The horizon w = 0 crosses the row: infinite and NaN positions.
      {Kind::kHomography, {1, 0, 0, 0, 1, 0, 0.05, 0, -1}},
      {Kind::kHomography, {0.9, 0.2, 1, -0.15, 1.1, 2, 0.004, -0.003, 1}},
      {Kind::kLinear, {2.5, -0.1, 0.2, 0.031, 0.004, 0, 0, 0, 0}},
      {Kind::kLinear, {0, 0, 0.9, 1.0 / 29, 0, 0, 0, 0, 0}},
      {Kind::kPerspective, {1.25, 0.1, 0.3, 1.0, 0.02, 0.01, 0.004, 0, 0}},
      {Kind::kPerspective, {0, -0.2, 0.5, 0.1, 0.03, 0.0, 0.01, 0, 0}},
  };
  const int cols = 70;
  for (const RowCase& rc : cases) {
    for (int r = 0; r < 45; ++r) {
      const double wy = r - 2.0, ox = 3.0;
      for (int c0 : {0, 5}) {
        for (bool withValidity : {false, true}) {
          const bool span =
              rc.kind == Kind::kLinear || rc.kind == Kind::kPerspective;
          const cv::Mat start = patternImage(2, cols, CV_8UC1, 100 + r);
          cv::Mat fast = start.clone(), slow = start.clone();
          unsigned char* fv = withValidity ? fast.ptr(1) : nullptr;
          unsigned char* sv = withValidity ? slow.ptr(1) : nullptr;
          // In span cases the row index stands in for the row's offset.
          RowCase shifted = rc;
          if (span) shifted.p[2] += 0.027 * r;
          const int c1 = cols - 1 - (r % 4);
          const int next =
              runKernel(shifted, s, wy, ox, c0, c1, fast.ptr(0), fv);
          ASSERT_GE(next, c0);
          ASSERT_LE(next, c1 + 1);
          // Whole groups of eight; the AVX-512 loops also take a last
          // partial group (masked stores).
          EXPECT_TRUE(
              (next - c0) % 8 == 0 ||
              (next == c1 + 1 && GetParam() == Gray8Kernels::Isa::kAvx512))
              << next;
          for (int c = c0; c < next; ++c) {
            double x = 0, y = 0;
            positionOf(shifted, src, c, wy, ox, &x, &y);
            referencePixel(src, x, y, slow.ptr(0) + c,
                           sv != nullptr ? sv + c : nullptr);
          }
          ASSERT_TRUE(sameBytes(fast, slow))
              << "case " << (&rc - cases) << " row " << r << " c0 " << c0;
        }
      }
    }
  }
}

TEST_P(Gray8KernelsTest, StopsBeforeReadingPastTheImage) {
  const cv::Mat src = sourceView(10, 12, 4);
  Gray8Kernels::Source s;
  ASSERT_TRUE(Gray8Kernels::usable(src, &s));
  // Every position of the row is the bottom-right pixel: a four-byte read
  // there would pass the last byte, so nothing is drawn by the kernel.
  const double m[6] = {0, 0, 11, 0, 0, 9};
  cv::Mat row(1, 16, CV_8UC1, cv::Scalar(7));
  EXPECT_EQ(Gray8Kernels::affineRow(s, m, 0, 0, 0, 15, row.ptr(0), nullptr), 0);
  EXPECT_EQ(cv::countNonZero(row != 7), 0);
  // One row up the reads stay inside.
  const double up[6] = {0, 0, 11, 0, 0, 7};
  EXPECT_EQ(Gray8Kernels::affineRow(s, up, 0, 0, 0, 15, row.ptr(0), nullptr),
            16);
  EXPECT_EQ(row.at<unsigned char>(0, 3), src.at<unsigned char>(7, 11));
}

// The span loops' validity row gets 255 exactly where InterpConstImg (255
// over the source box) says the position is inside, and keeps every other
// byte, up to the column the loop stopped at.
TEST_P(Gray8KernelsTest, SpanValidityMatchesInterpConstImg) {
  const cv::Mat src = sourceView(37, 29, 6);
  Gray8Kernels::Source s;
  ASSERT_TRUE(Gray8Kernels::usable(src, &s));
  const cv::Size domain = src.size();
  const InterpConstImg<double, unsigned char> reference(
      cv::Vec<unsigned char, 4>(255, 255, 255, 0), &domain);
  const double spans[][7] = {
      // x, u0, v0, w0, su, sv, sw (w0 and sw used by the perspective form)
      {2.5, -0.1, 0.2, 1.0, 0.031, 0.004, 0.0},
      {0.0, 0.0, 36.0 / 37, 1.0, 1.0 / 29, 0.0, 0.0},
      {1.25, 0.1, 0.3, 1.0, 0.02, 0.01, 0.004},
      {0.0, -0.2, 0.5, 0.1, 0.03, 0.0, 0.01},
      {3.0, 0.5, -0.01, -0.2, 0.001, 0.002, 0.02},  // W crosses zero
  };
  for (const auto& sp : spans) {
    for (bool perspective : {false, true}) {
      for (int c0 : {0, 3}) {
        const cv::Mat start = patternImage(1, 75, CV_8UC1, 5);
        cv::Mat samples = start.clone();
        cv::Mat fast = start.clone(), slow = start.clone();
        const int c1 = 70;
        unsigned char* out = samples.ptr(0) + c0;
        unsigned char* valid = fast.ptr(0) + c0;
        const int next =
            perspective
                ? Gray8Kernels::perspectiveSpan(s, sp[0], sp[1], sp[2], sp[3],
                                                sp[4], sp[5], sp[6], c0, c1,
                                                out, valid)
                : Gray8Kernels::linearSpan(s, sp[0], sp[1], sp[2], sp[4], sp[5],
                                           c0, c1, out, valid);
        EXPECT_EQ(next, GetParam() == Gray8Kernels::Isa::kAvx512
                            ? c1 + 1
                            : c0 + (c1 - c0 + 1) / 8 * 8);
        for (int c = c0; c < next; ++c) {
          const double t = static_cast<double>(c) - sp[0];
          double u = sp[1] + t * sp[4], v = sp[2] + t * sp[5];
          if (perspective) {
            const double w = sp[3] + t * sp[6];
            u /= w;
            v /= w;
          }
          cv::Vec<unsigned char, 4> px;
          if (reference.interpolate(px, u, v)) slow.ptr(0)[c] = px[0];
        }
        EXPECT_TRUE(sameBytes(fast, slow))
            << "span " << (&sp - spans) << (perspective ? " perspective" : "");
      }
    }
  }
}

TEST(Gray8Kernels, UsableOnlyForGreyBytes) {
  Gray8Kernels::Source s;
  EXPECT_FALSE(Gray8Kernels::usable(cv::Mat(), &s));
  EXPECT_FALSE(Gray8Kernels::usable(cv::Mat(4, 4, CV_8UC3), &s));
  EXPECT_FALSE(Gray8Kernels::usable(cv::Mat(4, 4, CV_16UC1), &s));
  EXPECT_EQ(Gray8Kernels::usable(cv::Mat(4, 4, CV_8UC1), &s),
            Gray8Kernels::available());
}

// Channel 0 of a two-channel image.
cv::Mat firstChannel(const cv::Mat& two) {
  cv::Mat one;
  cv::extractChannel(two, one, 0);
  return one;
}

cv::Mat twoChannels(const cv::Mat& one) {
  cv::Mat two;
  cv::merge(std::vector<cv::Mat>{one, one}, two);
  return two;
}

// Every warper, plain and validity forms, on a destination large enough to
// be split across threads: the grey image (vector loops) and its
// two-channel copy (scalar loops) give the same bytes.
TEST_P(Gray8KernelsTest, WarpersAgreeWithTheScalarPath) {
  const cv::Mat src = sourceView(150, 170, 3);
  const double h[9] = {1.1, 0.25, 30, -0.2, 1.2, 20, 0.0011, 0.0007, 1};
  const double horizon[9] = {1, 0.1, 0, 0.05, 1, 0, 0.004, 0.001, 0.3};
  const Affine::Impl<double> aff = affine(1.21, 0.33, 12.5, -0.28, 1.13, 40);
  const Homography::Impl<double> hom = homography(h);
  const Homography::Impl<double> hor = homography(horizon);
  const AffArray::Impl<double> array = arrayOnMap(6, src.size(), hom);
  // Turned by 45 degrees: rows cross wide stretches outside the mesh.
  const AffArray::Impl<double> turned = arrayOnMap(
      7, src.size(), affine(0.7071, -0.7071, 150, 0.7071, 0.7071, 20));
  const ComboWarp::Impl<double> combo(homography(h),
                                      arrayOnMap(5, src.size(), aff));
  const ImageWarperImpl<double> generic;
  const PamWarperImpl<double> pam;
  const HomPamWarperImpl<double> homPam;
  struct Job {
    const ImageWarperImpl<double>* warper;
    const Warp::Impl<double>* warp;
  } jobs[] = {{&generic, &aff},
              {&generic, &hom},
              {&generic, &hor},
              // The generic warper maps through the inverted affine array:
              // the triangles of a row are found at once, and stretches
              // that every candidate triangle maps off the source skipped.
              {&generic, &array},
              {&generic, &turned},
              {&pam, &array},
              {&homPam, &combo},
              // The generic warper maps through the inverted combined warp:
              // runs of one triangle, split where a row passes 256 pixels.
              {&generic, &combo}};
  const cv::Point offset(-5, 7);
  const cv::Rect window(3, -9, 320, 330);
  for (const Job& job : jobs) {
    const cv::Mat start = patternImage(340, 330, CV_8UC1, 8);
    cv::Mat grey = start.clone();
    cv::Mat two = twoChannels(start);
    job.warper->warpImage(src, *job.warp, grey, false, offset, window);
    job.warper->warpImage(twoChannels(src), *job.warp, two, false, offset,
                          window);
    EXPECT_TRUE(sameBytes(grey, firstChannel(two))) << &job - jobs;
    EXPECT_FALSE(sameBytes(grey, start));

    cv::Mat greyValid = cv::Mat::zeros(start.size(), CV_8UC1);
    cv::Mat twoValid = greyValid.clone();
    grey = start.clone();
    two = twoChannels(start);
    job.warper->warpImage(src, *job.warp, grey, greyValid, false, offset,
                          window);
    job.warper->warpImage(twoChannels(src), *job.warp, two, twoValid, false,
                          offset, window);
    EXPECT_TRUE(sameBytes(grey, firstChannel(two))) << &job - jobs;
    EXPECT_TRUE(sameBytes(greyValid, twoValid)) << &job - jobs;
  }
}

INSTANTIATE_TEST_SUITE_P(Isa, Gray8KernelsTest,
                         ::testing::Values(Gray8Kernels::Isa::kAvx2,
                                           Gray8Kernels::Isa::kAvx512),
                         [](const auto& info) {
                           return info.param == Gray8Kernels::Isa::kAvx2
                                      ? std::string("Avx2")
                                      : std::string("Avx512");
                         });

}  // namespace
}  // namespace tav
