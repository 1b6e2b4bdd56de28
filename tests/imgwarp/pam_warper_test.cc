#include "imgwarp/pam_warper.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "imgwarp/interp_const.h"
#include "imgwarp/interp_const_img.h"
#include "imgwarp/interp_img.h"
#include "imgwarp/triangle_raster.h"
#include "warp_fixtures.h"

namespace tav {
namespace {

using testing::affine;
using testing::arrayOnMap;
using testing::patternImage;
using testing::sameBytes;

const PamWarperImpl<double> kPam;
const ImageWarperImpl<double> kGeneric;

// Records the normalised position asked for at every drawn pixel.
class RecordUV final : public InterpObject<double, double> {
 public:
  bool interpolate(Pixel& out, double u, double v) const override {
    out = Pixel(u, v, 0, 0);
    return true;
  }
};

WarpTriangle triangle(double x0, double y0, double x1, double y1, double x2,
                      double y2) {
  WarpTriangle t;
  const double xy[3][2] = {{x0, y0}, {x1, y1}, {x2, y2}};
  for (int i = 0; i < 3; ++i) {
    t.vertex[i].x = xy[i][0];
    t.vertex[i].y = xy[i][1];
    t.vertex[i].u = xy[i][0] / 10;
    t.vertex[i].v = xy[i][1] / 10;
  }
  return t;
}

cv::Mat paint(const WarpTriangle& t, unsigned short label = 1,
              cv::Mat image = cv::Mat(10, 10, CV_16UC1, cv::Scalar(0))) {
  const InterpConst<double, unsigned short> interp(
      cv::Vec<unsigned short, 4>(label, label, label, 0));
  PamWarperImpl<double>::drawTriangle(t, interp, image);
  return image;
}

TEST(DrawTriangle, FlatTopTriangleCoversRowsZeroToFive) {
  // Upper part skipped (A and B share y); lower part rows 0..5, each from
  // column 0 to ceil of the BC edge at that row (5 - r).
  const WarpTriangle t = triangle(0.5, 0.5, 4.5, 0.5, 0.5, 4.5);
  cv::Mat expected(10, 10, CV_16UC1, cv::Scalar(0));
  for (int r = 0; r <= 5; ++r) {
    expected(cv::Rect(0, r, 6 - r, 1)).setTo(1);
  }
  const cv::Mat got = paint(t);
  EXPECT_TRUE(sameBytes(got, expected)) << got;

  // Any vertex order paints the same pixels.
  int order[3] = {0, 1, 2};
  do {
    WarpTriangle p;
    for (int i = 0; i < 3; ++i) p.vertex[i] = t.vertex[order[i]];
    EXPECT_TRUE(sameBytes(paint(p), expected))
        << order[0] << order[1] << order[2];
  } while (std::next_permutation(order, order + 3));
}

TEST(DrawTriangle, VertexOrderDoesNotChangeGeneralTriangles) {
  const WarpTriangle t = triangle(1.2, 0.7, 8.6, 3.1, 3.3, 8.9);
  const cv::Mat expected = paint(t);
  EXPECT_GT(cv::countNonZero(expected), 20);
  int order[3] = {0, 1, 2};
  while (std::next_permutation(order, order + 3)) {
    WarpTriangle p;
    for (int i = 0; i < 3; ++i) p.vertex[i] = t.vertex[order[i]];
    EXPECT_TRUE(sameBytes(paint(p), expected));
  }
}

TEST(DrawTriangle, LaterTriangleWinsOnASharedEdge) {
  const WarpTriangle first = triangle(0, 0, 8, 0, 0, 8);
  const WarpTriangle second = triangle(8, 0, 8, 8, 0, 8);
  const cv::Mat both = paint(second, 2, paint(first, 1));
  EXPECT_EQ(both.at<unsigned short>(1, 1), 1);
  EXPECT_EQ(both.at<unsigned short>(7, 7), 2);
  EXPECT_EQ(both.at<unsigned short>(4, 4), 2);  // on the diagonal
  const cv::Mat reversed = paint(first, 1, paint(second, 2));
  EXPECT_EQ(reversed.at<unsigned short>(4, 4), 1);

  // On the shared edge both triangles ask for the same source position.
  const RecordUV record;
  cv::Mat a(10, 10, CV_64FC4, cv::Scalar::all(-1));
  cv::Mat b = a.clone();
  PamWarperImpl<double>::drawTriangle(first, record, a);
  PamWarperImpl<double>::drawTriangle(second, record, b);
  for (int r = 0; r <= 8; ++r) {
    const cv::Vec4d pa = a.at<cv::Vec4d>(r, 8 - r);
    const cv::Vec4d pb = b.at<cv::Vec4d>(r, 8 - r);
    EXPECT_NEAR(pa[0], pb[0], 1e-15);
    EXPECT_NEAR(pa[1], pb[1], 1e-15);
    EXPECT_NEAR(pa[0], (8 - r) / 10.0, 1e-15);
  }
}

TEST(DrawTriangle, ClippedToTheImage) {
  EXPECT_EQ(cv::countNonZero(paint(triangle(100, 1, 120, 3, 110, 9))), 0);
  EXPECT_EQ(cv::countNonZero(paint(triangle(-30, -30, -20, -28, -25, -1))), 0);
  const double inf = INFINITY;
  EXPECT_EQ(cv::countNonZero(paint(triangle(1, 1, inf, 3, 5, 9))), 0);
  EXPECT_EQ(cv::countNonZero(paint(triangle(1, 1, 4, NAN, 5, 9))), 0);
  // Partly outside on every side: only the inside is drawn, no overrun.
  const cv::Mat big = paint(triangle(-50, -40, 60, 5, 4, 70));
  EXPECT_EQ(cv::countNonZero(big), 100);
  // Huge but finite coordinates.
  const cv::Mat huge = paint(triangle(-1e300, -1e300, 1e300, 4, 3, 1e300));
  EXPECT_GE(cv::countNonZero(huge), 0);
}

// reach() is the bounding rectangle of the pixels the triangle draws, for
// triangles inside, across and outside the image, steep and flat ones.
TEST(DrawTriangle, ReachIsTheBoundingBoxOfTheDrawnPixels) {
  const double inf = INFINITY;
  const WarpTriangle cases[] = {
      triangle(1.2, 0.7, 8.6, 3.1, 3.3, 8.9),
      triangle(0.5, 0.5, 4.5, 0.5, 0.5, 4.5),
      triangle(-50, -40, 60, 5, 4, 70),
      triangle(2.2, 1.01, 7.9, 1.99, 3.1, 2.02),  // flat: wide spans
      triangle(4.4, -3, 4.6, 12, 4.5, 6),         // steep and thin
      triangle(-3.5, 2.5, 1.5, 2.7, 0.2, 9.4),    // across the left edge
      triangle(8.7, 7.9, 14, 9.1, 9.2, 13),       // across the corner
      triangle(100, 1, 120, 3, 110, 9),           // outside
      triangle(1, 1, 4, NAN, 5, 9),
      triangle(1, 1, inf, 3, 5, 9),
      triangle(-1e300, -1e300, 1e300, 4, 3, 1e300),
  };
  for (const WarpTriangle& t : cases) {
    const cv::Mat drawn = paint(t);
    std::vector<cv::Point> pixels;
    cv::findNonZero(drawn, pixels);
    const cv::Rect expected =
        pixels.empty() ? cv::Rect() : cv::boundingRect(pixels);
    EXPECT_EQ(TriangleRaster<false>(t, drawn.rows).reach(drawn.cols), expected)
        << t.vertex[0].x << " " << t.vertex[0].y;
  }
}

// Draws every triangle of the array with the public drawTriangle and an
// InterpImg: the straightforward path the warper must reproduce. With a
// validity image, each triangle also paints 255 there through an
// InterpConstImg over the source's size, as a triangle of its own.
cv::Mat referenceDraw(const cv::Mat& src, const AffArray::Impl<double>& array,
                      cv::Mat dst, const cv::Point& offset,
                      cv::Mat* validity = nullptr) {
  std::vector<WarpTriangle> triangles;
  array.getTriangles(triangles);
  const cv::Size srcSize = src.size();
  const InterpConstImg<double, unsigned char> mark(
      cv::Vec<unsigned char, 4>(255, 255, 255, 0), &srcSize);
  for (WarpTriangle& t : triangles) {
    for (WarpVertex& v : t.vertex) {
      v.x += offset.x;
      v.y += offset.y;
    }
    if (validity != nullptr)
      PamWarperImpl<double>::drawTriangle(t, mark, *validity);
    switch (src.depth()) {
      case CV_8U:
        PamWarperImpl<double>::drawTriangle(
            t, InterpImg<double, unsigned char>(&src), dst);
        break;
      case CV_16U:
        PamWarperImpl<double>::drawTriangle(
            t, InterpImg<double, unsigned short>(&src), dst);
        break;
      case CV_32F:
        PamWarperImpl<double>::drawTriangle(t, InterpImg<double, float>(&src),
                                            dst);
        break;
      default:
        PamWarperImpl<double>::drawTriangle(t, InterpImg<double, double>(&src),
                                            dst);
    }
  }
  return dst;
}

class PamAgreementTest : public ::testing::TestWithParam<int> {};

TEST_P(PamAgreementTest, WarperMatchesTriangleByTriangleDrawing) {
  const cv::Mat src = patternImage(60, 80, GetParam(), 3);
  const double h[9] = {1.6, 0.5, 10, -0.4, 1.7, 30, 0.002, 0.001, 1};
  const AffArray::Impl<double> array =
      arrayOnMap(7, src.size(), testing::homography(h));
  const cv::Mat start = patternImage(220, 230, GetParam(), 11);
  const cv::Point offset(3, -2);
  cv::Mat dst = start.clone();
  kPam.warpImage(src, array, dst, false, offset, cv::Rect(0, 0, 1, 1));
  EXPECT_TRUE(sameBytes(dst, referenceDraw(src, array, start.clone(), offset)));
  EXPECT_FALSE(sameBytes(dst, start));

  // The validity form paints samples and validity in one pass; both match
  // the triangle-by-triangle drawing.
  const cv::Mat startValidity = patternImage(220, 230, CV_8UC1, 12);
  cv::Mat withValidity = start.clone(), validity = startValidity.clone();
  kPam.warpImage(src, array, withValidity, validity, false, offset,
                 cv::Rect(0, 0, 1, 1));
  cv::Mat expectedValidity = startValidity.clone();
  const cv::Mat expected =
      referenceDraw(src, array, start.clone(), offset, &expectedValidity);
  EXPECT_TRUE(sameBytes(withValidity, expected));
  EXPECT_TRUE(sameBytes(validity, expectedValidity));
  EXPECT_GT(cv::countNonZero(validity != startValidity), 5000);
}

INSTANTIATE_TEST_SUITE_P(Types, PamAgreementTest,
                         ::testing::Values(CV_8UC1, CV_8UC3, CV_16UC1, CV_32FC1,
                                           CV_64FC2));

TEST(PamWarper, MeshOverAStripOfATallDestinationAtAnyThreadCount) {
  // The drawing splits the rows the triangles reach into bands across the
  // threads; rows at the strip's ends, and parts that cut it, must come out
  // as the triangle-by-triangle drawing has them.
  // Turned upside down, so that the strip's last row (1100, a whole row)
  // shows the source's first row, which is sampled there.
  const cv::Mat src = patternImage(60, 80, CV_8UC1, 5);
  const double h[9] = {8.5, 0.3, 20, 0, -1.9, 1100, 0, 0, 1};
  const AffArray::Impl<double> array =
      arrayOnMap(5, src.size(), testing::homography(h));
  const cv::Mat start = patternImage(2000, 800, CV_8UC1, 6);
  const cv::Point offset(4, 3);
  const cv::Mat expected = referenceDraw(src, array, start.clone(), offset);
  const int threads = omp_get_max_threads();
  for (int n : {1, 2, 3}) {
    omp_set_num_threads(n);
    cv::Mat dst = start.clone();
    kPam.warpImage(src, array, dst, false, offset, cv::Rect());
    EXPECT_TRUE(sameBytes(dst, expected)) << n << " threads";
    // Parts that start above, inside and below the strip.
    for (int top : {0, 900, 1000, 1103, 1500}) {
      cv::Mat part = start.rowRange(top, std::min(2000, top + 450)).clone();
      cv::Mat validity(part.size(), CV_8UC1, cv::Scalar(0));
      kPam.warpImagePart(src, array, part, validity, false, offset, cv::Rect(),
                         start.size(), cv::Point(0, top));
      EXPECT_TRUE(sameBytes(part, expected.rowRange(top, top + part.rows)))
          << n << " threads, part from row " << top;
    }
  }
  omp_set_num_threads(threads);
  EXPECT_FALSE(sameBytes(expected, start));
}

TEST(PamWarper, MeshOnOneAffineRendersLikeTheAffine) {
  const cv::Mat src = patternImage(48, 64, CV_8UC1, 21);
  cv::Mat smooth;
  cv::blur(src, smooth, cv::Size(5, 5));  // keep neighbours close
  const Affine::Impl<double> map = affine(1.2, 0.3, 4, -0.2, 1.1, 20);
  const AffArray::Impl<double> array = arrayOnMap(16, src.size(), map);
  cv::Mat viaMesh(100, 110, CV_8UC1, cv::Scalar(0));
  cv::Mat viaAffine = viaMesh.clone();
  kPam.warpImage(smooth, array, viaMesh, true, cv::Point(0, 0),
                 cv::Rect(0, 0, 109, 99));
  kGeneric.warpImage(smooth, map, viaAffine, true, cv::Point(0, 0),
                     cv::Rect(0, 0, 109, 99));
  cv::Mat both = (viaMesh > 0) & (viaAffine > 0);
  cv::Mat diff;
  cv::absdiff(viaMesh, viaAffine, diff);
  diff.setTo(0, ~both);
  double maxDiff = 0;
  cv::minMaxLoc(diff, nullptr, &maxDiff);
  EXPECT_LE(maxDiff, 1.0);
  EXPECT_GT(cv::countNonZero(both), 3000);
}

TEST(PamWarper, ValidityStopsAtTheSourceEdge) {
  // An identity mesh over an 8 x 8 source reaches x = 8 (u = 1), one pixel
  // beyond the last centre: nothing is written there.
  const cv::Mat src = patternImage(8, 8, CV_32FC1, 2);
  const AffArray::Impl<double> array =
      arrayOnMap(2, src.size(), affine(1, 0, 0, 0, 1, 0));
  cv::Mat dst(12, 12, CV_32FC1, cv::Scalar(-1));
  cv::Mat validity(12, 12, CV_8UC1, cv::Scalar(9));
  kPam.warpImage(src, array, dst, validity, false, cv::Point(0, 0),
                 cv::Rect(0, 0, 1, 1));
  cv::Mat expected(12, 12, CV_8UC1, cv::Scalar(9));
  expected(cv::Rect(0, 0, 8, 8)).setTo(255);
  EXPECT_TRUE(sameBytes(validity, expected));
  EXPECT_TRUE(sameBytes(dst(cv::Rect(0, 0, 8, 8)), src));
  EXPECT_EQ(cv::countNonZero(dst(cv::Rect(8, 0, 4, 12)) != -1), 0);
  EXPECT_EQ(cv::countNonZero(dst(cv::Rect(0, 8, 12, 4)) != -1), 0);

  // clear = true zeroes both first.
  kPam.warpImage(src, array, dst, validity, true, cv::Point(0, 0),
                 cv::Rect(0, 0, 1, 1));
  expected.setTo(0);
  expected(cv::Rect(0, 0, 8, 8)).setTo(255);
  EXPECT_TRUE(sameBytes(validity, expected));
}

TEST(PamWarper, MaskedFormUsesLabelsWindowAndMask) {
  const cv::Mat src = patternImage(20, 20, CV_8UC1, 4);
  cv::Mat mask(20, 20, CV_8UC1, cv::Scalar(255));
  mask(cv::Rect(0, 0, 20, 6)).setTo(0);  // rows 0..5 rejected (up to 5.5)
  // World = source shifted by (30, 10).
  const AffArray::Impl<double> array =
      arrayOnMap(4, src.size(), affine(1, 0, 30, 0, 1, 10));
  cv::Mat dst(50, 60, CV_8UC1, cv::Scalar(9));
  const cv::Rect window(0, 0, 44, 24);  // world columns 0..44, rows 0..24
  kPam.warpImage(src, mask, array, dst, false, cv::Point(0, 0), window);
  cv::Mat expected(50, 60, CV_8UC1, cv::Scalar(9));
  // Source rows 6..14 (world rows 16..24), columns 0..14 (world 30..44).
  src(cv::Rect(0, 6, 15, 9)).copyTo(expected(cv::Rect(30, 16, 15, 9)));
  EXPECT_TRUE(sameBytes(dst, expected));

  // Uncovered window pixels keep their values even under clear = false and a
  // mask that admits everything.
  mask.setTo(255);
  cv::Mat all(50, 60, CV_8UC1, cv::Scalar(9));
  kPam.warpImage(src, mask, array, all, false, cv::Point(0, 0),
                 cv::Rect(0, 0, 59, 49));
  EXPECT_EQ(cv::countNonZero(all(cv::Rect(0, 0, 29, 50)) != 9), 0);
  // The last source row and column may fall a rounding error outside the
  // source through the fitted inverse transforms; the rest is the source.
  EXPECT_TRUE(
      sameBytes(all(cv::Rect(30, 10, 19, 19)), src(cv::Rect(0, 0, 19, 19))));
}

TEST(PamWarper, MaskedFormWithTheLargestLabelledArray) {
  // N = 181: 65522 triangles, numbers up to 65521, below the "none" label.
  const cv::Mat src = patternImage(181, 181, CV_8UC1, 8);
  const cv::Mat mask(181, 181, CV_8UC1, cv::Scalar(255));
  const AffArray::Impl<double> array =
      arrayOnMap(181, src.size(), affine(1, 0, 0, 0, 1, 0));
  cv::Mat masked(181, 181, CV_8UC1, cv::Scalar(0));
  kPam.warpImage(src, mask, array, masked, false, cv::Point(0, 0),
                 cv::Rect(0, 0, 180, 180));
  // The fitted cell transforms are the identity up to rounding (which may
  // put the first and last rows and columns just outside the source).
  const cv::Rect inner(1, 1, 179, 179);
  cv::Mat diff;
  cv::absdiff(masked(inner), src(inner), diff);
  double maxDiff = 0;
  cv::minMaxLoc(diff, nullptr, &maxDiff);
  EXPECT_LE(maxDiff, 1.0);
  EXPECT_GT(cv::countNonZero(masked(cv::Rect(170, 170, 10, 10))), 90);
}

TEST(PamWarper, RefusesBadDepthAndOtherWarps) {
  const cv::Mat bad(4, 4, CV_32SC1, cv::Scalar(1));
  const cv::Mat good(4, 4, CV_8UC1, cv::Scalar(1));
  const AffArray::Impl<double> array =
      arrayOnMap(1, good.size(), affine(1, 0, 0, 0, 1, 0));
  cv::Mat dst(4, 4, CV_8UC1, cv::Scalar(9));
  cv::Mat empty;
  try {
    kPam.warpImage(bad, array, dst, true, cv::Point(0, 0), cv::Rect());
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "tav::PamWarper::Impl::warpImage(): Unsupported image depth!");
  }
  try {
    kPam.warpImage(bad, array, empty, true);  // auto-sized: nothing created
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "tav::PamWarper::Impl::warpImage(): Unsupported image depth!");
  }
  EXPECT_TRUE(empty.empty());
  EXPECT_THROW(kPam.warpImage(good, affine(1, 0, 0, 0, 1, 0), dst, true,
                              cv::Point(0, 0), cv::Rect()),
               std::runtime_error);
  EXPECT_EQ(cv::countNonZero(dst != 9), 0);
}

