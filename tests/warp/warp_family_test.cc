// Checks shared by every warp kind, run over a table of warps: inverse undoes
// forward, copies are deep, outlines and the handed-out image warpers.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "imgwarp/warper_instances.h"
#include "testing/fatal_capture.h"
#include "warp/aff_array.h"
#include "warp/affine.h"
#include "warp/combo_warp.h"
#include "warp/homography.h"
#include "warp/warp_product.h"

namespace tav {
namespace {

// 64 x 48 pixels, whose corner pixel centres are (0,0) and (63,47).
const cv::Size kImage(64, 48);

// A 4 x 4 grid of nodes (3 x 3 cells) is stored as interleaved x, y values, 32 in all. x is 100 c,
// plus 3 on every other node in a checkerboard; y is 80 r, minus 2 on odd rows. The result is a
// slightly irregular mesh.
std::vector<double> meshNodes() {
  std::vector<double> nodes;
  for (int r = 0; r <= 3; ++r) {
    for (int c = 0; c <= 3; ++c) {
      nodes.push_back(100.0 * c + 3 * ((r + c) % 2));
      nodes.push_back(80.0 * r - 2 * (r % 2));
    }
  }
  return nodes;
}

struct Kind {
  std::string name;
  std::function<std::unique_ptr<Warp>()> make;
  bool mesh;  // outline from boundary nodes rather than corners
};

// The order of this table must match the `expected` array in HandsOutTheWarperOfItsKind.
std::vector<Kind> kinds() {
  const double affine[6] = {1.5, 0.2, 10, -0.3, 1.1, 20};
  const double homography[9] = {1.2, 0.1, 5, -0.05, 0.9, 7, 1e-3, -2e-3, 1};
  // Scales the image's last pixel centre (63,47) to (1,1).
  const double toGrid[6] = {1.0 / 63, 0, 0, 0, 1.0 / 47, 0};
  return {
      {"affine", [=] { return std::make_unique<Affine>(affine); }, false},
      {"homography", [=] { return std::make_unique<Homography>(homography); },
       false},
      {"affarray",
       [=] {
         return std::make_unique<AffArray>(3, meshNodes(), Affine(toGrid));
       },
       true},
      {"combowarp",
       [=] {
         auto combo = std::make_unique<ComboWarp>();
         Homography h(homography);
         AffArray a(3, meshNodes(), Affine(toGrid));
         combo->setHomography(h);
         combo->setAffArray(a);
         return combo;
       },
       true},
      {"product",
       [=] {
         return std::make_unique<WarpProduct>(Affine(affine),
                                              Homography(homography));
       },
       false},
  };
}

// The XML written at indent 0 serves as a fingerprint of a warp's state for before-and-after
// comparisons.
std::string xmlOf(const Warp& warp) {
  std::ostringstream os;
  warp.writeXML(os, 0);
  return os.str();
}

TEST(WarpFamilyTest, InverseUndoesForward) {
  for (const Kind& kind : kinds()) {
    std::unique_ptr<Warp> warp = kind.make();
    std::unique_ptr<Warp> inverse = warp->inverse();
    // The steps of 7.3 and 5.9 keep the sample points off whole pixels and inside the image.
    for (double x = 0.5; x < kImage.width - 1; x += 7.3) {
      for (double y = 0.25; y < kImage.height - 1; y += 5.9) {
        double wx, wy, bx, by;
        warp->warpPoint(wx, wy, x, y);
        inverse->warpPoint(bx, by, wx, wy);
        EXPECT_NEAR(bx, x, 1e-7) << kind.name;
        EXPECT_NEAR(by, y, 1e-7) << kind.name;
      }
    }
  }
}

TEST(WarpFamilyTest, CopiesAreDeepAndKeepTheirClass) {
  for (const Kind& kind : kinds()) {
    std::unique_ptr<Warp> warp = kind.make();
    const std::string before = xmlOf(*warp);
    std::unique_ptr<Warp> copy = warp->clone();
    EXPECT_EQ(typeid(*copy), typeid(*warp)) << kind.name;
    // Different implementation addresses show that the clone does not share its state with the
    // original.
    EXPECT_NE(&copy->impl(), &warp->impl());
    // Changing the copy in both ways must leave the original's XML and its mapping of (3,4)
    // unchanged. The mapping must also equal exactly that of a freshly made warp.
    copy->invert();
    copy->setIdentity();
    EXPECT_EQ(xmlOf(*warp), before) << kind.name;
    double x, y, fx, fy;
    warp->warpPoint(x, y, 3, 4);
    kind.make()->warpPoint(fx, fy, 3, 4);
    EXPECT_EQ(x, fx) << kind.name;
    EXPECT_EQ(y, fy) << kind.name;
  }
}

TEST(WarpFamilyTest, HandleCopyAndAssignment) {
  // This is a 2x scale plus a shift of 1, so its inverse's first parameter is 0.5.
  const double p[6] = {2, 0, 1, 0, 2, 1};
  Affine a(p);
  Affine b(a);
  b.invert();
  EXPECT_EQ(a.impl().params()[0], 2);
  EXPECT_EQ(b.impl().params()[0], 0.5);
  // Self-assignment keeps the very implementation object.
  const Warp::Impl<double>* before = &a.impl();
  Affine& alias = a;
  // Self-assignment goes through an alias so that the assignment operator sees the same object on
  // both sides.
  a = alias;
  EXPECT_EQ(&a.impl(), before);
  b = a;
  EXPECT_NE(&b.impl(), &a.impl());
  EXPECT_EQ(b.impl().params()[0], 2);
}

TEST(WarpFamilyTest, OutlinesRunThroughCornerCentres) {
  Affine identity;
  const std::vector<cv::Point2d> corners = {{0, 0}, {0, 47}, {63, 47}, {63, 0}};
  // The identity outline visits (0,0), (0,47), (63,47) and (63,0) in that order.
  EXPECT_EQ(identity.outline(kImage).vertices(), corners);
  for (const Kind& kind : kinds()) {
    std::unique_ptr<Warp> warp = kind.make();
    const Polygon outline = warp->outline(kImage);
    const cv::Mat image(kImage, CV_8U);
    // An outline taken from an image must equal one taken from that image's size.
    EXPECT_EQ(warp->outline(image).vertices(), outline.vertices()) << kind.name;
    if (kind.mesh) {
      // The 4 x 4 node grid has 16 - 4 = 12 boundary nodes.
      EXPECT_EQ(outline.size(), 12u) << kind.name;
      continue;
    }
    ASSERT_EQ(outline.size(), 4u);
    for (int i = 0; i < 4; ++i) {
      double x, y;
      warp->warpPoint(x, y, corners[i].x, corners[i].y);
      EXPECT_EQ(outline.vertices()[i], cv::Point2d(x, y)) << kind.name;
    }
  }
}

TEST(WarpFamilyTest, SingularInverseIsAnUnchangedCopy) {
  // Determinant 1*4 - 2*2 = 0; in the homography the first two rows are proportional, so it is
  // singular too.
  const double affine[6] = {1, 2, 3, 2, 4, 5};
  const double homography[9] = {1, 2, 3, 2, 4, 6, 0, 0, 1};
  const std::unique_ptr<Warp> warps[] = {
      std::make_unique<Affine>(affine),
      std::make_unique<Homography>(homography)};
  for (const auto& warp : warps) {
    testing::OutputCapture capture;
    std::unique_ptr<Warp> inverse = warp->inverse();
    EXPECT_NE(capture.take().find("Cannot invert singular matrix!"),
              std::string::npos);
    // After the reported failure, the returned inverse writes the same XML as the warp it came
    // from.
    EXPECT_EQ(xmlOf(*inverse), xmlOf(*warp));
  }
}

TEST(WarpFamilyTest, HandsOutTheWarperOfItsKind) {
  const std::vector<Kind> all = kinds();
  // Only AffArray and ComboWarp get the PAM warpers; the other kinds get the generic warper. The
  // handle's getImageWarper gives the generic one for every kind.
  const std::shared_ptr<ImageWarperImpl<double>> expected[] = {
      genericImageWarperImpl(), genericImageWarperImpl(), pamWarperImpl(),
      homPamWarperImpl(), genericImageWarperImpl()};
  for (size_t i = 0; i < all.size(); ++i) {
    std::unique_ptr<Warp> warp = all[i].make();
    ASSERT_NE(expected[i], nullptr);
    EXPECT_EQ(warp->impl().getImageWarper(), expected[i]) << all[i].name;
    EXPECT_EQ(warp->getImageWarper(), genericImageWarper()) << all[i].name;
  }
  AffArray array(1, Affine());
  EXPECT_EQ(array.getPamWarper(), pamWarper());
  EXPECT_NE(pamWarper(), nullptr);
}

}  // namespace
}  // namespace tav
