// Bad input, end to end: for each damaged, truncated or hostile pose file,
// dataset or output location, what the built renderer prints and its exit
// status, and that no mosaic is left under the final name when a run fails.
// The rows follow the "Bad input" table of the README.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "testing/run_command.h"
#include "testing/temp_dir.h"
#include "video/raw_image.h"

namespace tav {
namespace {

using testing::CommandResult;
using testing::fileExists;
using testing::readFile;
using testing::TempDir;

constexpr int kCols = 4872, kRows = 3248, kCameras = 6;
constexpr size_t kCameraBytes = size_t{kCols} * kRows;
constexpr int kClifCols = 4008, kClifRows = 2672;
constexpr size_t kClifBytes = size_t{kClifCols} * kClifRows;

const std::string kStars = "***";
const std::string kParser = "***tav::CameraMatrixParser::";
const std::string kFrameLines = "Frame 0...\n    Warping...\n";

std::string wpafbName(uint32_t frame, int camera) {
  char name[64];
  std::snprintf(name, sizeof(name), "20091021203308-01%06u-%02d-VIS.raw", frame,
                camera);
  return name;
}

std::string clifName(int camera, uint32_t frame) {
  char name[32];
  std::snprintf(name, sizeof(name), "%06d-%06u.raw", camera, frame);
  return name;
}

// Camera 0 gets `body`; the other cameras get an identity affine warp.
std::string poseWith(const std::string& body, const std::string& camcount = "6",
                     const std::string& cameraTag = "<camera id=\"0\">") {
  std::string doc = "<?xml version=\"1.0\"?>\n<camera-matrix>\n\t<camcount>" +
                    camcount + "</camcount>\n\t<layout>\n\t\t" + cameraTag +
                    body + "</camera>\n";
  for (int i = 1; i < kCameras; i++)
    doc += "\t\t<camera id=\"" + std::to_string(i) +
           "\"><affine>1 0 0 0 1 0</affine></camera>\n";
  return doc + "\t</layout>\n</camera-matrix>\n";
}

const std::string kIdentity = "<affine>1 0 0 0 1 0</affine>";
// What camera 0's element text starts with in poseWith: the white space
// since the last end tag (messages quote the text with it).
const std::string kLead = "\n\t\n\t\t";
const std::string kGoodPose = poseWith(kIdentity);

// One shared set of camera files (made once: they are large) and, per test,
// a run directory and datasets built from symbolic links to them.
class BadInputTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    shared_ = new TempDir();
    // Camera image: a pattern with structure in both directions.
    std::string pixels(kCameraBytes, '\0');
    for (size_t i = 0; i < kCameraBytes; i++)
      pixels[i] = static_cast<char>((i % kCols) * 5 + (i / kCols) * 3 + 1);
    shared_->write("camera.raw", pixels);
    shared_->write("long.raw", pixels + std::string(4096, '\x7f'));
    shared_->write("clif.raw", pixels.substr(0, kClifBytes));
    shared_->write("good.xml", kGoodPose);
  }
  static void TearDownTestSuite() {
    delete shared_;
    shared_ = nullptr;
  }

  void SetUp() override {
    out_ = dir_.file("out");
    mkdir(out_.c_str(), 0755);
  }

  static std::string shared(const std::string& name) {
    return shared_->file(name);
  }

  // A WPAFB09 dataset of frame 0 with every camera linked to the shared
  // image; `change` then alters it.
  std::string wpafbDataset(
      const std::string& name,
      const std::function<void(const std::string&)>& change = nullptr) {
    std::string dir = dir_.file(name);
    mkdir(dir.c_str(), 0755);
    for (int i = 0; i < kCameras; i++)
      symlink(shared("camera.raw").c_str(),
              (dir + "/" + wpafbName(0, i)).c_str());
    if (change) change(dir);
    return dir;
  }

  std::string pose(const std::string& text) {
    return dir_.write("pose.xml", text);
  }

  // Runs the renderer on frame `frame` in the run directory, under a
  // time limit so that a hang fails the test instead of stalling it.
  CommandResult render(const std::string& posePath, const std::string& data,
                       const std::string& frame = "0",
                       const std::string& cwd = "") {
    return testing::runCommand(
        "/usr/bin/timeout",
        {"120", TAV_RENDER_BINARY, "-frame", frame, "-pose", posePath, data},
        cwd.empty() ? out_ : cwd);
  }

