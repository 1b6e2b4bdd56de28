/*
 * Exercises CamLayout_Impl, which keeps a neighbour list and an adjustment list per camera. The
 * tests cover how pairs are reported, how a count change clears the lists, range checks, operation
 * names, the printed elements, and the breadth-first and cheapest-path searches. Errors come in
 * three forms that the tests keep apart: std::out_of_range, a std::runtime_error whose text
 * raisedBy collects, and an exit with status 1 caught by testing::captureRun. chainLayout builds
 * one shared graph whose short cut is listed on one side only.
 */
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "pose/cam_layout_impl.h"
#include "testing/fatal_capture.h"

namespace tav {
namespace {

using Pairs = CamLayout::CameraPairList;
using Path = CamLayout::CameraPath;

// The text of the std::runtime_error that call raises ("" when none).
std::string raisedBy(const std::function<void()>& call) {
  // Only std::runtime_error is caught; any other exception escapes and fails the test, so "" means
  // the call returned normally.
  try {
    call();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

TEST(CamLayout, NeighborPairsListEachPairByItsLowerCamera) {
  CamLayout_Impl layout(6);
  layout.addNeighbor(0, 1);
  layout.addNeighbor(0, 5);
  layout.addNeighbor(1, 0);
  layout.addNeighbor(1, 2);
  // Pairs come from the lower camera's list in list order, so (1, 0) added by camera 1 is not
  // reported again.
  EXPECT_EQ(layout.getNeighborPairs(), (Pairs{{0, 1}, {0, 5}, {1, 2}}));

  // A pair only the higher camera lists is absent; appending keeps what the
  // caller's list held.
  layout.addNeighbor(4, 3);
  // The {9, 9} entry shows that this overload appends to the caller's list instead of clearing it.
  Pairs pairs{{9, 9}};
  layout.getNeighborPairs(pairs);
  EXPECT_EQ(pairs, (Pairs{{9, 9}, {0, 1}, {0, 5}, {1, 2}}));
}

TEST(CamLayout, SetCameraCountKeepsListsOnlyForTheSameCount) {
  CamLayout_Impl layout(3);
  layout.addNeighbor(0, 1);
  layout.addAdjustment(2, CamLayout::kHFlip);
  // Setting the same count keeps every list; the change to 4 below empties them all.
  layout.setCameraCount(3);
  EXPECT_EQ(layout.getNeighbors(0), CamLayout::NeighborList{1});
  EXPECT_EQ(layout.getAdjustments(2), CamLayout::AdjustmentList{2});

  layout.setCameraCount(4);
  EXPECT_EQ(layout.getCameraCount(), 4u);
  for (uint32_t i = 0; i < 4; i++) {
    EXPECT_TRUE(layout.getNeighbors(i).empty());
    EXPECT_TRUE(layout.getAdjustments(i).empty());
  }
}

TEST(CamLayout, IteratorsWalkTheNeighborList) {
  CamLayout_Impl layout(2);
  layout.addNeighbor(1, 0);
  // The repeat is kept, so camera 1 lists 0 twice; writing through the non-const begin iterator
  // then replaces only the first entry, giving 7, 0.
  layout.addNeighbor(1, 0);
  *layout.neighborsBegin(1) = 7;
  const CamLayout& view = layout;
  std::vector<uint32_t> seen(view.neighborsBegin(1), view.neighborsEnd(1));
  EXPECT_EQ(seen, (std::vector<uint32_t>{7, 0}));
  EXPECT_EQ(view.neighborsBegin(0), view.neighborsEnd(0));
}

TEST(CamLayout, OutOfRangeCamerasAreRefused) {
  CamLayout_Impl layout(2);
  // Any camera id at or above the count, 2 here, is refused with out_of_range by adders, getters
  // and print alike.
  EXPECT_THROW(layout.addNeighbor(2, 0), std::out_of_range);
  EXPECT_THROW(layout.addAdjustment(5, 0), std::out_of_range);
  EXPECT_THROW(layout.getNeighbors(2), std::out_of_range);
  std::ostringstream os;
  EXPECT_THROW(layout.print(2, os, 0), std::out_of_range);
}

TEST(CamLayout, OperationNames) {
  CamLayout_Impl layout;
  const std::vector<std::string> names = {"rot90cw", "rot90ccw", "hflip"};
  // Codes 0, 1 and 2 map to rot90cw, rot90ccw and hflip in both directions; opToString throws for
  // any other code instead of exiting.
  for (int32_t op = 0; op < 3; op++) {
    EXPECT_EQ(layout.opToString(op), names[op]);
    EXPECT_EQ(layout.opFromString(names[op]), op);
  }
  EXPECT_EQ(raisedBy([&] { layout.opToString(3); }),
            "***tav::CamLayout::opToString(): No such operation 3");
  EXPECT_EQ(raisedBy([&] { layout.opToString(-1); }),
            "***tav::CamLayout::opToString(): No such operation -1");
  layout.setCameraCount(1);
  // The code is checked before anything is stored, so camera 0's list stays empty.
  EXPECT_EQ(raisedBy([&] { layout.addAdjustment(0, 3); }),
            "***tav::CamLayout::addAdjustment(): No such operation 3");
  EXPECT_TRUE(layout.getAdjustments(0).empty());
}

TEST(CamLayout, UnknownOperationNameEndsTheRun) {
  CamLayout_Impl layout;
  // Matching is exact, so case, an empty name and a trailing space all miss; an unknown name exits
  // with status 1 rather than throwing.
  for (const std::string name : {"Rot90cw", "", "rot90cw ", "flip"}) {
    auto run = testing::captureRun([&] { layout.opFromString(name); });
    EXPECT_TRUE(run.exited) << name;
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out,
              "tav::CamLayout::opFromString(): No such key '" + name + "'\n");
  }
}

TEST(CamLayout, PrintWritesBothElements) {
  CamLayout_Impl layout(2);
  layout.addNeighbor(0, 1);
  layout.addNeighbor(0, 5);
  layout.addAdjustment(0, CamLayout::kRot90Cw);
  layout.addAdjustment(0, CamLayout::kHFlip);
  std::ostringstream os;
  // print returns the stream it was given; the third argument is the number of leading tabs.
  // Neighbours are each followed by a space, and adjustments are names joined by commas.
  EXPECT_EQ(&layout.print(0, os, 3), &os);
  layout.print(1, os, 0);
  EXPECT_EQ(os.str(),
            "\t\t\t<neighbors>1 5 </neighbors>\n"
            "\t\t\t<adjustments>rot90cw,hflip</adjustments>\n"
            "<neighbors></neighbors>\n"
            "<adjustments></adjustments>\n");
}

// 0 - 1 - 2 - 3 in a chain, and a short cut 0 - 3 listed only by 3.
CamLayout_Impl chainLayout() {
  CamLayout_Impl layout(5);
  layout.addNeighbor(0, 1);
  layout.addNeighbor(1, 0);
  layout.addNeighbor(1, 2);
  layout.addNeighbor(2, 1);
  layout.addNeighbor(2, 3);
  layout.addNeighbor(3, 2);
  // Only camera 3 lists 0, so searches starting at 0 cannot take the short cut, while those
  // starting at 3 can.
  layout.addNeighbor(3, 0);
  return layout;
}

TEST(CamLayout, FindPathFollowsTheListsBreadthFirst) {
  CamLayout_Impl layout = chainLayout();
  EXPECT_EQ(layout.findPath(0, 3), (Path{0, 1, 2, 3}));
  EXPECT_EQ(layout.findPath(3, 1), (Path{3, 2, 1}));  // 3's list: 2 then 0
  EXPECT_EQ(layout.findPath(2, 2), (Path{2}));
  // A camera with no neighbours and an id beyond the count both give an empty path, not an error.
  EXPECT_EQ(layout.findPath(0, 4), Path{});
  EXPECT_EQ(layout.findPath(0, 9), Path{});

  Path path{7};
  // The found path is placed in front of the caller's entries, and an unreachable target leaves
  // the list untouched.
  layout.findPath(1, 3, path);
  EXPECT_EQ(path, (Path{1, 2, 3, 7}));
  layout.findPath(1, 4, path);
  EXPECT_EQ(path, (Path{1, 2, 3, 7}));
}

TEST(CamLayout, FindCheapestPathInBothPrecisions) {
  CamLayout_Impl layout = chainLayout();
  cv::Mat_<double> costs(5, 5, 1.0);
  costs(3, 0) = 10.0;  // the short cut is dear
  double total = 0;
  // costs(i, j) prices the step from i to j. At 10 the three unit steps round the chain (total 3)
  // win; at 2.5 the direct hop wins.
  EXPECT_EQ(layout.findCheapestPath(3, 0, costs, total), (Path{3, 2, 1, 0}));
  EXPECT_EQ(total, 3.0);
  costs(3, 0) = 2.5;
  EXPECT_EQ(layout.findCheapestPath(3, 0, costs, total), (Path{3, 0}));
  EXPECT_EQ(total, 2.5);

  cv::Mat_<float> fcosts(5, 5, 2.0f);
  float ftotal = 0;
  Path path{8};
  // Two steps at 2.0f each give 4; here too the path goes in front of the caller's 8.
  layout.findCheapestPath(0, 2, fcosts, path, ftotal);
  EXPECT_EQ(path, (Path{0, 1, 2, 8}));
  EXPECT_EQ(ftotal, 4.0f);

  // Unreachable: the largest finite cost, nothing added; to itself: 0.
  EXPECT_EQ(layout.findCheapestPath(0, 4, fcosts, ftotal), Path{});
  // An unreachable target reports the largest finite value of the cost type, float here and double
  // below.
  EXPECT_EQ(ftotal, 3.4028235e38f);
  EXPECT_EQ(layout.findCheapestPath(0, 4, costs, total), Path{});
  EXPECT_EQ(total, 1.7976931348623157e308);
  // Start equal to target gives an empty path with total 0, unlike findPath, which returns the
  // single camera.
  EXPECT_EQ(layout.findCheapestPath(1, 1, costs, total), Path{});
  EXPECT_EQ(total, 0.0);

  // The matrix has 4 rows for 5 cameras, so it is refused with a runtime_error before any search.
  EXPECT_EQ(raisedBy([&] {
              layout.findCheapestPath(0, 2, cv::Mat_<double>(4, 5, 1.0), total);
            }),
            "***tav::CamLayout::findCheapestPath(): Cost matrix is smaller "
            "than the camera count");
}

}  // namespace
}  // namespace tav
