// Affine and homography warps: mapping, inversion, singular messages and the
// XML elements.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

#include "testing/fatal_capture.h"
#include "warp/affine.h"
#include "warp/homography.h"

namespace tav {
namespace {

// Checks Affine and Homography warps through their public calls and the raw parameters in
// impl().params(): how points are mapped, what inversion yields, how singular matrices are
// reported and left unchanged, and how XML is written and restored to the stream's format.
// Singular messages go to standard output, so each case wraps invert() in an OutputCapture and
// compares the captured text exactly. Parameters are read as a row-major matrix, six values for an
// affine warp and nine for a homography, and the helpers below compare them value by value.
std::string xmlOf(const Warp& warp, int indent) {
  std::ostringstream os;
  warp.writeXML(os, indent);
  return os.str();
}

void expectParams(const double* actual, const double* expected, int count) {
  for (int i = 0; i < count; ++i) {
    EXPECT_EQ(actual[i], expected[i]) << "parameter " << i;
    // EXPECT_EQ treats -0.0 and 0.0 as equal, so the sign bit is checked separately to catch a
    // missing negative zero.
    EXPECT_EQ(std::signbit(actual[i]), std::signbit(expected[i]))
        << "sign of parameter " << i;
  }
}

TEST(AffineTest, MapsPointsWithRowsOfTheMatrix) {
  const double p[6] = {1, 2, 3, 4, 5, 6};
  Affine a(p);
  double x, y;
  // The six values are the rows {1 2 3; 4 5 6}, so (10, 100) maps to x = 10 + 200 + 3 = 213 and y
  // = 40 + 500 + 6 = 546.
  a.warpPoint(x, y, 10, 100);
  EXPECT_EQ(x, 1 * 10 + 2 * 100 + 3);
  EXPECT_EQ(y, 4 * 10 + 5 * 100 + 6);
}

TEST(AffineTest, InvertsScaleAndTranslationWithNegativeZeros) {
  const double p[6] = {2, 0, 10, 0, 4, -8};
  Affine a(p);
  a.invert();
  // Scales 2 and 4 invert to 0.5 and 0.25, and the translations become -10 / 2 = -5 and 8 / 4 = 2.
  // The off-diagonal entries are expected as -0, and XML keeps that sign.
  const double expected[6] = {0.5, -0.0, -5, -0.0, 0.25, 2};
  expectParams(a.impl().params(), expected, 6);
  EXPECT_EQ(xmlOf(a, 0), "<affine>0.5 -0 -5 -0 0.25 2</affine>\n");
  a.invert();
  const double back[6] = {2, 0, 10, 0, 4, -8};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(a.impl().params()[i], back[i], 1e-12);
}

TEST(AffineTest, InvertsQuarterTurn) {
  // x' = -y, y' = x is a quarter turn; its inverse x' = y, y' = -x swaps the signs of the two
  // off-diagonal entries.
  const double p[6] = {0, -1, 0, 1, 0, 0};
  Affine a(p);
  a.invert();
  const double* q = a.impl().params();
  const double expected[6] = {0, 1, 0, -1, 0, 0};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(q[i], expected[i]) << i;
}

TEST(AffineTest, SingularMatrixIsReportedAndKept) {
  struct Case {
    double p[6];
    std::string message;
  };
  const Case cases[] = {
      {{1, 2, 0, 2, 4, 0},
       "***tav::Affine::Impl::invert(): Cannot invert singular matrix! det=0 "
       "eps=2.22045e-16\n"},
      // A determinant of exactly 2^-52 is singular: the test is strict.
      {{2.220446049250313e-16, 0, 1, 0, 1, 0},
       "***tav::Affine::Impl::invert(): Cannot invert singular matrix! "
       "det=2.22045e-16 eps=2.22045e-16\n"},
      {{NAN, 0, 0, 0, 1, 0},
       "***tav::Affine::Impl::invert(): Cannot invert singular matrix! "
       "det=nan eps=2.22045e-16\n"},
  };
  for (const Case& c : cases) {
    Affine a(c.p);
    testing::OutputCapture capture;
    a.invert();
    EXPECT_EQ(capture.take(), c.message);
    const double* q = a.impl().params();
    for (int i = 0; i < 6; ++i) {
      // NaN never equals itself, so a NaN parameter is only checked to still be NaN.
      if (std::isnan(c.p[i])) {
        EXPECT_TRUE(std::isnan(q[i]));
      } else {
        EXPECT_EQ(q[i], c.p[i]);
      }
    }
  }
}

TEST(AffineTest, SingularMessageFollowsStandardOutputFormat) {
  const double p[6] = {1, 2, 0, 2, 4, 0};
  Affine a(p);
  // det and eps are printed with std::cout's current flags, so scientific notation at precision 3
  // gives 0.000e+00. The flags are restored afterwards so later output keeps the default format.
  const std::streamsize precision = std::cout.precision(3);
  std::cout.setf(std::ios::scientific, std::ios::floatfield);
  testing::OutputCapture capture;
  a.invert();
  const std::string out = capture.take();
  std::cout.unsetf(std::ios::floatfield);
  std::cout.precision(precision);
  EXPECT_EQ(out,
            "***tav::Affine::Impl::invert(): Cannot invert singular matrix! "
            "det=0.000e+00 eps=2.220e-16\n");
}

TEST(AffineTest, WritesXmlAtIndentAndRestoresPrecision) {
  Affine a;
  EXPECT_EQ(xmlOf(a, 0), "<affine>1 0 0 0 1 0</affine>\n");
  EXPECT_EQ(xmlOf(a, 3), "\t\t\t<affine>1 0 0 0 1 0</affine>\n");

  // These values need many digits: the XML carries enough to read each back bit-exactly, whatever
  // precision the stream was set to.
  const double p[6] = {0.1, 1.0 / 3, -2.5e-20, 1e300, 7, 8};
  Affine b(p);
  std::ostringstream os;
  os.precision(4);
  b.writeXML(os, 0);
  EXPECT_EQ(os.precision(), 4);
  EXPECT_EQ(os.str(),
            "<affine>0.10000000000000000555111512312578 "
            "0.33333333333333331482961625624739 "
            "-2.4999999999999999381148170881503e-20 "
            "1.0000000000000000525047602552044e+300 7 8</affine>\n");
  // Read back bit-exactly.
  std::istringstream in(os.str().substr(8));
  for (int i = 0; i < 6; ++i) {
    double v;
    in >> v;
    EXPECT_EQ(v, p[i]);
  }
}

TEST(AffineTest, SetIdentityResetsParameters) {
  const double p[6] = {3, 1, 4, 1, 5, 9};
  Affine a(p);
  a.setIdentity();
  const double identity[6] = {1, 0, 0, 0, 1, 0};
  expectParams(a.impl().params(), identity, 6);
}

TEST(HomographyTest, MapsThroughProjectiveDenominator) {
  // The bottom row (1, 0, 1) makes w = x + 1: (1, 1) gives w = 2, so x = y = 0.5, while (-1, 1)
  // gives w = 0 and both results divide by zero.
  const double p[9] = {1, 0, 0, 0, 1, 0, 1, 0, 1};
  Homography h(p);
  double x, y;
  h.warpPoint(x, y, 1, 1);
  EXPECT_EQ(x, 0.5);
  EXPECT_EQ(y, 0.5);
  // w = 0 passes infinities through.
  h.warpPoint(x, y, -1, 1);
  EXPECT_TRUE(std::isinf(x));
  EXPECT_TRUE(std::isinf(y));
}

TEST(HomographyTest, InversionIsNotRenormalised) {
  struct Case {
    double p[9];
    double inverse[9];
  };
  // Doubling the whole matrix inverts to 0.5 in every diagonal entry, including the last, which is
  // left as 0.5 rather than scaled back to 1.
  const Case cases[] = {
      {{2, 0, 0, 0, 2, 0, 0, 0, 1}, {0.5, 0, 0, 0, 0.5, 0, 0, 0, 1}},
      {{2, 0, 0, 0, 2, 0, 0, 0, 2}, {0.5, 0, 0, 0, 0.5, 0, 0, 0, 0.5}},
  };
  for (const Case& c : cases) {
    Homography h(c.p);
    h.invert();
    for (int i = 0; i < 9; ++i) EXPECT_EQ(h.impl().params()[i], c.inverse[i]);
  }
  Homography h(cases[0].p);
  h.invert();
  EXPECT_EQ(xmlOf(h, 0), "<homography>0.5 0 0 0 0.5 0 0 0 1 </homography>\n");
}

TEST(HomographyTest, InverseMapsBack) {
  const double p[9] = {1.1, 0.2, 30, -0.1, 0.9, 40, 1e-4, 2e-4, 1};
  Homography h(p);
  std::unique_ptr<Warp> inv = h.inverse();
  double x, y, bx, by;
  h.warpPoint(x, y, 123, 45);
  inv->warpPoint(bx, by, x, y);
  EXPECT_NEAR(bx, 123, 1e-9);
  EXPECT_NEAR(by, 45, 1e-9);
}

TEST(HomographyTest, SingularMatrixIsReportedAndKept) {
  // The zero middle row makes the determinant 0.
  const double p[9] = {1, 2, 3, 0, 0, 0, 7, 8, 9};
  Homography h(p);
  testing::OutputCapture capture;
  h.invert();
  EXPECT_EQ(capture.take(),
            "***tav::Homography::Impl::invert(): Cannot invert singular "
            "matrix!\n");
  for (int i = 0; i < 9; ++i) EXPECT_EQ(h.impl().params()[i], p[i]);
}

// Every value, the last included, is followed by a space before the closing tag.
TEST(HomographyTest, WritesXmlWithTrailingSpaces) {
  Homography h;
  EXPECT_EQ(xmlOf(h, 0), "<homography>1 0 0 0 1 0 0 0 1 </homography>\n");
  EXPECT_EQ(xmlOf(h, 2), "\t\t<homography>1 0 0 0 1 0 0 0 1 </homography>\n");
  std::ostringstream os;
  os.precision(2);
  h.writeXML(os, 0);
  EXPECT_EQ(os.precision(), 2);
}

}  // namespace
}  // namespace tav