  // Names in the run directory (temporary files included).
  std::vector<std::string> outputFiles(const std::string& dir = "") {
    std::vector<std::string> names;
    for (auto& e :
         std::filesystem::directory_iterator(dir.empty() ? out_ : dir))
      names.push_back(e.path().filename().string());
    return names;
  }

  static TempDir* shared_;
  TempDir dir_;
  std::string out_;
};

TempDir* BadInputTest::shared_ = nullptr;

// The mosaic PGM that shows only the camera pixels. An empty camera at the
// identity warp still has an outline, the 2 x 2 pixels around the origin,
// which adds a black first row and column to the canvas (`padded`).
std::string pgmOf(const std::string& pixels, bool padded = false) {
  const int pad = padded ? 1 : 0;
  std::string pgm = "P5\n" + std::to_string(kCols + pad) + " " +
                    std::to_string(kRows + pad) + "\n255\n";
  if (!padded) return pgm + pixels;
  pgm.append(kCols + 1, '\0');
  for (int r = 0; r < kRows; r++) {
    pgm.push_back('\0');
    pgm.append(pixels, static_cast<size_t>(r) * kCols, kCols);
  }
  return pgm;
}

struct PoseRow {
  std::string label;
  std::string text;
  std::string out;
};

// Every row ends the run with status 1 before the dataset is read, and
// leaves no output file.
TEST_F(BadInputTest, PoseFileRows) {
  const std::string data = wpafbDataset("data");
  const std::string five =
      "<?xml version=\"1.0\"?>\n<camera-matrix>\n\t<camcount>5</camcount>\n"
      "\t<layout>\n" +
      std::string("\t\t<camera id=\"0\">") + kIdentity + "</camera>\n";
  std::string fiveCameras = five;
  for (int i = 1; i < 5; i++)
    fiveCameras += "\t\t<camera id=\"" + std::to_string(i) + "\">" + kIdentity +
                   "</camera>\n";
  fiveCameras += "\t</layout>\n</camera-matrix>\n";
  const std::string truncated =
      kGoodPose.substr(0, kGoodPose.find("<camera id=\"3\">") + 9);
  const std::string nested = "<camera id=\"5\"/>";

  const PoseRow rows[] = {
      {"empty file", "",
       kStars + "tav::XMLParser::parse(): Parse error at line 1:\nno element "
                "found\n"},
      {"not XML at all",
       std::string("\x7f"
                   "ELF\x01\x00\x00",
                   7),
       kStars + "tav::XMLParser::parse(): Parse error at line 1:\nnot "
                "well-formed (invalid token)\n"},
      {"malformed XML",
       "<camera-matrix>\n<camcount>6</camcount>\n<layout>\n</camera-matrix>\n",
       kStars +
           "tav::XMLParser::parse(): Parse error at line 4:\nmismatched tag\n"},
      {"truncated copy", truncated,
       kStars +
           "tav::XMLParser::parse(): Parse error at line 8:\nunclosed token\n"},
      {"no camera-matrix element", "<?xml version=\"1.0\"?>\n<pose/>\n",
       kParser + "getCompleteCameraMatrix(): The pose file has no "
                 "camera-matrix element.\n"},
      {"element outside camera-matrix", "<pose><camcount>6</camcount></pose>",
       kParser + "parseCamCountElement(): The camcount element is outside any "
                 "camera-matrix element.\n"},
      {"camcount not a number", poseWith(kIdentity, "six"),
       kStars + "main(): Cannot convert '\n\tsix' to uint.\n"},
      {"camcount absurd", poseWith(kIdentity, "4294967295"),
       kParser + "parseCamCountElement(): Camera count 4294967295 exceeds the "
                 "limit of 4096.\n"},
      {"camcount wraps to 0 (2^32)", poseWith(kIdentity, "4294967296"),
       kParser + "parseAffineStartElement(): Camera id 0 is not below the "
                 "camera count 0.\n"},
      {"camcount disagrees with the dataset", fiveCameras,
       kStars + "main(): The camera count in the pose file does not agree with "
                "the camera count in the dataset.\n"},
      {"camera without id", poseWith(kIdentity, "6", "<camera>"),
       kParser + "parseCameraElement(): No id in the camera element!\n" +
           kParser +
           "parseAffineStartElement(): The affine element belongs to no camera "
           "with an id.\n"},
      {"camera id not a number",
       poseWith(kIdentity, "6", "<camera id=\"zero\">"),
       kStars + "main(): Cannot convert 'zero' to uint.\n"},
      {"camera id out of range", poseWith(kIdentity, "6", "<camera id=\"6\">"),
       kParser + "parseAffineStartElement(): Camera id 6 is not below the "
                 "camera count 6.\n"},
      {"camera id absurd",
       poseWith(kIdentity, "6", "<camera id=\"4000000000\">"),
       kParser + "parseAffineStartElement(): Camera id 4000000000 is not below "
                 "the camera count 6.\n"},
      {"camera without warp", poseWith("<neighbors>1 </neighbors>"),
       kParser + "getCompleteCameraMatrix(): Camera 0 has no warp.\n"},
      {"neighbour out of range",
       poseWith("<neighbors>1 9 </neighbors>" + kIdentity),
       kParser + "parseNeighborsElement(): Neighbor 9 of camera 0 is not below "
                 "the camera count 6.\n"},
      {"neighbour not a number",
       poseWith("<neighbors>1 x</neighbors>" + kIdentity),
       "tav::CameraMatrixParser::parseNeighborsElement(): Error parsing list "
       "of integers: '" +
           kLead + "1 x'.\n"},
      {"neighbour absurd",
       poseWith("<neighbors>99999999999</neighbors>" + kIdentity),
       "tav::CameraMatrixParser::parseNeighborsElement(): Error parsing list "
       "of integers: '" +
           kLead + "99999999999'.\n"},
      {"unknown adjustment",
       poseWith("<adjustments>rot90cw, rot45</adjustments>" + kIdentity),
       "tav::CamLayout::opFromString(): No such key 'rot45'\n"},
      {"affine with five numbers", poseWith("<affine>1 0 0 0 1</affine>"),
       "tav::CameraMatrixParser::parseAffineEndElement(): Error parsing list "
       "of doubles: '" +
           kLead + "1 0 0 0 1'.\n"},
      {"number out of range", poseWith("<affine>1 0 0 0 1 1e999</affine>"),
       "tav::CameraMatrixParser::parseAffineEndElement(): Error parsing list "
       "of doubles: '" +
           kLead + "1 0 0 0 1 1e999'.\n"},
      {"not-a-number", poseWith("<affine>nan 0 0 0 1 0</affine>"),
       "tav::CameraMatrixParser::parseAffineEndElement(): Error parsing list "
       "of doubles: '" +
           kLead + "nan 0 0 0 1 0'.\n"},
      {"second top-level warp", poseWith(kIdentity + kIdentity),
       kParser +
           "parseAffineStartElement(): Affine is not the top-level warp.\n"},
      {"homography with eight numbers",
       poseWith("<homography>1 0 0 0 1 0 0 0</homography>"),
       "tav::CameraMatrixParser::parseHomographyEndElement(): Error parsing "
       "list of doubles: '" +
           kLead + "1 0 0 0 1 0 0 0'.\n"},
      {"homography under another warp", poseWith(kIdentity + "<homography>"),
       kParser + "parseHomographyStartElement(): Homography has uknown parent "
                 "warp.\n"},
      {"homography closed for a camera without warp",
       poseWith("<homography>" + nested + "1 0 0 0 1 0 0 0 1</homography>"),
       kParser + "parseHomographyEndElement(): Unknown warp type.\n"},
      {"affine closed for a camera without warp",
       poseWith("<affine>" + nested + "1 0 0 0 1 0</affine>"),
       kParser + "parseAffineEndElement(): Unknown warp type.\n"},
      {"combowarp under another warp", poseWith(kIdentity + "<combowarp>"),
       kParser + "parseComboWarpStartElement(): ComboWarp is not the top-level "
                 "warp.\n"},
      {"combowarp without affarray",
       poseWith(
           "<combowarp><homography>1 0 0 0 1 0 0 0 1</homography></combowarp>"),
       kParser + "getCompleteCameraMatrix(): Camera 0 has no warp.\n"},
      {"affarray toGrid with four numbers",
       poseWith("<affarray size=\"1\" toGrid=\"1 0 0 1\">0 0 1 0 0 1 1 "
                "1</affarray>"),
       "tav::CameraMatrixParser::parseAffArrayStartElement(): Error parsing "
       "toGrid attribute: '1 0 0 1'.\n"},
      {"affarray under another warp",
       poseWith(kIdentity + "<affarray size=\"1\">"),
       kParser +
           "parseAffArrayStartElement(): AffArray has unknown parent warp.\n"},
      {"affarray size absurd", poseWith("<affarray size=\"2000000000\">"),
       kParser + "parseAffArrayStartElement(): AffArray size 2000000000 is "
                 "outside 1..1024.\n"},
      {"affarray size negative", poseWith("<affarray size=\"-3\">"),
       kParser + "parseAffArrayStartElement(): AffArray size -3 is outside "
                 "1..1024.\n"},
      {"affarray size not a number", poseWith("<affarray size=\"big\">"),
       kStars + "main(): Cannot convert 'big' to int.\n"},
      {"affarray with too few numbers",
       poseWith("<affarray size=\"1\">0 0 1 0 0 1 1</affarray>"),
       kParser + "parseAffArrayEndElement(): Cannot convert '" + kLead +
           "0 0 1 0 0 1 1' to an array of floats\n"},
      {"affarray closed for a camera without warp",
       poseWith("<affarray size=\"1\">" + nested +
                "0 0 1 0 0 1 1 1</affarray>"),
       kParser + "parseAffArrayEndElement(): Unknown warp type.\n"},
      // Camera 0's image warper serves every camera, and a mesh warper
      // refuses the other kinds.
      {"affarray camera 0, affine others",
       poseWith("<affarray size=\"1\">0 0 100 0 0 100 100 100</affarray>"),
       kFrameLines + kStars +
           "main(): tav::PamWarper::Impl::warpImage(): The warp is not an "
           "affine array!\n"},
      {"combowarp camera 0, affine others",
       poseWith(
           "<combowarp><affarray size=\"1\">0 0 100 0 0 100 100 100</affarray>"
           "<homography>1 0 0 0 1 0 0 0 1</homography></combowarp>"),
       kFrameLines + kStars +
           "main(): tav::HomPamWarper::Impl::warpImage(): The warp is not a "
           "combined warp!\n"},
      {"warp too large for the canvas",
       poseWith("<affine>1 0 3e9 0 1 0</affine>"),
       "Frame 0...\n    Warping...\n" + kStars +
           "main(): The mosaic does not fit in integer pixel coordinates.\n"},
  };
  for (const PoseRow& row : rows) {
    SCOPED_TRACE(row.label);
    CommandResult result = render(pose(row.text), data);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, row.out);
    EXPECT_TRUE(outputFiles().empty());
  }
}

