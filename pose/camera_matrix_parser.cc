/*
 * Builds a CameraMatrix from a pose file through the callbacks of XMLParser. Start elements create
 * the matrix, select the camera by its id and put an empty warp into the camera's slot, or reset a
 * stage of a ComboWarp already there. End elements parse the text read for the element and fill in
 * the count, the lists or the warp numbers. Every check goes through fatal or listError. The order
 * matters: camcount must precede the camera elements, because ids and neighbours are checked
 * against the count and a later count change clears the warps.
 */
#include "pose/camera_matrix_parser.h"

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "pose/xml_parser.h"
#include "sys/report.h"
#include "sys/text.h"
#include "warp/aff_array.h"
#include "warp/affine.h"
#include "warp/combo_warp.h"
#include "warp/homography.h"

namespace tav {

namespace {

// Stored in camera_ while no camera element with an id is open; every camera-level element is
// rejected while it holds.
constexpr int32_t kNoCamera = -1;

const char kParseCamera[] = "tav::CameraMatrixParser::parseCameraElement";
const char kParseCamCount[] = "tav::CameraMatrixParser::parseCamCountElement";
const char kParseNeighbors[] = "tav::CameraMatrixParser::parseNeighborsElement";
const char kParseAdjustments[] =
    "tav::CameraMatrixParser::parseAdjustmentsElement";
const char kHomographyStart[] =
    "tav::CameraMatrixParser::parseHomographyStartElement";
const char kHomographyEnd[] =
    "tav::CameraMatrixParser::parseHomographyEndElement";
const char kAffineStart[] = "tav::CameraMatrixParser::parseAffineStartElement";
const char kAffineEnd[] = "tav::CameraMatrixParser::parseAffineEndElement";
const char kAffArrayStart[] =
    "tav::CameraMatrixParser::parseAffArrayStartElement";
const char kAffArrayEnd[] = "tav::CameraMatrixParser::parseAffArrayEndElement";
const char kComboWarpStart[] =
    "tav::CameraMatrixParser::parseComboWarpStartElement";
const char kComplete[] = "tav::CameraMatrixParser::getCompleteCameraMatrix";

// The list-parsing messages are printed without the asterisks.
[[noreturn]] void listError(const char* where, const std::string& what,
                            const std::string& text) {
  // Prints the message and ends the program through fatalExit, so callers never go on with a
  // half-read list.
  say(std::string(where) + "(): " + what + ": '" + text + "'.\n");
  fatalExit();
}

// Reads `count` doubles by formatted stream extraction; false when one fails.
bool readDoubles(std::istringstream& in, double* values, size_t count) {
  // Stops at the first value that fails, leaving the later entries as the caller had them; text
  // after the last value read is not looked at.
  for (size_t i = 0; i < count; i++) {
    if (!(in >> values[i])) return false;
  }
  return true;
}

void checkAffArraySize(const char* where, int n) {
  // n is rejected before any AffArray is made; a missing size attribute leaves n at 0 and ends
  // here.
  if (n < 1 || n > CameraMatrixParser::kMaxAffArraySize) {
    fatal(where, "AffArray size " + std::to_string(n) + " is outside 1.." +
                     std::to_string(CameraMatrixParser::kMaxAffArraySize) +
                     ".");
  }
}

}  // namespace

// The reader itself: start elements create the matrix, select the camera and
// create warps; end elements read the element text (the parser's text buffer,
// which starts with the white space before the element's start tag).
class CameraMatrixParser::Impl : public XMLParser {
 public:
  std::shared_ptr<CameraMatrix> matrix;

 protected:
  // Names not listed here (camcount, neighbors, adjustments) do nothing at their start; their text
  // is used only at the end tag.
  void startElement(const XMLElement& element) override {
    const std::string& name = element.name;
    if (name == "camera-matrix") {
      // A second camera-matrix element replaces the matrix built so far; a pointer already taken
      // from getCameraMatrix keeps the old one.
      matrix = std::make_shared<CameraMatrix>(0);
      camera_ = kNoCamera;
    } else if (name == "camera") {
      parseCameraElement(element);
    } else if (name == "homography") {
      parseHomographyStartElement();
    } else if (name == "affine") {
      parseAffineStartElement();
    } else if (name == "affarray") {
      parseAffArrayStartElement(element);
    } else if (name == "combowarp") {
      parseComboWarpStartElement();
    }
  }