TEST(PamWarper, AutoSizedUsesTheMeshOutline) {
  const cv::Mat src = patternImage(10, 10, CV_8UC1, 6);
  const AffArray::Impl<double> array =
      arrayOnMap(2, src.size(), affine(1, 0, -5, 0, 1, 7));
  cv::Mat dst;
  kPam.warpImage(src, array, dst, true);
  // Boundary nodes span x -5..5, y 7..17: an 11 x 11 destination at (-5, 7).
  EXPECT_EQ(dst.size(), cv::Size(11, 11));
  EXPECT_TRUE(sameBytes(dst(cv::Rect(0, 0, 10, 10)), src));
}

}  // namespace
}  // namespace tav

namespace tav {
namespace {

TEST(SharedWarpers, ConcurrentCallsOnOneInstanceMatchSerialCalls) {
  // The process-wide instances serve several threads at once as long as each
  // call writes its own images.
  const cv::Mat src = testing::patternImage(50, 60, CV_8UC1, 31);
  const double h[9] = {1.2, 0.1, 5, -0.1, 1.1, 7, 0.001, 0.0005, 1};
  const AffArray::Impl<double> array =
      testing::arrayOnMap(6, src.size(), testing::homography(h));
  const Homography::Impl<double> hom = testing::homography(h);
  const int kCalls = 8;
  std::vector<cv::Mat> serial(kCalls), parallel(kCalls);
  auto run = [&](int i, cv::Mat& out) {
    out = cv::Mat(120, 120, CV_8UC1, cv::Scalar(i));
    const cv::Point offset(i, -i);
    if (i % 2 == 0) {
      kPam.warpImage(src, array, out, false, offset, cv::Rect());
    } else {
      kGeneric.warpImage(src, hom, out, false, offset,
                         cv::Rect(-i, i, 119, 119));
    }
  };
  for (int i = 0; i < kCalls; ++i) run(i, serial[i]);
#pragma omp parallel for schedule(static, 1)
  for (int i = 0; i < kCalls; ++i) run(i, parallel[i]);
  for (int i = 0; i < kCalls; ++i) {
    EXPECT_TRUE(testing::sameBytes(serial[i], parallel[i])) << i;
  }
}

}  // namespace
}  // namespace tav