// Affine arrays whose nodes are scattered over one square (every value
// within the documented limits) fold the cameras' outlines, which then cross
// the merged outline hundreds of times; the overlaps would grow to tens of
// thousands of vertices, and the seam search with them. Such cameras are
// placed without blending, and the render ends like a normal one.
TEST_F(BadInputTest, FoldedMeshesArePlacedWithoutBlending) {
  const std::string data = wpafbDataset("data");
  uint32_t state = 12345;  // a fixed pseudo-random sequence
  auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return static_cast<double>((state >> 8) % 100000) / 100.0;  // 0 .. 1000
  };
  std::string doc =
      "<?xml "
      "version=\"1.0\"?>\n<camera-matrix>\n<camcount>6</camcount>\n<layout>\n";
  for (int i = 0; i < kCameras; i++) {
    doc += "<camera id=\"" + std::to_string(i) +
           "\"><affarray size=\"4\" toGrid=\"0.000205254 0 0 0.000307882 0\">";
    for (int node = 0; node < 25; node++) {
      const double x = next(), y = next();
      doc += std::to_string(x) + " " + std::to_string(y) + " ";
    }
    doc += "</affarray></camera>\n";
  }
  doc += "</layout>\n</camera-matrix>\n";
  CommandResult result =
      testing::runCommand("/usr/bin/timeout",
                          {"120", TAV_RENDER_BINARY, "-blend", "-frame", "0",
                           "-pose", pose(doc), data},
                          out_);
  EXPECT_EQ(result.status, 0);
  const std::string refused =
      "***tav::BlendedMosaic::blend(): The outline of camera 1 crosses the "
      "mosaic's outline 82 times, more than the limit of 64; the camera is "
      "placed without blending.\n";
  EXPECT_EQ(result.out.substr(0, kFrameLines.size() + refused.size()),
            kFrameLines + refused);
  const std::string last =
      "***tav::BlendedMosaic::blend(): The outline of camera 5 crosses the "
      "mosaic's outline 522 times, more than the limit of 64; the camera is "
      "placed without blending.\n";
  ASSERT_GE(result.out.size(), last.size());
  EXPECT_EQ(result.out.substr(result.out.size() - last.size()), last);
  EXPECT_TRUE(fileExists(out_ + "/000000.pgm"));
}

