// The warp product: composition order, kept inverses, identity and XML.
#include "warp/warp_product.h"

#include <gtest/gtest.h>

#include <sstream>

#include "testing/fatal_capture.h"
#include "warp/affine.h"
#include "warp/homography.h"

namespace tav {
namespace {

// kTranslate maps (x, y) to (x + 1, y); kScale maps it to (2x, 2y).
const double kTranslate[6] = {1, 0, 1, 0, 1, 0};
const double kScale[6] = {2, 0, 0, 0, 2, 0};

TEST(WarpProductTest, MapsThroughSecondThenFirstAndBack) {
  WarpProduct product{Affine(kTranslate), Affine(kScale)};
  double x, y;
  // (1,1) is first scaled to (2,2), then translated to (3,2), so the second factor applies first.
  product.warpPoint(x, y, 1, 1);
  EXPECT_EQ(x, 3);
  EXPECT_EQ(y, 2);
  product.invert();
  product.warpPoint(x, y, 3, 2);
  EXPECT_EQ(x, 1);
  EXPECT_EQ(y, 1);
}

TEST(WarpProductTest, KeepsItsInversesAcrossInversions) {
  Affine first(kTranslate);
  WarpProduct product(first, Affine(kScale));
  // No inverse exists until the first inversion.
  EXPECT_EQ(product.impl().firstInverse(), nullptr);
  product.invert();
  const Warp::Impl<double>* firstInverse = product.impl().firstInverse();
  const Warp::Impl<double>* secondInverse = product.impl().secondInverse();
  ASSERT_NE(firstInverse, nullptr);
  // Two more inversions must reuse the cached inverses rather than build new ones.
  product.invert();
  product.invert();
  EXPECT_EQ(product.impl().firstInverse(), firstInverse);
  EXPECT_EQ(product.impl().secondInverse(), secondInverse);
  // The factors are copies.
  first.invert();
  double x, y;
  product.invert();
  product.warpPoint(x, y, 1, 1);
  EXPECT_EQ(x, 3);
}

TEST(WarpProductTest, FourPartProductUsesTheGivenInverses) {
  // Deliberately "wrong" inverses show that none is computed.
  WarpProduct product{Affine(kTranslate), Affine(), Affine(kScale), Affine()};
  product.invert();
  double x, y;
  product.warpPoint(x, y, 3, 2);
  EXPECT_EQ(x, 3);
  EXPECT_EQ(y, 2);
}

TEST(WarpProductTest, CloneCopiesPresentPartsAndDirection) {
  WarpProduct product{Affine(kTranslate), Affine(kScale)};
  product.invert();
  std::unique_ptr<Warp> copy = product.clone();
  auto* typed = dynamic_cast<WarpProduct*>(copy.get());
  ASSERT_NE(typed, nullptr);
  // The clone keeps the inverted direction and owns its own inverse objects.
  EXPECT_TRUE(typed->impl().inverted());
  EXPECT_NE(typed->impl().firstInverse(), product.impl().firstInverse());
  double x, y;
  copy->warpPoint(x, y, 3, 2);
  EXPECT_EQ(x, 1);
  EXPECT_EQ(y, 1);
}

TEST(WarpProductTest, SingularFactorReportsOnFirstInversion) {
  // Determinant 1*4 - 2*2 = 0.
  const double singular[6] = {1, 2, 0, 2, 4, 0};
  WarpProduct product{Affine(singular), Affine(kScale)};
  testing::OutputCapture capture;
  // Three inversions must produce exactly one message, so the failure is reported only when the
  // inverse is first built.
  product.invert();
  product.invert();
  product.invert();
  EXPECT_EQ(capture.take(),
            "***tav::Affine::Impl::invert(): Cannot invert singular matrix! "
            "det=0 eps=2.22045e-16\n");
}

TEST(WarpProductTest, SetIdentityMakesBothDirectionsIdentity) {
  const double h[9] = {2, 0, 1, 0, 3, 1, 0, 0, 1};
  WarpProduct product{Affine(kTranslate), Homography(h)};
  product.invert();
  product.setIdentity();
  double x, y;
  product.warpPoint(x, y, 5, 7);
  EXPECT_EQ(x, 5);
  EXPECT_EQ(y, 7);
  // Inverting after setIdentity must also give the identity.
  product.invert();
  product.warpPoint(x, y, 5, 7);
  EXPECT_EQ(x, 5);
  EXPECT_EQ(y, 7);
}

TEST(WarpProductTest, WritesBothFactorsAtTheSameIndent) {
  WarpProduct product{Affine(kTranslate), Affine(kScale)};
  std::ostringstream os;
  // Indent 2 puts two tabs before each factor's line.
  product.writeXML(os, 2);
  EXPECT_EQ(os.str(),
            "\t\t<affine>1 0 1 0 1 0</affine>\n"
            "\t\t<affine>2 0 0 0 2 0</affine>\n");
}

}  // namespace
}  // namespace tav
