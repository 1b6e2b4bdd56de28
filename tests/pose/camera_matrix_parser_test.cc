/*
 * Feeds XML text to CameraMatrixParser and checks the CameraMatrix it builds: layouts, the four
 * warp kinds, nesting rules, exact error output, and a save-and-reload round trip. Parsing runs
 * inside testing::captureRun, so a fatal error shows up as an exited run with status 1 and the
 * exact console output. Failed number conversions instead escape as std::runtime_error. camera0
 * wraps a body in a minimal document for camera 0, and warpOf reads a camera's warp back by its
 * dynamic type. getCameraMatrix returns whatever was built, while getCompleteCameraMatrix also
 * exits when the matrix or a camera's warp is missing.
 */
#include "pose/camera_matrix_parser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "testing/fatal_capture.h"
#include "testing/temp_dir.h"
#include "warp/aff_array.h"
#include "warp/affine.h"
#include "warp/combo_warp.h"
#include "warp/homography.h"

namespace tav {
namespace {

using testing::CapturedRun;
using testing::captureRun;

// The bytes go to parseBuffer by pointer and length inside captureRun, so a fatal parse error
// becomes a CapturedRun with exited set instead of ending the test binary.
CapturedRun parseText(CameraMatrixParser& parser, const std::string& doc) {
  return captureRun([&] { parser.parseBuffer(doc.data(), doc.size()); });
}

// A matrix of `count` cameras whose camera 0 holds `body`.
std::string camera0(const std::string& body, int count = 6) {
  // The count is written as given, so a negative value such as -1 reaches the parser as text and
  // tests how camcount converts it.
  return "<camera-matrix><camcount>" + std::to_string(count) +
         "</camcount><layout><camera id=\"0\">" + body +
         "</camera></layout></camera-matrix>";
}

// Four nodes for an array of size 1, as x y pairs row by row: (0,0), (1,0), (0,1), (1,1), the unit
// cell's own corners.
const char kIdentityMesh[] = "0 0 1 0 0 1 1 1";

template <typename T>
const T* warpOf(const CameraMatrixParser& parser, uint32_t camera) {
  // dynamic_cast gives null both when the camera has no warp and when its warp is another kind, so
  // one ASSERT_NE covers both.
  return dynamic_cast<const T*>(parser.getCameraMatrix()->getWarp(camera));
}

// Copies count parameters into a vector so that EXPECT_EQ can compare and print them as a whole.
std::vector<double> params(const double* p, int count) {
  return std::vector<double>(p, p + count);
}

TEST(CameraMatrixParser, ReadsEveryElement) {
  // The unknown element, with its attribute and text, is skipped without output, and the space
  // after the comma in adjustments is accepted.
  const std::string doc =
      "<?xml version=\"1.0\"?>\n"
      "<camera-matrix>\n"
      "\t<camcount>4</camcount>\n"
      "\t<layout>\n"
      "\t\t<camera id=\"0\">\n"
      "\t\t\t<neighbors>1 3 </neighbors>\n"
      "\t\t\t<adjustments>rot90cw, hflip</adjustments>\n"
      "\t\t\t<affine>1 0 10 0 1 20</affine>\n"
      "\t\t</camera>\n"
      "\t\t<camera id=\"1\"><homography>2 0 0 0 2 0 0 0 1 </homography>"
      "</camera>\n"
      "\t\t<camera id=\"2\"><affarray size=\"1\" toGrid=\"0.5 0 0 0.5 0\" >"
      "0 0 2 0 0 2 2 2 </affarray></camera>\n"
      "\t\t<camera id=\"3\"><combowarp>"
      "<homography>1 0 5 0 1 0 0 0 1 </homography>"
      "<affarray size=\"1\" toGrid=\"1 0 0 1 0\" >0 0 1 0 0 1 1 1 </affarray>"
      "</combowarp><unknown a=\"b\">x</unknown></camera>\n"
      "\t</layout>\n"
      "</camera-matrix>\n";
  CameraMatrixParser parser;
  CapturedRun run = parseText(parser, doc);
  ASSERT_FALSE(run.exited) << run.out;
  EXPECT_EQ(run.out, "");
  std::shared_ptr<CameraMatrix> matrix = parser.getCompleteCameraMatrix();
  ASSERT_EQ(matrix->getCameraCount(), 4u);
  EXPECT_EQ(matrix->getLayout()->getNeighbors(0),
            (CamLayout::NeighborList{1, 3}));
  // Adjustments are stored as codes: rot90cw is 0 and hflip is 2.
  EXPECT_EQ(matrix->getLayout()->getAdjustments(0),
            (CamLayout::AdjustmentList{0, 2}));
  // Only camera 0 lists neighbours, so its two entries are the only pairs.
  EXPECT_EQ(matrix->getLayout()->getNeighborPairs(),
            (CamLayout::CameraPairList{{0, 1}, {0, 3}}));

  ASSERT_NE(warpOf<Affine>(parser, 0), nullptr);
  EXPECT_EQ(params(warpOf<Affine>(parser, 0)->impl().params(), 6),
            (std::vector<double>{1, 0, 10, 0, 1, 20}));
  ASSERT_NE(warpOf<Homography>(parser, 1), nullptr);
  EXPECT_EQ(warpOf<Homography>(parser, 1)->impl().params()[0], 2);

  // The five toGrid numbers fill parameters 0, 1, 2, 4 and 5, leaving 3 at 0 (see
  // NumberListEdgeCases). So the grid point is 0.5 x, 0.5 y, and the mesh with corners at 2
  // doubles it back.
  const AffArray* array = warpOf<AffArray>(parser, 2);
  ASSERT_NE(array, nullptr);
  double x, y;
  array->warpPoint(x, y, 3, 1);  // grid (1.5, 0.5), mesh doubles it
  EXPECT_DOUBLE_EQ(x, 3);
  EXPECT_DOUBLE_EQ(y, 1);

  const ComboWarp* combo = warpOf<ComboWarp>(parser, 3);
  ASSERT_NE(combo, nullptr);
  EXPECT_EQ(combo->impl().array().size(), 1);
  // The identity-corner array with a unit toGrid leaves (0.25, 0.5) in place, and the homography's
  // x shift of 5 moves it to 5.25.
  combo->warpPoint(x, y, 0.25, 0.5);
  EXPECT_DOUBLE_EQ(x, 5.25);
  EXPECT_DOUBLE_EQ(y, 0.5);
}

TEST(CameraMatrixParser, ReadsFromAFileAndAStream) {
  const std::string doc = camera0("<affine>1 0 0 0 1 0</affine>", 1);
  testing::TempDir dir;
  // write stores the document under the temporary directory and returns its path for parse.
  std::string path = dir.write("pose.xml", doc);
  CameraMatrixParser fromFile;
  fromFile.parse(path);
  EXPECT_NE(warpOf<Affine>(fromFile, 0), nullptr);
  CameraMatrixParser fromStream;
  std::istringstream stream(doc);
  fromStream.parse(stream);
  EXPECT_NE(warpOf<Affine>(fromStream, 0), nullptr);
}

// A document together with the exact output, or the exception text, that it must produce.
struct FailureCase {
  std::string document;
  std::string message;
};

// Every document ends the run with status 1 after exactly this output.
TEST(CameraMatrixParser, FailureTable) {
  // Messages appear both with and without the leading ***, so each expected text spells out the
  // form the parser prints.
  const std::string pre = "tav::CameraMatrixParser::";
  const std::string star = "***tav::CameraMatrixParser::";
  // Each document stops just after the faulty element, because the run exits there. The cases
  // cover warp nesting, a four-number toGrid, neighbour text with a non-number or a value past
  // 32-bit unsigned, and unknown or empty adjustment names. They also cover homography text with
  // eight numbers or an overflowing 1e999, affine text that must hold exactly six numbers with no
  // trailing white space, a camera changed inside a warp (Unknown warp type), and a mesh one
  // number short.
  const std::vector<FailureCase> cases = {
      {camera0("<affine>1 0 0 0 1 0</affine><homography>"),
       star + "parseHomographyStartElement(): Homography has uknown parent "
              "warp.\n"},
      {camera0("<homography>1 0 0 0 1 0 0 0 1</homography><affine>"),
       star + "parseAffineStartElement(): Affine is not the top-level "
              "warp.\n"},
      {camera0("<combowarp><affine>"),
       star + "parseAffineStartElement(): Affine is not the top-level "
              "warp.\n"},
      {camera0("<affarray size=\"1\" toGrid=\"1 0 0 1\">"),
       pre + "parseAffArrayStartElement(): Error parsing toGrid attribute: "
             "'1 0 0 1'.\n"},
      {camera0("<affine>1 0 0 0 1 0</affine><affarray size=\"1\">"),
       star + "parseAffArrayStartElement(): AffArray has unknown parent "
              "warp.\n"},
      {camera0("<affine>1 0 0 0 1 0</affine><combowarp>"),
       star + "parseComboWarpStartElement(): ComboWarp is not the top-level "
              "warp.\n"},
      {camera0("<neighbors>1 2 x</neighbors>"),
       pre + "parseNeighborsElement(): Error parsing list of integers: "
             "'1 2 x'.\n"},
      {camera0("<neighbors>1 2x</neighbors>"),
       pre + "parseNeighborsElement(): Error parsing list of integers: "
             "'1 2x'.\n"},
      {camera0("<neighbors>1 4294967296</neighbors>"),
       pre + "parseNeighborsElement(): Error parsing list of integers: "
             "'1 4294967296'.\n"},
      {camera0("<adjustments>Rot90cw</adjustments>"),
       "tav::CamLayout::opFromString(): No such key 'Rot90cw'\n"},
      {camera0("<adjustments>rot90cw,,hflip</adjustments>"),
       "tav::CamLayout::opFromString(): No such key ''\n"},
      {camera0("<homography>1 0 0 0 1 0 0 0</homography>"),
       pre + "parseHomographyEndElement(): Error parsing list of doubles: "
             "'1 0 0 0 1 0 0 0'.\n"},
      {camera0("<homography>1 0 0 0 1 0 0 0 1e999</homography>"),
       pre + "parseHomographyEndElement(): Error parsing list of doubles: "
             "'1 0 0 0 1 0 0 0 1e999'.\n"},
      // The warp is missing: the element's camera changed inside it.
      {camera0("<homography><camera id=\"1\"/>1 0 0 0 1 0 0 0 1"
               "</homography>"),
       star + "parseHomographyEndElement(): Unknown warp type.\n"},
      {camera0("<homography><camera id=\"1\"/><affine>1 0 0 0 1 0</affine>"
               "1 0 0 0 1 0 0 0 1</homography>"),
       star + "parseHomographyEndElement(): Unknown warp type.\n"},
      {camera0("<affine>1 0 0 0 1 0 </affine>"),
       pre + "parseAffineEndElement(): Error parsing list of doubles: "
             "'1 0 0 0 1 0 '.\n"},
      {camera0("<affine>1 0 0 0 1 0\n</affine>"),
       pre + "parseAffineEndElement(): Error parsing list of doubles: "
             "'1 0 0 0 1 0\n'.\n"},
      {camera0("<affine>1 0 0 0 1</affine>"),
       pre + "parseAffineEndElement(): Error parsing list of doubles: "
             "'1 0 0 0 1'.\n"},
      {camera0("<affine>1 0 0 0 1 0 7</affine>"),
       pre + "parseAffineEndElement(): Error parsing list of doubles: "
             "'1 0 0 0 1 0 7'.\n"},
      {camera0("<affine><camera id=\"1\"/><homography>1 0 0 0 1 0 0 0 1"
               "</homography>1 0 0 0 1 0</affine>"),
       star + "parseAffineEndElement(): Unknown warp type.\n"},
      {camera0("<affarray size=\"1\"><camera id=\"1\"/>0 0 1 0 0 1 1 1"
               "</affarray>"),
       star + "parseAffArrayEndElement(): Unknown warp type.\n"},
      {camera0("<affarray size=\"1\">0 0 1 0 0 1 1</affarray>"),
       star + "parseAffArrayEndElement(): Cannot convert '0 0 1 0 0 1 1' to "
              "an array of floats\n"},
      // Messages quote the whole text, the white space before the start tag
      // included.
      {"<camera-matrix><camcount>1</camcount><camera id=\"0\">\n\t"
       "<affine>1 0 0 0 1 0 </affine></camera></camera-matrix>",
       pre + "parseAffineEndElement(): Error parsing list of doubles: "
             "'\n\t1 0 0 0 1 0 '.\n"},
  };
  // A fresh parser for each document, so no state carries over from the case before.
  for (const FailureCase& c : cases) {
    CameraMatrixParser parser;
    CapturedRun run = parseText(parser, c.document);
    EXPECT_TRUE(run.exited) << c.document;
    EXPECT_EQ(run.status, 1) << c.document;
    EXPECT_EQ(run.out, c.message) << c.document;
  }
}

// Documents that would index outside the tables, use a missing matrix or
// size tables without bound: refused with a message and status 1.
TEST(CameraMatrixParser, BadInputIsRefused) {
  const std::string star = "***tav::CameraMatrixParser::";
  // The warning for a camera element without a usable id; it comes before the message of the
  // element inside it that needs an id.
  const std::string noId =
      star + "parseCameraElement(): No id in the camera element!\n";
  // An id or a neighbour at or above camcount is refused, and so is any element before a camcount
  // (count 0). The values -1, 4294967294 and 4294967295 show numbers read as 32-bit unsigned, and
  // 4294967295 is treated like a missing id. camcount is capped at 4096, and affarray size must
  // lie in 1..1024: a missing size reads as 0, and -3 stays signed.
  const std::vector<FailureCase> cases = {
      {camera0("<camera id=\"2\"><neighbors>1</neighbors>", 2),
       star + "parseNeighborsElement(): Camera id 2 is not below the camera "
              "count 2.\n"},
      {"<camera-matrix><layout><camera id=\"0\"><affine>",
       star + "parseAffineStartElement(): Camera id 0 is not below the camera "
              "count 0.\n"},
      {camera0("<camera id=\"4294967294\"><homography>", 2),
       star + "parseHomographyStartElement(): Camera id 4294967294 is not "
              "below the camera count 2.\n"},
      {camera0("<camera><adjustments>hflip</adjustments>", 2),
       noId + star +
           "parseAdjustmentsElement(): The adjustments element belongs to no "
           "camera with an id.\n"},
      {camera0("<camera id=\"4294967295\"><combowarp>", 2),
       noId + star +
           "parseComboWarpStartElement(): The combowarp element belongs to "
           "no camera with an id.\n"},
      {"<root><camcount>2</camcount></root>",
       star + "parseCamCountElement(): The camcount element is outside any "
              "camera-matrix element.\n"},
      {"<camera id=\"0\"><affarray size=\"1\">",
       star + "parseAffArrayStartElement(): The affarray element is outside "
              "any camera-matrix element.\n"},
      {"<camera id=\"0\"><neighbors>1</neighbors></camera>",
       star + "parseNeighborsElement(): The neighbors element is outside any "
              "camera-matrix element.\n"},
      {camera0("<neighbors>0 1 2</neighbors>", 2),
       star + "parseNeighborsElement(): Neighbor 2 of camera 0 is not below "
              "the camera count 2.\n"},
      {camera0("<neighbors>-1</neighbors>", 2),
       star + "parseNeighborsElement(): Neighbor 4294967295 of camera 0 is "
              "not below the camera count 2.\n"},
      {camera0("", 4097),
       star + "parseCamCountElement(): Camera count 4097 exceeds the limit "
              "of 4096.\n"},
      {camera0("", -1),
       star + "parseCamCountElement(): Camera count 4294967295 exceeds the "
              "limit of 4096.\n"},
      {camera0("<affarray size=\"2000000000\">"),
       star + "parseAffArrayStartElement(): AffArray size 2000000000 is "
              "outside 1..1024.\n"},
      {camera0("<affarray size=\"1025\">"),
       star + "parseAffArrayStartElement(): AffArray size 1025 is outside "
              "1..1024.\n"},
      {camera0("<affarray toGrid=\"1 0 0 1 0\">"),
       star + "parseAffArrayStartElement(): AffArray size 0 is outside "
              "1..1024.\n"},
      {camera0("<combowarp><affarray size=\"-3\">"),
       star + "parseAffArrayStartElement(): AffArray size -3 is outside "
              "1..1024.\n"},
      // The affarray's camera becomes a placeholder-only combined warp.
      {camera0("<affarray size=\"1\"><camera id=\"1\"><combowarp/></camera>"
               "0 0 1 0 0 1 1 1</affarray>"),
       star + "parseAffArrayEndElement(): AffArray size 0 is outside "
              "1..1024.\n"},
  };
  for (const FailureCase& c : cases) {
    CameraMatrixParser parser;
    CapturedRun run = parseText(parser, c.document);
    EXPECT_TRUE(run.exited) << c.document;
    EXPECT_EQ(run.status, 1) << c.document;
    EXPECT_EQ(run.out, c.message) << c.document;
  }
}

TEST(CameraMatrixParser, ConversionErrorsAreRaised) {
  // These conversion failures throw out of captureRun rather than exiting, so ADD_FAILURE flags a
  // document that parsed without throwing. White space around camcount text is not trimmed, which
  // is why '\n6 ' fails.
  const std::vector<FailureCase> cases = {
      {camera0("<camera id=\"x1\">"), "Cannot convert 'x1' to uint."},
      {"<camera-matrix><camcount>6x</camcount></camera-matrix>",
       "Cannot convert '6x' to uint."},
      {"<camera-matrix>\n<camcount>6 </camcount></camera-matrix>",
       "Cannot convert '\n6 ' to uint."},
      {camera0("<affarray size=\"2.5\">"), "Cannot convert '2.5' to int."},
  };
  for (const FailureCase& c : cases) {
    CameraMatrixParser parser;
    try {
      parseText(parser, c.document);
      ADD_FAILURE() << c.document;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

TEST(CameraMatrixParser, CameraWithoutIdOnlyWarnsWhenNothingUsesIt) {
  CameraMatrixParser parser;
  // A camera without an id only warns here, because nothing inside it needs the id; the next
  // camera still gets its affine.
  CapturedRun run = parseText(
      parser,
      "<camera-matrix><camcount>1</camcount><layout><camera></camera>"
      "<camera id=\"0\"><affine>1 0 0 0 1 0</affine></camera></layout>"
      "</camera-matrix>");
  EXPECT_FALSE(run.exited);
  EXPECT_EQ(run.out,
            "***tav::CameraMatrixParser::parseCameraElement(): No id in the "
            "camera element!\n");
  EXPECT_NE(warpOf<Affine>(parser, 0), nullptr);
}

TEST(CameraMatrixParser, MissingMatrixOrWarpIsRefusedForRendering) {
  const std::string where =
      "***tav::CameraMatrixParser::getCompleteCameraMatrix(): ";
  // Each of these documents parses without exiting; only getCompleteCameraMatrix exits. It does so
  // when no camera-matrix element exists or any camera below the count lacks a warp, and a
  // combowarp holding only a homography counts as no warp.
  const std::vector<FailureCase> cases = {
      {"<pose/>", where + "The pose file has no camera-matrix element.\n"},
      {camera0("<affine>1 0 0 0 1 0</affine>", 2),
       where + "Camera 1 has no warp.\n"},
      {camera0("<neighbors/>", 1), where + "Camera 0 has no warp.\n"},
      {camera0("<combowarp><homography>1 0 0 0 1 0 0 0 1</homography>"
               "</combowarp>",
               1),
       where + "Camera 0 has no warp.\n"},
  };
  for (const FailureCase& c : cases) {
    CameraMatrixParser parser;
    CapturedRun run = parseText(parser, c.document);
    ASSERT_FALSE(run.exited) << run.out;
    run = captureRun([&] { parser.getCompleteCameraMatrix(); });
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.out, c.message);
  }
  CameraMatrixParser none;
  parseText(none, "<pose/>");
  // getCameraMatrix returns null instead of exiting when no matrix was built.
  EXPECT_EQ(none.getCameraMatrix(), nullptr);
}

TEST(CameraMatrixParser, NumberListEdgeCases) {
  // Ten homography numbers: the tenth is ignored.
  CameraMatrixParser parser;
  // The one parser reads three documents in turn; each parse replaces the matrix the last one
  // built, so each check sees only its own document.
  CapturedRun run = parseText(
      parser, camera0("<homography>1 2 3 4 5 6 7 8 9 10</homography>", 1));
  ASSERT_FALSE(run.exited) << run.out;
  EXPECT_EQ(params(warpOf<Homography>(parser, 0)->impl().params(), 9),
            (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9}));

  // Six toGrid numbers: the sixth is ignored; a3 stays 0.
  run =
      parseText(parser, camera0("<affarray size=\"1\" toGrid=\"2 3 4 5 6 7\">" +
                                    std::string(kIdentityMesh) + "</affarray>",
                                1));
  ASSERT_FALSE(run.exited) << run.out;
  Affine grid = warpOf<AffArray>(parser, 0)->getToGrid();
  EXPECT_EQ(params(grid.impl().params(), 6),
            (std::vector<double>{2, 3, 4, 0, 5, 6}));

  // Node values after the last are ignored.
  run = parseText(parser,
                  camera0("<affarray size=\"1\">" + std::string(kIdentityMesh) +
                              " 9 9 x</affarray>",
                          1));
  ASSERT_FALSE(run.exited) << run.out;
  EXPECT_EQ(warpOf<AffArray>(parser, 0)->getSize(), 1);
}

TEST(CameraMatrixParser, NeighborAndAdjustmentLists) {
  struct ListCase {
    std::string body;
    CamLayout::NeighborList neighbors;
    CamLayout::AdjustmentList adjustments;
  };
  // Lists holding only white space come out empty, and a trailing comma in adjustments adds
  // nothing. Repeated neighbors elements append, keeping duplicates: 3, then 3 and 1, give 3, 3,
  // 1.
  const std::vector<ListCase> cases = {
      {"<neighbors>1 2 \n</neighbors>", {1, 2}, {}},
      {"<neighbors> \t</neighbors><adjustments></adjustments>", {}, {}},
      {"<adjustments>  \n </adjustments>", {}, {}},
      {"<adjustments>rot90cw, hflip</adjustments>", {}, {0, 2}},
      {"<adjustments>rot90ccw,</adjustments>", {}, {1}},
      {"<neighbors>3</neighbors><neighbors>3 1</neighbors>", {3, 3, 1}, {}},
  };
  for (const ListCase& c : cases) {
    CameraMatrixParser parser;
    CapturedRun run = parseText(parser, camera0(c.body));
    ASSERT_FALSE(run.exited) << c.body << run.out;
    std::shared_ptr<CamLayout> layout = parser.getCameraMatrix()->getLayout();
    EXPECT_EQ(layout->getNeighbors(0), c.neighbors) << c.body;
    EXPECT_EQ(layout->getAdjustments(0), c.adjustments) << c.body;
  }
}

TEST(CameraMatrixParser, HomographyInsideComboWarpSetsItsPart) {
  CameraMatrixParser parser;
  // The homography may follow the affarray inside combowarp; it fills the combo's homography part
  // with its x shift of 7.
  CapturedRun run =
      parseText(parser, camera0("<combowarp><affarray size=\"1\">" +
                                    std::string(kIdentityMesh) +
                                    "</affarray><homography>1 0 7 0 1 0 0 0 1"
                                    "</homography></combowarp>",
                                1));
  ASSERT_FALSE(run.exited) << run.out;
  const ComboWarp* combo = warpOf<ComboWarp>(parser, 0);
  ASSERT_NE(combo, nullptr);
  EXPECT_EQ(combo->impl().homography().params()[2], 7);
  EXPECT_EQ(combo->impl().array().size(), 1);
}

TEST(CameraMatrixParser, LaterElementsReplaceEarlierOnes) {
  // A second camera-matrix starts over; a second camcount with another count
  // drops what the first built.
  CameraMatrixParser parser;
  CapturedRun run =
      parseText(parser, "<doc>" + camera0("<affine>1 0 0 0 1 0</affine>", 1) +
                            camera0("<neighbors>1</neighbors>", 2) + "</doc>");
  ASSERT_FALSE(run.exited) << run.out;
  std::shared_ptr<CameraMatrix> matrix = parser.getCameraMatrix();
  EXPECT_EQ(matrix->getCameraCount(), 2u);
  // The second camcount of 2 drops camera 0's affine from the first document, so its warp is null.
  EXPECT_EQ(matrix->getWarp(0), nullptr);
  EXPECT_EQ(matrix->getLayout()->getNeighbors(0), CamLayout::NeighborList{1});
}

// Four warp kinds written by saveXML and read back: the same cameras,
// neighbours, adjustments and parameters, bit for bit.
TEST(CameraMatrixParser, SaveXMLRoundTrip) {
  CameraMatrix source(5);
  std::shared_ptr<CamLayout> layout = source.getLayout();
  layout->addNeighbor(0, 1);
  layout->addNeighbor(0, 4);
  layout->addNeighbor(1, 0);
  layout->addNeighbor(2, 3);
  layout->addNeighbor(3, 2);
  layout->addAdjustment(0, CamLayout::kRot90Cw);
  layout->addAdjustment(0, CamLayout::kHFlip);
  layout->addAdjustment(3, CamLayout::kRot90Ccw);

  // Thirds, sevenths, a long mantissa, 1e-300 and negative zero can only come back bit for bit if
  // every significant digit is written; memcmp also sees the sign of -0.0.
  const double a[6] = {0.1,     -1.0 / 3, 1234.5678901234567,
                       2.0 / 7, 1e-300,   -0.0};
  source.setWarp(0, std::make_unique<Affine>(a));
  const double h[9] = {1.0 / 3, 0.2, -7e10, 4, 5.0 / 9, 6, 1e-7, -3e-9, 1};
  source.setWarp(1, std::make_unique<Homography>(h));

  // toGrid values that six significant digits carry exactly.
  const double g[6] = {0.0002, 0, 0.5, 0, 0.0003, -0.25};
  const int n = 2;
  std::vector<double> nodes;
  for (int r = 0; r <= n; r++) {
    for (int c = 0; c <= n; c++) {
      // A 2 x 2 array has 3 x 3 nodes, stored row by row as x then y. The centre node is moved 7.7
      // in x so that the four cells differ.
      nodes.push_back(c * 1000.0 / 3 + r * 0.1 + (r == 1 && c == 1 ? 7.7 : 0));
      nodes.push_back(r * 2000.0 / 7 - c * 0.3);
    }
  }
  source.setWarp(2, std::make_unique<AffArray>(n, nodes, Affine(g)));
  auto combo = std::make_unique<ComboWarp>();
  Homography part(h);
  combo->setHomography(part);
  AffArray stage(n, nodes, Affine(g));
  combo->setAffArray(stage);
  source.setWarp(3, std::move(combo));
  // Camera 4 has no warp and writes none.

  testing::TempDir dir;
  std::string path = dir.file("pose.xml");
  // saveXML writes every camera with a warp; camera 4 gets its layout entries but no warp element.
  source.saveXML(path);
  CameraMatrixParser parser;
  CapturedRun run = captureRun([&] { parser.parse(path); });
  ASSERT_FALSE(run.exited) << run.out;
  std::shared_ptr<CameraMatrix> read = parser.getCameraMatrix();
  ASSERT_NE(read, nullptr);

  ASSERT_EQ(read->getCameraCount(), 5u);
  for (uint32_t i = 0; i < 5; i++) {
    EXPECT_EQ(read->getLayout()->getNeighbors(i), layout->getNeighbors(i));
    EXPECT_EQ(read->getLayout()->getAdjustments(i), layout->getAdjustments(i));
  }
  // memcmp compares the stored bits, so 0.0 against -0.0 or any rounding in the text form counts
  // as a difference.
  auto sameBits = [](const double* x, const double* y, int count) {
    return std::memcmp(x, y, sizeof(double) * count) == 0;
  };
  // Besides size, nodes and toGrid, each cell's two affine transforms (k = 0 and 1) must match bit
  // for bit.
  auto sameArray = [&](const AffArray::Impl<double>& x,
                       const AffArray::Impl<double>& y) {
    EXPECT_EQ(x.size(), y.size());
    EXPECT_TRUE(sameBits(x.nodes(), y.nodes(), x.nodeValueCount()));
    EXPECT_TRUE(sameBits(x.toGrid().params(), y.toGrid().params(), 6));
    for (int r = 0; r < n; r++)
      for (int c = 0; c < n; c++)
        for (int k = 0; k < 2; k++)
          EXPECT_TRUE(sameBits(x.transform(r, c, k).params(),
                               y.transform(r, c, k).params(), 6));
  };

  const Affine* affine = warpOf<Affine>(parser, 0);
  ASSERT_NE(affine, nullptr);
  EXPECT_TRUE(sameBits(affine->impl().params(), a, 6));
  const Homography* homography = warpOf<Homography>(parser, 1);
  ASSERT_NE(homography, nullptr);
  EXPECT_TRUE(sameBits(homography->impl().params(), h, 9));
  const AffArray* array = warpOf<AffArray>(parser, 2);
  ASSERT_NE(array, nullptr);
  sameArray(array->impl(),
            static_cast<const AffArray*>(source.getWarp(2))->impl());
  const ComboWarp* readCombo = warpOf<ComboWarp>(parser, 3);
  ASSERT_NE(readCombo, nullptr);
  EXPECT_TRUE(sameBits(readCombo->impl().homography().params(), h, 9));
  sameArray(readCombo->impl().array(),
            static_cast<const ComboWarp*>(source.getWarp(3))->impl().array());
  EXPECT_EQ(read->getWarp(4), nullptr);

  // Writing the matrix read back reproduces the file.
  std::ostringstream again;
  // Writing the matrix that was read back must give the saved file's text byte for byte, so
  // formatting and number output are stable across a save-and-load cycle.
  read->writeXML(again);
  EXPECT_EQ(again.str(), testing::readFile(path));
}

}  // namespace
}  // namespace tav