// A canvas that fits in integer coordinates but not in memory: the image
// library's allocation error, reported by the driver (its text names the
// library version, so only its start is pinned).
TEST_F(BadInputTest, CanvasAboveTheLimitIsRefusedBeforeAllocating) {
  const std::string data = wpafbDataset("data");
  // A 30-byte edit that would ask for a canvas of some 6 gigapixels.
  CommandResult result =
      render(pose(poseWith("<affine>20 0 0 0 20 0</affine>")), data);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out,
            kFrameLines + kStars +
                "main(): The mosaic of 97421 x 64941 pixels exceeds "
                "the limit of 1073741824 pixels.\n");
  EXPECT_TRUE(outputFiles().empty());
}

// With a second core the camera files are read while the pose file is
// parsed. A run that fails, or whose read prints, prints the same lines,
// ends with the same status and leaves the same files as on one core.
TEST_F(BadInputTest, ReadAheadKeepsWhatARunPrintsAndLeaves) {
  const std::string good = wpafbDataset("data");
  const std::string noCamera5 = wpafbDataset("no5", [](const std::string& d) {
    unlink((d + "/" + wpafbName(0, 5)).c_str());
  });
  // Frame 1 only: frame 0 lies before the first frame.
  const std::string fromOne = wpafbDataset("from1", [](const std::string& d) {
    for (int i = 0; i < kCameras; i++)
      rename((d + "/" + wpafbName(0, i)).c_str(),
             (d + "/" + wpafbName(1, i)).c_str());
  });
  const std::string broken =
      dir_.write("broken.xml", kGoodPose.substr(0, kGoodPose.size() / 2));
  struct Row {
    std::string label, pose, data;
    int status;
  } rows[] = {
      {"pose file broken", broken, good, 1},
      {"pose file missing", dir_.file("nothing.xml"), good, 1},
      {"no dataset", shared("good.xml"), dir_.file("nothing"), 1},
      {"frame before the first", shared("good.xml"), fromOne, 1},
      {"camera file missing", shared("good.xml"), noCamera5, 0},
      {"whole frame", shared("good.xml"), good, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    CommandResult runs[2];
    std::string mosaics[2];
    for (int threads : {1, 2}) {
      CommandResult& result = runs[threads - 1];
      result = testing::runCommand(
          "/usr/bin/env",
          {"OMP_NUM_THREADS=" + std::to_string(threads), "timeout", "120",
           TAV_RENDER_BINARY, "-frame", "0", "-pose", row.pose, row.data},
          out_);
      EXPECT_EQ(result.status, row.status) << threads << " " << result.out;
      if (row.status == 0) {
        mosaics[threads - 1] = readFile(out_ + "/000000.pgm");
        unlink((out_ + "/000000.pgm").c_str());
      }
      EXPECT_TRUE(outputFiles().empty());
    }
    EXPECT_EQ(runs[1].out, runs[0].out);
    EXPECT_EQ(runs[1].err, runs[0].err);
    EXPECT_TRUE(mosaics[1] == mosaics[0]);
  }
}

TEST_F(BadInputTest, PoseFilePathRows) {
  const std::string data = wpafbDataset("data");
  struct Row {
    std::string label, path, out;
  } rows[] = {
      {"missing pose file", dir_.file("nothing.xml"),
       kStars + "tav::XMLParser::parse(): Cannot open '" +
           dir_.file("nothing.xml") + "'.\n"},
      {"pose path is a directory", dir_.path(),
       kStars + "tav::XMLParser::parse(): Read error\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    CommandResult result = render(row.path, data);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, row.out);
    EXPECT_TRUE(outputFiles().empty());
  }
}

TEST_F(BadInputTest, DatasetDirectoryRows) {
  const std::string file = dir_.write("plain_file", "x");
  const std::string foreign = dir_.file("foreign");
  mkdir(foreign.c_str(), 0755);
  for (const char* name : {"notes.txt", "frame1.raw",
                           "20091021203308-01-VIS.raw", "000001-000001.pgm"})
    dir_.write("foreign/" + std::string(name), "");
  struct Row {
    std::string label, path;
  } rows[] = {
      {"missing dataset", dir_.file("nothing")},
      {"dataset path is a file", file},
      {"no recognised names", foreign},
      {"empty dataset path", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    CommandResult result = render(shared("good.xml"), row.path);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, kStars +
                              "tav::MVideo::openOrDie(): Cannot read video '" +
                              row.path + "'.\n");
    EXPECT_TRUE(outputFiles().empty());
  }

  // Names the CLIF06 filter accepts ("%06d-%06d." also matches shorter
  // numbers) but that hold no frame number at the fixed positions: the
  // directory opens as CLIF06 without frames.
  const std::string shortNames = dir_.file("short_names");
  mkdir(shortNames.c_str(), 0755);
  dir_.write("short_names/12-34.raw", "");
  CommandResult result = render(shared("good.xml"), shortNames);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out,
            "***tav::CLIF06::openVideo(): No CLIF06 frames in this path!\n"
            "***main(): The requested frame is less than the smallest "
            "possible frame number in the dataset.\n");
  EXPECT_TRUE(outputFiles().empty());
}

// Damaged camera files do not end the run: the camera is flagged and left
// out (missing) or drawn with its unread rows black (short), as with every
// camera at the identity warp the last camera drawn shows.
TEST_F(BadInputTest, CameraFileRows) {
  const std::string pixels = readFile(shared("camera.raw"));
  std::string shortPixels = pixels.substr(0, 1000 * kCols + 17);
  const std::string truncatedImage =
      shortPixels.substr(0, 1000 * kCols) +
      std::string(kCameraBytes - 1000 * kCols, '\0');
  const std::string blackImage(kCameraBytes, '\0');
  auto replace5 = [](const std::function<void(const std::string&)>& make) {
    return [make](const std::string& dir) {
      const std::string path = dir + "/" + wpafbName(0, 5);
      unlink(path.c_str());
      make(path);
    };
  };
  int silentWriter = -1;  // held open while the renderer runs
  struct Row {
    std::string label;
    std::function<void(const std::string&)> change;
    std::string message;  // after "Frame 0...\n", with <5> for camera 5's path
    std::string image;    // expected mosaic pixels
    bool empty = false;   // camera 5 delivers an empty image
  } rows[] = {
      {"missing camera file", replace5([](const std::string&) {}), "", pixels,
       true},
      {"short camera file", replace5([&](const std::string& p) {
         std::ofstream(p, std::ios::binary) << shortPixels;
       }),
       "***tav::WPAFB09::getFrame(): I/O error reading '<5>'.\n",
       truncatedImage},
      {"empty camera file",
       replace5([](const std::string& p) { std::ofstream{p}; }),
       "***tav::WPAFB09::getFrame(): I/O error reading '<5>'.\n", blackImage},
      {"unreadable camera file (a directory)",
       replace5([](const std::string& p) { mkdir(p.c_str(), 0755); }),
       "***tav::WPAFB09::getFrame(): I/O error reading '<5>'.\n", blackImage},
      {"camera file is a FIFO without writer",
       replace5([](const std::string& p) { mkfifo(p.c_str(), 0644); }),
       "***tav::WPAFB09::getFrame(): I/O error reading '<5>'.\n", blackImage},
      {"camera file is a FIFO whose writer never writes",
       replace5([&](const std::string& p) {
         mkfifo(p.c_str(), 0644);
         silentWriter = open(p.c_str(), O_RDWR | O_CLOEXEC);  // Linux: no wait
       }),
       "***tav::WPAFB09::getFrame(): I/O error reading '<5>'.\n", blackImage},
      {"dangling link as camera file", replace5([](const std::string& p) {
         symlink("/nonexistent/camera.raw", p.c_str());
       }),
       "***tav::WPAFB09::getFrame(): Cannot open file '<5>'.\n", pixels, true},
      {"oversized camera file", replace5([](const std::string& p) {
         symlink(shared("long.raw").c_str(), p.c_str());
       }),
       "", pixels},
      {"camera numbers out of range in names",
       [](const std::string& dir) {
         for (int camera : {6, 7, 99}) {
           std::ofstream(dir + "/" + wpafbName(0, camera), std::ios::binary)
               << std::string(kCameraBytes, '\xff');
         }
       },
       "", pixels},
  };
  int index = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const std::string data =
        wpafbDataset("data" + std::to_string(index++), row.change);
    std::string message = row.message;
    const size_t at = message.find("<5>");
    if (at != std::string::npos)
      message.replace(at, 3, data + "/" + wpafbName(0, 5));
    CommandResult result = render(shared("good.xml"), data);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "Frame 0...\n" + message + "    Warping...\n");
    EXPECT_TRUE(readFile(out_ + "/000000.pgm") == pgmOf(row.image, row.empty));
    unlink((out_ + "/000000.pgm").c_str());
  }
  if (silentWriter >= 0) close(silentWriter);
}