  void endElement(const XMLElement& element) override {
    const std::string& name = element.name;
    if (name == "camcount") {
      parseCamCountElement();
    } else if (name == "neighbors") {
      parseNeighborsElement();
    } else if (name == "adjustments") {
      parseAdjustmentsElement();
    } else if (name == "homography") {
      parseHomographyEndElement();
    } else if (name == "affine") {
      parseAffineEndElement();
    } else if (name == "affarray") {
      parseAffArrayEndElement();
    }
  }

 private:
  CameraMatrix& matrixOrDie(const char* where, const char* element) {
    if (!matrix) {
      fatal(where, std::string("The ") + element +
                       " element is outside any camera-matrix element.");
    }
    return *matrix;
  }

  // The current camera, once it is known to index the matrix's tables.
  uint32_t cameraOrDie(const char* where, const char* element) {
    CameraMatrix& m = matrixOrDie(where, element);
    if (camera_ == kNoCamera) {
      fatal(where, std::string("The ") + element +
                       " element belongs to no camera with an id.");
    }
    uint32_t camera = static_cast<uint32_t>(camera_);
    if (camera >= m.getCameraCount()) {
      fatal(where, "Camera id " + std::to_string(camera) +
                       " is not below the camera count " +
                       std::to_string(m.getCameraCount()) + ".");
    }
    return camera;
  }

  // The warp stored for the current camera, or null.
  Warp* currentWarp(const char* where, const char* element) {
    uint32_t camera = cameraOrDie(where, element);
    return matrix->getWarp(camera);
  }

  // Does no checks of its own: every caller first calls currentWarp, which has validated camera_
  // against the count.
  void setCurrentWarp(std::unique_ptr<Warp> warp) {
    matrix->setWarp(static_cast<uint32_t>(camera_), std::move(warp));
  }

  void parseCameraElement(const XMLElement& element) {
    camera_ = kNoCamera;
    for (const auto& attribute : element.attributes) {
      if (attribute.first == "id") {
        // The id wraps through uint32_t into int32_t; cameraOrDie casts it back, so ids from 2^31
        // up are still compared with the count as unsigned values, while one whose bits equal
        // kNoCamera reads as no id.
        camera_ = static_cast<int32_t>(
            static_cast<uint32_t>(toUint(attribute.second)));
      }
    }
    // Only reported: parsing goes on with camera_ at kNoCamera, so each warp or list element of
    // this camera is then fatal in cameraOrDie.
    if (camera_ == kNoCamera)
      report(kParseCamera, "No id in the camera element!");
  }

  void parseHomographyStartElement() {
    Warp* warp = currentWarp(kHomographyStart, "homography");
    // An empty slot gets a top-level Homography; inside a ComboWarp the default-constructed
    // Homography replaces the combo's homography stage until the end tag supplies the numbers.
    if (warp == nullptr) {
      setCurrentWarp(std::make_unique<Homography>());
    } else if (ComboWarp* combo = dynamic_cast<ComboWarp*>(warp)) {
      Homography identity;
      combo->setHomography(identity);
    } else {
      fatal(kHomographyStart, "Homography has uknown parent warp.");
    }
  }

  void parseAffineStartElement() {
    // Any warp already in the slot, including a ComboWarp, makes an affine element fatal.
    if (currentWarp(kAffineStart, "affine") != nullptr)
      fatal(kAffineStart, "Affine is not the top-level warp.");
    setCurrentWarp(std::make_unique<Affine>());
  }

