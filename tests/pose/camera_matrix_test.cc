/*
 * Tests for CameraMatrix that check how the camera count, the layout and the per-camera warps
 * relate, and how the XML is written. Copies and assignments share one layout object but get their
 * own warp objects. A count change that differs from the current one empties the warps and the
 * layout. The XML tests compare the exact text, both from a stream and from a saved file.
 */
#include "pose/camera_matrix.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "testing/fatal_capture.h"
#include "testing/temp_dir.h"
#include "warp/affine.h"
#include "warp/homography.h"

namespace tav {
namespace {

// Affine coefficients that move a point by 10 in x and 20 in y; warping (0, 0) gives x = 10, and
// its inverse gives x = -10.
const double kShift[6] = {1, 0, 10, 0, 1, 20};

TEST(CameraMatrix, SetCameraCountKeepsEverythingOnlyForTheSameCount) {
  CameraMatrix matrix(2);
  matrix.getLayout()->addNeighbor(0, 1);
  matrix.getLayout()->addAdjustment(1, CamLayout::kHFlip);
  matrix.setWarp(1, std::make_unique<Affine>(kShift));

  // Setting the count it already has leaves the warp, neighbors and adjustments in place.
  matrix.setCameraCount(2);
  EXPECT_NE(matrix.getWarp(1), nullptr);
  EXPECT_EQ(matrix.getLayout()->getNeighbors(0), CamLayout::NeighborList{1});
  EXPECT_EQ(matrix.getLayout()->getAdjustments(1).size(), 1u);

  // A different count gives three null warps and clears the layout, so the first camera without a
  // warp is 0.
  matrix.setCameraCount(3);
  EXPECT_EQ(matrix.getCameraCount(), 3u);
  EXPECT_EQ(matrix.getWarps(), (std::vector<const Warp*>(3, nullptr)));
  EXPECT_TRUE(matrix.getLayout()->getNeighbors(0).empty());
  EXPECT_TRUE(matrix.getLayout()->getAdjustments(1).empty());
  EXPECT_EQ(matrix.findCameraWithoutWarp(), 0);
}

TEST(CameraMatrix, CopiesShareTheLayoutAndCloneTheWarps) {
  CameraMatrix source(2);
  source.setWarp(0, std::make_unique<Affine>(kShift));
  CameraMatrix copy(source);
  EXPECT_EQ(copy.getLayout(), source.getLayout());
  // The layout is shared, so a neighbor added through the copy shows in the source.
  copy.getLayout()->addNeighbor(1, 0);
  EXPECT_EQ(source.getLayout()->getNeighbors(1), CamLayout::NeighborList{0});

  ASSERT_NE(copy.getWarp(0), nullptr);
  EXPECT_NE(copy.getWarp(0), source.getWarp(0));
  // Only the copy's warp is inverted, which shows the two warps are separate objects.
  copy.getWarp(0)->invert();
  double x, y;
  source.getWarp(0)->warpPoint(x, y, 0, 0);
  EXPECT_EQ(x, 10);
  copy.getWarp(0)->warpPoint(x, y, 0, 0);
  EXPECT_EQ(x, -10);
  EXPECT_EQ(copy.getWarp(1), nullptr);

  CameraMatrix assigned;
  assigned = source;
  EXPECT_EQ(assigned.getLayout(), source.getLayout());
  EXPECT_EQ(assigned.getCameraCount(), 2u);
  EXPECT_NE(assigned.getWarp(0), source.getWarp(0));
  // Only camera 0 has a warp, so the first camera without one is 1.
  EXPECT_EQ(source.findCameraWithoutWarp(), 1);
}

TEST(CameraMatrix, IndicesOutsideTheTablesAreRefused) {
  CameraMatrix matrix(1);
  EXPECT_EQ(matrix.getWarp(1), nullptr);
  EXPECT_THROW(matrix.setWarp(1, std::make_unique<Affine>()),
               std::out_of_range);
  // A layout count changed through a copy never makes getWarps() shorter
  // than the layout.
  CameraMatrix copy(matrix);
  copy.setCameraCount(4);
  EXPECT_EQ(matrix.getWarps().size(), 4u);
  // Index 3 is now inside the table but holds no warp.
  EXPECT_EQ(matrix.getWarp(3), nullptr);
}

TEST(CameraMatrix, WritesTheCanonicalForm) {
  CameraMatrix matrix(2);
  matrix.getLayout()->addNeighbor(0, 1);
  matrix.getLayout()->addNeighbor(0, 5);
  matrix.getLayout()->addAdjustment(0, CamLayout::kRot90Cw);
  matrix.getLayout()->addAdjustment(0, CamLayout::kHFlip);
  matrix.setWarp(0, std::make_unique<Affine>());
  std::ostringstream os;
  matrix.writeXML(os);
  // Each neighbor is followed by a space, adjustments are comma-joined in the order they were
  // added, and an affine line appears only for a camera with a warp. Neighbor 5 is written even
  // though there are only two cameras.
  EXPECT_EQ(os.str(),
            "<?xml version=\"1.0\"?>\n"
            "<camera-matrix>\n"
            "\t<camcount>2</camcount>\n"
            "\t<layout>\n"
            "\t\t<camera id=\"0\">\n"
            "\t\t\t<neighbors>1 5 </neighbors>\n"
            "\t\t\t<adjustments>rot90cw,hflip</adjustments>\n"
            "\t\t\t<affine>1 0 0 0 1 0</affine>\n"
            "\t\t</camera>\n"
            "\t\t<camera id=\"1\">\n"
            "\t\t\t<neighbors></neighbors>\n"
            "\t\t\t<adjustments></adjustments>\n"
            "\t\t</camera>\n"
            "\t</layout>\n"
            "</camera-matrix>\n");
}

TEST(CameraMatrix, SaveXMLOfNoCamerasAndOpenFailure) {
  testing::TempDir dir;
  CameraMatrix empty;
  empty.saveXML(dir.file("empty.xml"));
  EXPECT_EQ(testing::readFile(dir.file("empty.xml")),
            "<?xml version=\"1.0\"?>\n<camera-matrix>\n"
            "\t<camcount>0</camcount>\n\t<layout>\n\t</layout>\n"
            "</camera-matrix>\n");

  std::string bad = dir.file("no/such/dir.xml");
  auto run = testing::captureRun([&] { empty.saveXML(bad); });
  // A file that cannot be opened is reported on standard output, and the call returns without
  // taking the fatal exit path.
  EXPECT_FALSE(run.exited);
  EXPECT_EQ(run.out, "***tav::CameraMatrix::saveXML(): Cannot open file '" +
                         bad + "'.\n");
}

}  // namespace
}  // namespace tav