TEST_F(BadInputTest, ClifCameraFileRows) {
  const std::string data = dir_.file("clif");
  mkdir(data.c_str(), 0755);
  // Cameras 0 to 4 of frame 7, camera 5 missing, and names for cameras
  // outside the rig.
  for (int i = 0; i < 5; i++)
    symlink(shared("clif.raw").c_str(), (data + "/" + clifName(i, 7)).c_str());
  for (int i : {6, 99})
    symlink(shared("clif.raw").c_str(), (data + "/" + clifName(i, 7)).c_str());
  CommandResult result = render(shared("good.xml"), data, "7");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out,
            "Frame 7...\n***tav::CLIF06::getFrame(): Cannot open file '" +
                data + "/" + clifName(5, 7) + "'.\n    Warping...\n");
  EXPECT_TRUE(fileExists(out_ + "/000007.pgm"));
}

TEST_F(BadInputTest, FrameOutsideTheDatasetRows) {
  // Frames 5 and 6, all cameras.
  const std::string data = wpafbDataset("data", [](const std::string& dir) {
    for (int i = 0; i < kCameras; i++) {
      rename((dir + "/" + wpafbName(0, i)).c_str(),
             (dir + "/" + wpafbName(5, i)).c_str());
      symlink(shared("camera.raw").c_str(),
              (dir + "/" + wpafbName(6, i)).c_str());
    }
  });
  CommandResult before = render(shared("good.xml"), data, "4");
  EXPECT_EQ(before.status, 1);
  EXPECT_EQ(before.out,
            "***main(): The requested frame is less than the smallest possible "
            "frame number in the dataset.\n");
  EXPECT_TRUE(outputFiles().empty());

  // Past the last frame every camera is empty: the mosaic is the 2 x 2
  // bounds of empty outlines.
  for (const std::string frame : {"7", "1234567"}) {
    SCOPED_TRACE(frame);
    CommandResult after = render(shared("good.xml"), data, frame);
    EXPECT_EQ(after.status, 0);
    EXPECT_EQ(after.out, "Frame " + frame + "...\n    Warping...\n");
    const std::string name = frame == "7" ? "000007.pgm" : "1234567.pgm";
    EXPECT_EQ(readFile(out_ + "/" + name),
              std::string("P5\n2 2\n255\n") + std::string(4, '\0'));
  }
  // The empty outlines still span the points where the warps put source
  // pixel (0, 0): with camera 0 moved to (100, 5), the black mosaic spans
  // both corners.
  CommandResult moved =
      render(pose(poseWith("<affine>1 0 100 0 1 5</affine>")), data, "7");
  EXPECT_EQ(moved.status, 0);
  EXPECT_EQ(readFile(out_ + "/000007.pgm"),
            std::string("P5\n102 7\n255\n") + std::string(102 * 7, '\0'));
}

