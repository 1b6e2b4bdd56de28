// The combined warp: equivalences with its stages, inversion order, outline,
// projected triangles, setters and XML.
#include "warp/combo_warp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "testing/fatal_capture.h"

namespace tav {
namespace {

// Checks ComboWarp, which applies a Homography and an AffArray together. When either stage is the
// identity the result must match the other stage alone, in both directions, and inverse() must
// undo the forward map. Setters exchange stages with their arguments rather than copying them. The
// outline, the projected triangles and the XML are derived from both stages. makeCombo pairs a
// given homography with a bent two-by-two mesh and a toGrid that turns a 400 x 300 image into the
// unit grid.
std::vector<double> bentNodes() {
  // n = 2 mesh over a 100 x 50 world patch, centre node moved.
  std::vector<double> nodes;
  for (int r = 0; r <= 2; ++r) {
    for (int c = 0; c <= 2; ++c) {
      nodes.push_back(50.0 * c);
      nodes.push_back(25.0 * r);
    }
  }
  // Values 8 and 9 belong to node (1, 1), which moves from (50, 25) to (57, 21), so the mesh is
  // not a plain scaling.
  nodes[8] = 57;
  nodes[9] = 21;
  return nodes;
}

const double kToGrid[6] = {1.0 / 400, 0, 0, 0, 1.0 / 300, 0};

ComboWarp makeCombo(const double h[9]) {
  ComboWarp combo;
  Homography homography(h);
  AffArray array(2, bentNodes(), Affine(kToGrid));
  combo.setHomography(homography);
  combo.setAffArray(array);
  return combo;
}

const double kIdentityH[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
const double kProjectiveH[9] = {1.2, 0.1, 5, -0.05, 0.9, 7, 1e-3, -2e-3, 1};

TEST(ComboWarpTest, IdentityHomographyEqualsTheArrayBothWays) {
  ComboWarp combo = makeCombo(kIdentityH);
  AffArray array(2, bentNodes(), Affine(kToGrid));
  const double points[][2] = {{10, 10}, {200, 150}, {399, 1}, {-20, 310}};
  // The second pass runs after both objects are inverted, so the inverse directions must agree
  // exactly as well.
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& p : points) {
      double x1, y1, x2, y2;
      combo.warpPoint(x1, y1, p[0], p[1]);
      array.warpPoint(x2, y2, p[0], p[1]);
      EXPECT_EQ(x1, x2);
      EXPECT_EQ(y1, y2);
    }
    combo.invert();
    array.invert();
  }
}

TEST(ComboWarpTest, IdentityMeshEqualsTheHomographyBothWays) {
  ComboWarp combo;
  Homography h(kProjectiveH);
  Homography hCopy(kProjectiveH);
  // A one-cell identity mesh with an identity toGrid leaves only the homography to act.
  AffArray array(1, Affine());
  combo.setHomography(h);
  combo.setAffArray(array);
  const double points[][2] = {{0.2, 0.3}, {10, -4}, {100, 200}};
  for (const auto& p : points) {
    double x1, y1, x2, y2;
    combo.warpPoint(x1, y1, p[0], p[1]);
    hCopy.warpPoint(x2, y2, p[0], p[1]);
    EXPECT_NEAR(x1, x2, 1e-12 * (1 + std::abs(x2)));
    EXPECT_NEAR(y1, y2, 1e-12 * (1 + std::abs(y2)));
  }
  combo.invert();
  hCopy.invert();
  for (const auto& p : points) {
    double x1, y1, x2, y2;
    combo.warpPoint(x1, y1, p[0], p[1]);
    hCopy.warpPoint(x2, y2, p[0], p[1]);
    // The tolerance is wider after inversion because the inverted path adds rounding through both
    // stages.
    EXPECT_NEAR(x1, x2, 1e-9 * (1 + std::abs(x2)));
    EXPECT_NEAR(y1, y2, 1e-9 * (1 + std::abs(y2)));
  }
}

TEST(ComboWarpTest, InverseUndoesForward) {
  ComboWarp combo = makeCombo(kProjectiveH);
  std::unique_ptr<Warp> inverse = combo.inverse();
  for (double x = 5; x < 400; x += 37) {
    for (double y = 3; y < 300; y += 41) {
      double wx, wy, bx, by;
      combo.warpPoint(wx, wy, x, y);
      inverse->warpPoint(bx, by, wx, wy);
      EXPECT_NEAR(bx, x, 1e-7);
      EXPECT_NEAR(by, y, 1e-7);
    }
  }
}

TEST(ComboWarpTest, SetHomographyExchangesAndSetAffArrayTakesOver) {
  ComboWarp combo;
  Homography h(kProjectiveH);
  combo.setHomography(h);
  for (int i = 0; i < 9; ++i) {
    // The argument comes back holding the combo's previous homography, the identity, so
    // setHomography swaps the two rather than copying.
    EXPECT_EQ(h.impl().params()[i], kIdentityH[i]);
    EXPECT_EQ(combo.impl().homography().params()[i], kProjectiveH[i]);
  }
  AffArray array(2, bentNodes(), Affine(kToGrid));
  combo.setAffArray(array);
  EXPECT_EQ(combo.getAffArray().getSize(), 2);
  EXPECT_EQ(combo.getAffArray().getNodeValueCount(), 18);
  EXPECT_EQ(combo.getAffArray().getToGrid().impl().params()[0], 1.0 / 400);
  // The argument holds the previous (placeholder) stage and stays usable.
  EXPECT_EQ(array.getSize(), 0);
  double x, y;
  array.warpPoint(x, y, 1, 1);
  EXPECT_TRUE(std::isnan(x));
}

TEST(ComboWarpTest, DefaultIsAnEmptyPlaceholder) {
  ComboWarp combo;
  EXPECT_EQ(combo.getAffArray().getSize(), 0);
  double x, y;
  combo.warpPoint(x, y, 1, 1);
  EXPECT_TRUE(std::isnan(x));
  // The default combo holds only placeholder stages, so it maps points to NaN and yields an empty
  // outline and no triangles.
  EXPECT_TRUE(combo.outline(cv::Size(4, 4)).empty());
  std::vector<WarpTriangle> triangles;
  combo.impl().getProjectedTriangles(triangles, cv::Size(4, 4));
  EXPECT_TRUE(triangles.empty());
}

TEST(ComboWarpTest, OutlineIsTheArrayOutlineThroughTheHomography) {
  const double shift[9] = {1, 0, 10, 0, 1, 20, 0, 0, 1};
  ComboWarp combo = makeCombo(shift);
  AffArray array(2, bentNodes(), Affine(kToGrid));
  // The array's outline is taken with an empty size, so its vertices do not depend on the image
  // size.
  const std::vector<cv::Point2d> base = array.outline(cv::Size()).vertices();
  const Polygon outline = combo.outline(cv::Size(1, 1));
  ASSERT_EQ(outline.size(), 8u);
  for (size_t i = 0; i < base.size(); ++i) {
    // The translation homography shifts each of the eight boundary vertices by (10, 20).
    EXPECT_EQ(outline.vertices()[i], base[i] + cv::Point2d(10, 20));
  }
  ASSERT_EQ(outline.segments().size(), 8u);
  combo.invert();
  // Inverting the combo leaves its outline unchanged.
  EXPECT_EQ(combo.outline(cv::Size(1, 1)).vertices(), outline.vertices());
}

TEST(ComboWarpTest, ProjectedTrianglesCarryPerspectiveWeights) {
  ComboWarp identity = makeCombo(kIdentityH);
  std::vector<WarpTriangle> plain, projected;
  identity.getAffArray().impl().getTriangles(plain);
  identity.impl().getProjectedTriangles(projected, cv::Size(400, 300));
  ASSERT_EQ(projected.size(), 8u);
  for (size_t t = 0; t < plain.size(); ++t) {
    for (int i = 0; i < 3; ++i) {
      const WarpVertex& a = plain[t].vertex[i];
      const WarpVertex& b = projected[t].vertex[i];
      EXPECT_EQ(a.x, b.x);
      EXPECT_EQ(a.y, b.y);
      EXPECT_EQ(a.u, b.u);
      EXPECT_EQ(a.v, b.v);
      EXPECT_EQ(b.w, 1.0);
    }
  }
  ComboWarp combo = makeCombo(kProjectiveH);
  projected.clear();
  combo.impl().getProjectedTriangles(projected, cv::Size(400, 300));
  const WarpVertex& v = projected[1].vertex[2];  // node (1, 0): grid (0, 0.5)
  const WarpVertex& node = plain[1].vertex[2];
  double x, y;
  Homography(kProjectiveH).warpPoint(x, y, node.x, node.y);
  EXPECT_EQ(v.x, x);
  EXPECT_EQ(v.y, y);
  // The weight is 1 / w, where w comes from the bottom row of the homography applied to the grid
  // point (0, 0.5) scaled back to pixels (0, 150): 1 / (0 - 2e-3 * 150 + 1) = 1 / 0.7. u and v are
  // then multiplied by that weight.
  const double l = 1 / (kProjectiveH[6] * 0 * 400 +
                        kProjectiveH[7] * 0.5 * 300 + kProjectiveH[8]);
  EXPECT_EQ(v.w, l);
  EXPECT_EQ(v.u, 0 * l);
  EXPECT_EQ(v.v, 0.5 * l);
}

TEST(ComboWarpTest, SingularHomographyLeavesTheRestInverted) {
  // The zero middle row makes the homography singular.
  const double singular[9] = {1, 0, 0, 0, 0, 0, 0, 0, 1};
  ComboWarp combo = makeCombo(singular);
  testing::OutputCapture capture;
  combo.invert();
  EXPECT_EQ(capture.take(),
            "***tav::Homography::Impl::invert(): Cannot invert singular "
            "matrix!\n");
  // Inversion carries on past the failed homography: the combo and its array are both marked
  // inverted.
  EXPECT_TRUE(combo.impl().inverted());
  EXPECT_TRUE(combo.impl().array().inverted());
}

TEST(ComboWarpTest, WritesBothChildren) {
  ComboWarp combo;
  Homography h;
  AffArray array(1, Affine());
  combo.setHomography(h);
  combo.setAffArray(array);
  std::ostringstream os;
  combo.writeXML(os, 1);
  EXPECT_EQ(os.str(),
            "\t<combowarp>\n"
            "\t\t<homography>1 0 0 0 1 0 0 0 1 </homography>\n"
            "\t\t<affarray size=\"1\" toGrid=\"1 0 0 1 0\" >0 0 1 0 0 1 1 1 "
            "</affarray>\n"
            "\t</combowarp>\n");
  // Writing both children leaves the stream at its default precision of 6.
  EXPECT_EQ(os.precision(), 6);
}

}  // namespace
}  // namespace tav