  void parseAffArrayStartElement(const XMLElement& element) {
    int n = 0;
    double grid[6] = {1, 0, 0, 0, 1, 0};
    for (const auto& attribute : element.attributes) {
      if (attribute.first == "size") {
        // Only checked later, by checkAffArraySize, after the parent warp is known.
        n = static_cast<int32_t>(toInt(attribute.second));
      } else if (attribute.first == "toGrid") {
        // Five values: a3 is not written and stays 0.
        std::istringstream in(attribute.second);
        if (!(in >> grid[0] >> grid[1] >> grid[2] >> grid[4] >> grid[5])) {
          listError(kAffArrayStart, "Error parsing toGrid attribute",
                    attribute.second);
        }
      }
    }
    Warp* warp = currentWarp(kAffArrayStart, "affarray");
    ComboWarp* combo = dynamic_cast<ComboWarp*>(warp);
    // An empty slot takes the array as the top-level warp; a ComboWarp takes a copy as its stage;
    // any other warp is fatal.
    if (warp != nullptr && combo == nullptr)
      fatal(kAffArrayStart, "AffArray has unknown parent warp.");
    checkAffArraySize(kAffArrayStart, n);
    // Made in place: an AffArray is copied, never moved.
    auto array = std::make_unique<AffArray>(n, Affine(grid));
    if (combo == nullptr) {
      setCurrentWarp(std::move(array));
    } else {
      // The combo holds its own copy, and the unique_ptr frees this one when the function returns.
      combo->setAffArray(*array);
    }
  }

  void parseComboWarpStartElement() {
    if (currentWarp(kComboWarpStart, "combowarp") != nullptr)
      fatal(kComboWarpStart, "ComboWarp is not the top-level warp.");
    setCurrentWarp(std::make_unique<ComboWarp>());
  }

  void parseCamCountElement() {
    CameraMatrix& m = matrixOrDie(kParseCamCount, "camcount");
    // Cast to 32 bits before the limit test. If n differs from the current count, every neighbour,
    // adjustment and warp read so far is dropped.
    uint32_t n = static_cast<uint32_t>(toUint(textBuffer()));
    if (n > kMaxCameraCount) {
      fatal(kParseCamCount, "Camera count " + std::to_string(n) +
                                " exceeds the limit of " +
                                std::to_string(kMaxCameraCount) + ".");
    }
    m.setCameraCount(n);
  }

  void parseNeighborsElement() {
    const std::string& text = textBuffer();
    std::istringstream in(text);
    for (;;) {
      // Skipping the white space first tells the end of the text from a
      // value that cannot be read (including one too large for 32 bits).
      in >> std::ws;
      if (in.eof()) break;
      unsigned int j = 0;
      if (!(in >> j)) {
        listError(kParseNeighbors, "Error parsing list of integers", text);
      }
      // Resolved per value, so an empty or blank list needs no camera. With a count of 3, "1 2"
      // adds neighbours 1 and 2, and "3" is fatal.
      uint32_t camera = cameraOrDie(kParseNeighbors, "neighbors");
      uint32_t count = matrix->getCameraCount();
      if (j >= count) {
        fatal(kParseNeighbors, "Neighbor " + std::to_string(j) + " of camera " +
                                   std::to_string(camera) +
                                   " is not below the camera count " +
                                   std::to_string(count) + ".");
      }
      // Each value goes to addNeighbor as read, in text order and with repeats kept.
      matrix->getLayout()->addNeighbor(camera, j);
    }
  }

  void parseAdjustmentsElement() {
    const std::string text = textBuffer();
    // Blank text adds nothing; otherwise every comma-separated piece is trimmed and passed on,
    // even an empty one between two commas.
    if (trim(text).empty()) return;
    std::istringstream in(text);
    std::string piece;
    // getline yields no piece after a comma that ends the text.
    while (std::getline(in, piece, ',')) {
      std::shared_ptr<CamLayout> layout =
          matrixOrDie(kParseAdjustments, "adjustments").getLayout();
      // opFromString decides what a name maps to; this loop adds every result it gets.
      int32_t op = layout->opFromString(trim(piece));
      layout->addAdjustment(cameraOrDie(kParseAdjustments, "adjustments"), op);
    }
  }

  void parseHomographyEndElement() {
    const std::string& text = textBuffer();
    std::istringstream in(text);
    double h[9];
    // Nine values in row order of the homography; anything after the ninth is ignored, unlike the
    // affine case.
    if (!readDoubles(in, h, 9)) {
      listError(kHomographyEnd, "Error parsing list of doubles", text);
    }
    Warp* warp = currentWarp(kHomographyEnd, "homography");
    if (Homography* homography = dynamic_cast<Homography*>(warp)) {
      *homography = Homography(h);
    } else if (ComboWarp* combo = dynamic_cast<ComboWarp*>(warp)) {
      Homography part(h);
      combo->setHomography(part);
    } else {
      fatal(kHomographyEnd, "Unknown warp type.");
    }
  }