// The expected strerror text of creating a file in `dir`, or "" when it can
// be created there.
std::string createError(const std::string& dir) {
  std::string name = dir + "/.probe.XXXXXX";
  int fd = mkstemp(name.data());
  if (fd >= 0) {
    close(fd);
    unlink(name.c_str());
    return "";
  }
  return std::strerror(errno);
}

TEST_F(BadInputTest, UnwritableOutputDirectory) {
  // /sys refuses new files, also to root (a directory made read-only with
  // chmod does not stop root).
  const std::string error = createError("/sys");
  if (error.empty()) GTEST_SKIP() << "/sys accepts new files here";
  const std::string data = wpafbDataset("data");
  CommandResult result = render(shared("good.xml"), data, "0", "/sys");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, kFrameLines +
                            "***main(): Cannot write the mosaic to "
                            "'000000.pgm': " +
                            error + ".\n");
  EXPECT_FALSE(fileExists("/sys/000000.pgm"));
}

// Disk full while the mosaic is written: a 1 MB file system cannot hold the
// 15.8 MB mosaic. The final name keeps what it held before.
TEST_F(BadInputTest, DiskFullDuringTheWrite) {
  const std::string small = dir_.file("small");
  mkdir(small.c_str(), 0755);
  if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "cannot mount a small file system here: "
                 << std::strerror(errno);
  const std::string data = wpafbDataset("data");
  const std::string old = "P5\n1 1\n255\n\x2a";
  std::ofstream(small + "/000000.pgm", std::ios::binary) << old;
  CommandResult result = render(shared("good.xml"), data, "0", small);
  const std::vector<std::string> left = outputFiles(small);
  const std::string kept = readFile(small + "/000000.pgm");
  umount(small.c_str());
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, kFrameLines +
                            "***main(): Cannot write the mosaic to "
                            "'000000.pgm': No space left on device.\n");
  EXPECT_EQ(left, std::vector<std::string>{"000000.pgm"});  // no temporary file
  EXPECT_EQ(kept, old);
}

// A write that fails part way (here the file-size limit, which any user can
// set with `ulimit -f`) leaves neither the mosaic nor a temporary file. The
// limit is set by a shell in front of the renderer, with the file-size signal
// at its default action: the renderer itself must keep the signal from
// ending the run silently.
TEST_F(BadInputTest, WriteFailsPartWay) {
  const std::string data = wpafbDataset("data");
  ASSERT_EQ(signal(SIGXFSZ, SIG_DFL), SIG_DFL);
  CommandResult result = testing::runCommand(
      "/bin/sh",
      {"-c", "ulimit -f 2048 && exec \"$0\" \"$@\"", TAV_RENDER_BINARY,
       "-frame", "0", "-pose", shared("good.xml"), data},
      out_);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, kFrameLines +
                            "***main(): Cannot write the mosaic to "
                            "'000000.pgm': File too large.\n");
  EXPECT_TRUE(outputFiles().empty());
}

// A run killed during the write leaves its temporary file; the next run
// writing the same output removes it, because no process of that id lives
// on this host. Temporary files of live runs, of other hosts, of other
// outputs and of unknown form stay.
TEST_F(BadInputTest, StaleTemporaryFilesOfKilledRunsAreRemoved) {
  const std::string data = wpafbDataset("data");
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof(host) - 1), 0);
  const pid_t dead = fork();  // an id whose process is surely gone
  if (dead == 0) _exit(0);
  ASSERT_GT(dead, 0);
  waitpid(dead, nullptr, 0);
  const std::string ours = ".000000.pgm." + std::string(host) + ".";
  const std::string stale = ours + std::to_string(dead) + ".Ab12Cd";
  const std::vector<std::string> kept = {
      ours + std::to_string(getpid()) + ".Ab12Cd",  // a live run
      ".000000.pgm.elsewhere." + std::to_string(dead) + ".Ab12Cd",
      ".000001.pgm." + std::string(host) + "." + std::to_string(dead) +
          ".Ab12Cd",
      ".000000.pgm.Ab12Cd",
  };
  for (const std::string& name : kept) dir_.write("out/" + name, "partial");
  dir_.write("out/" + stale, "partial");
  CommandResult result = render(shared("good.xml"), data);
  EXPECT_EQ(result.status, 0) << result.out;
  std::vector<std::string> left = outputFiles();
  std::sort(left.begin(), left.end());
  std::vector<std::string> expected = kept;
  expected.push_back("000000.pgm");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);
}

// The raw read itself: a FIFO, with or without a writer, or a link to one,
// reads as a file whose first read fails, without waiting.
TEST(RawImageFifo, ReadsAsUnreadableWithoutBlocking) {
  TempDir dir;
  const std::string path = dir.file("camera.raw");
  const std::string link = dir.file("link.raw");
  ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
  ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
  alarm(60);  // a blocking read ends the test program instead of stalling it
  for (bool withWriter : {false, true}) {
    // A writer that never writes (O_RDWR does not wait on Linux).
    const int writer = withWriter ? open(path.c_str(), O_RDWR | O_CLOEXEC) : -1;
    for (const std::string& name : {path, link}) {
      SCOPED_TRACE(name + (withWriter ? " with a silent writer" : ""));
      cv::Mat image(4, 8, CV_8UC1, cv::Scalar(9));
      EXPECT_EQ(readRawImage(name, 8, 4, image), RawReadResult::kShort);
      EXPECT_EQ(image.size(), cv::Size(8, 4));
      EXPECT_EQ(cv::countNonZero(image), 0);
    }
    if (writer >= 0) close(writer);
  }
  alarm(0);
}

}  // namespace
}  // namespace tav