  void parseAffineEndElement() {
    const std::string& text = textBuffer();
    std::istringstream in(text);
    double a[6];
    // Exactly six numbers, the sixth ending the text.
    if (!readDoubles(in, a, 6) || !in.eof()) {
      listError(kAffineEnd, "Error parsing list of doubles", text);
    }
    // An empty slot also fails the cast, so an affine end tag without its start element is fatal.
    Affine* affine = dynamic_cast<Affine*>(currentWarp(kAffineEnd, "affine"));
    if (affine == nullptr) fatal(kAffineEnd, "Unknown warp type.");
    *affine = Affine(a);
  }

  void parseAffArrayEndElement() {
    Warp* warp = currentWarp(kAffArrayEnd, "affarray");
    AffArray* array = dynamic_cast<AffArray*>(warp);
    ComboWarp* combo = dynamic_cast<ComboWarp*>(warp);
    // Other warp types and an empty slot are fatal; the start element has placed one of these two.
    if (array == nullptr && combo == nullptr)
      fatal(kAffArrayEnd, "Unknown warp type.");
    // The array the start element placed, read in place: a copy of a large
    // array costs about a third of fitting it.
    const AffArray::Impl<double>& target =
        array != nullptr ? array->impl() : combo->impl().array();
    // The size and grid set by the start element are reused here, so the end tag only supplies the
    // node values.
    const int n = target.size();
    checkAffArraySize(kAffArrayEnd, n);
    const std::string& text = textBuffer();
    std::istringstream in(text);
    // How many doubles are read comes from the target array; extra text after them is ignored.
    std::vector<double> values(static_cast<size_t>(target.nodeValueCount()));
    if (!readDoubles(in, values.data(), values.size())) {
      fatal(kAffArrayEnd,
            "Cannot convert '" + text + "' to an array of floats");
    }
    AffArray built(
        n, values,
        Affine(std::make_unique<Affine::Impl<double>>(target.toGrid())));
    if (array != nullptr) {
      // After the swap, built holds the placeholder data and frees it when the function returns;
      // only the combo path copies the array.
      array->impl().swap(built.impl());
    } else {
      combo->setAffArray(built);
    }
  }

  // Kept across callbacks: set at each camera start tag, reset at each camera-matrix start tag.
  int32_t camera_ = kNoCamera;
};

CameraMatrixParser::CameraMatrixParser() : impl_(std::make_unique<Impl>()) {}

CameraMatrixParser::~CameraMatrixParser() = default;

void CameraMatrixParser::parse(const std::string& path) { impl_->parse(path); }

void CameraMatrixParser::parse(std::istream& stream) { impl_->parse(stream); }

void CameraMatrixParser::parseBuffer(const char* data, size_t size) {
  impl_->parseBuffer(data, size);
}

// May be null or hold cameras without warps; getCompleteCameraMatrix checks for both.
std::shared_ptr<CameraMatrix> CameraMatrixParser::getCameraMatrix() const {
  return impl_->matrix;
}

std::shared_ptr<CameraMatrix> CameraMatrixParser::getCompleteCameraMatrix()
    const {
  std::shared_ptr<CameraMatrix> matrix = impl_->matrix;
  if (!matrix) fatal(kComplete, "The pose file has no camera-matrix element.");
  const uint32_t n = matrix->getCameraCount();
  // Every camera below the count needs a top-level warp, and a ComboWarp also needs an affarray
  // stage of size 1 or more.
  for (uint32_t i = 0; i < n; i++) {
    const Warp* warp = matrix->getWarp(i);
    const ComboWarp* combo = dynamic_cast<const ComboWarp*>(warp);
    // A combined warp without its affarray still holds the empty placeholder
    // stage, which maps every point to NaN.
    if (warp == nullptr ||
        (combo != nullptr && combo->impl().array().size() < 1))
      fatal(kComplete, "Camera " + std::to_string(i) + " has no warp.");
  }
  return matrix;
}

}  // namespace tav
