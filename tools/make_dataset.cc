// tav_make_dataset: writes a synthetic six-camera dataset that
// tav_wa_render_mosaic can render, with its pose file and the ground truth.
//
// A procedural scene is drawn in world (mosaic-plane) coordinates. Six
// cameras in a 2 x 3 rig look at it with a few percent overlap; camera i's
// pixel (x, y) shows the scene at world point warp_i(x, y), sampled
// bilinearly. Because the images are made through the very warps written to
// the pose file, a correct render reproduces the scene up to resampling.
// Optional per-camera gains and stored orientations (undone by the layout's
// adjustments) exercise -fixlight and the adjustments.
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <opencv2/core.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/pgm_file.h"
#include "imgwarp/image_warper.h"
#include "mosaic/mosaic_builder.h"
#include "pose/cam_layout.h"
#include "pose/camera_matrix.h"
#include "pose/rotate_image.h"
#include "tools/synthetic_scene.h"
#include "warp/aff_array.h"
#include "warp/affine.h"
#include "warp/combo_warp.h"
#include "warp/homography.h"

namespace tav {
namespace {

const char kHelp[] =
    "Usage: tav_make_dataset --out DIR [options]\n"
    "\n"
    "Writes DIR/data (the raw camera files), DIR/pose.xml, and per frame\n"
    "DIR/truth_<frame>.pgm (the scene over the mosaic canvas) plus\n"
    "DIR/coverage.pgm (255 where a camera sees the canvas).\n"
    "\n"
    "Options (defaults in brackets):\n"
    "  --layout wpafb09|clif06   dataset layout and camera size [wpafb09]\n"
    "  --warp KIND               affine, homography, affarray or combo "
    "[affine]\n"
    "  --mesh N                  cells per side of affine arrays [8]\n"
    "  --frames N                number of frames [1]\n"
    "  --first F                 first frame number [0]\n"
    "  --scale S                 world units per camera pixel; below 1 makes\n"
    "                            the mosaic smaller than the cameras [1]\n"
    "  --overlap F               overlap of neighbouring cameras, as a\n"
    "                            fraction of the camera size [0.04]\n"
    "  --gains G0,...,G5         per-camera brightness gains [all 1]\n"
    "  --random-gains A          gains drawn from [1-A, 1+A]\n"
    "  --heading DEG             turn the whole rig by DEG degrees in the\n"
    "                            mosaic plane, about its centre [0]\n"
    "  --adjust                  store cameras 1, 4, 5 mirrored or turned and\n"
    "                            undo it with the layout's adjustments\n"
    "  --drift DX,DY             scene motion per frame, world units [3,1]\n"
    "  --seed N                  scene and rig seed [1]\n"
    "  --no-truth                skip the truth and coverage images\n"
    "  --help                    this text\n";

constexpr int kCameras = 6;
constexpr int kRigColumns = 3;

struct Options {
  std::string out;
  bool clif = false;
  std::string warp = "affine";
  int mesh = 8;
  int frames = 1;
  uint32_t first = 0;
  double scale = 1.0;
  double overlap = 0.04;
  double heading = 0.0;
  std::vector<double> gains = std::vector<double>(kCameras, 1.0);
  double randomGains = 0;
  bool adjust = false;
  double driftX = 3, driftY = 1;
  uint32_t seed = 1;
  bool truth = true;
};

[[noreturn]] void usageError(const std::string& text) {
  std::cerr << "tav_make_dataset: " << text << "\n(see --help)\n";
  std::exit(2);
}

std::vector<double> parseList(const std::string& text) {
  std::vector<double> values;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    char* end = nullptr;
    double v = std::strtod(item.c_str(), &end);
    if (item.empty() || *end != '\0') usageError("bad number '" + item + "'");
    values.push_back(v);
  }
  return values;
}

double parseNumber(const std::string& text) {
  std::vector<double> v = parseList(text);
  if (v.size() != 1) usageError("bad number '" + text + "'");
  return v[0];
}

Options parseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usageError(a + " needs a value");
      return argv[++i];
    };
    if (a == "--help") {
      std::cout << kHelp;
      std::exit(0);
    } else if (a == "--out") {
      o.out = value();
    } else if (a == "--layout") {
      std::string v = value();
      if (v != "wpafb09" && v != "clif06") usageError("unknown layout " + v);
      o.clif = v == "clif06";
    } else if (a == "--warp") {
      o.warp = value();
      if (o.warp != "affine" && o.warp != "homography" &&
          o.warp != "affarray" && o.warp != "combo")
        usageError("unknown warp kind " + o.warp);
    } else if (a == "--mesh") {
      o.mesh = static_cast<int>(parseNumber(value()));
      if (o.mesh < 1 || o.mesh > 256) usageError("--mesh takes 1 to 256");
    } else if (a == "--frames") {
      o.frames = static_cast<int>(parseNumber(value()));
      if (o.frames < 1) usageError("--frames takes at least 1");
    } else if (a == "--first") {
      o.first = static_cast<uint32_t>(parseNumber(value()));
    } else if (a == "--scale") {
      o.scale = parseNumber(value());
      if (!(o.scale >= 0.01 && o.scale <= 4))
        usageError("--scale takes 0.01 to 4");
    } else if (a == "--overlap") {
      o.overlap = parseNumber(value());
      if (!(o.overlap >= 0 && o.overlap < 0.5))
        usageError("--overlap takes 0 to 0.5");
    } else if (a == "--gains") {
      o.gains = parseList(value());
      if (o.gains.size() != kCameras) usageError("--gains takes six values");
    } else if (a == "--random-gains") {
      o.randomGains = parseNumber(value());
    } else if (a == "--heading") {
      o.heading = parseNumber(value());
      if (!(o.heading >= -360 && o.heading <= 360))
        usageError("--heading takes -360 to 360");
    } else if (a == "--adjust") {
      o.adjust = true;
    } else if (a == "--drift") {
      std::vector<double> d = parseList(value());
      if (d.size() != 2) usageError("--drift takes DX,DY");
      o.driftX = d[0];
      o.driftY = d[1];
    } else if (a == "--seed") {
      o.seed = static_cast<uint32_t>(parseNumber(value()));
    } else if (a == "--no-truth") {
      o.truth = false;
    } else {
      usageError("unknown argument " + a);
    }
  }
  if (o.out.empty()) usageError("--out is required");
  if (o.randomGains > 0) {
    std::mt19937 rng(o.seed * 7919u + 3);
    std::uniform_real_distribution<double> d(1 - o.randomGains,
                                             1 + o.randomGains);
    for (double& g : o.gains) g = d(rng);
  }
  return o;
}

// The affine part of camera i's placement: a slight rotation, the scale, and
// the camera's place in the rig. Returns the six affine parameters.
void placement(const Options& o, cv::Size size, int i, std::mt19937& rng,
               double a[6]) {
  const double step_x = size.width * o.scale * (1 - o.overlap);
  const double step_y = size.height * o.scale * (1 - o.overlap);
  const double margin = 64;
  std::uniform_real_distribution<double> jitter(-1, 1);
  const double angle = jitter(rng) * 0.2 * M_PI / 180;
  const double s = o.scale * (1 + 0.003 * jitter(rng));
  a[0] = s * std::cos(angle);
  a[1] = -s * std::sin(angle);
  a[3] = s * std::sin(angle);
  a[4] = s * std::cos(angle);
  // Rotate about the camera centre so that the rig keeps its spacing.
  const double cx = size.width / 2.0, cy = size.height / 2.0;
  const double wx = margin + (i % kRigColumns) * step_x + cx * o.scale;
  const double wy = margin + (i / kRigColumns) * step_y + cy * o.scale;
  a[2] = wx - (a[0] * cx + a[1] * cy);
  a[5] = wy - (a[3] * cx + a[4] * cy);
  if (o.heading == 0) return;
  // The heading turns the rig about its centre; the turned rig keeps the
  // margin to the world's origin.
  const double rigW = 2 * step_x + size.width * o.scale;
  const double rigH = step_y + size.height * o.scale;
  const double t = o.heading * M_PI / 180;
  double co = std::cos(t), si = std::sin(t);
  if (std::fmod(o.heading, 90) == 0) {  // quarter turns exactly
    co = std::round(co);
    si = std::round(si);
  }
  const double from_x = margin + rigW / 2, from_y = margin + rigH / 2;
  const double to_x =
      margin + (std::fabs(co) * rigW + std::fabs(si) * rigH) / 2;
  const double to_y =
      margin + (std::fabs(si) * rigW + std::fabs(co) * rigH) / 2;
  const double b[6] = {a[0], a[1], a[2] - from_x, a[3], a[4], a[5] - from_y};
  for (int k = 0; k < 3; k++) {
    a[k] = co * b[k] - si * b[3 + k];
    a[3 + k] = si * b[k] + co * b[3 + k];
  }
  a[2] += to_x;
  a[5] += to_y;
}

// Lens-like radial distortion of a source point, then the placement.
cv::Point2d distorted(const double a[6], cv::Size size, double k, double x,
                      double y) {
  const double cx = size.width / 2.0, cy = size.height / 2.0;
  const double nx = (x - cx) / cx, ny = (y - cy) / cy;
  const double f = 1 + k * (nx * nx + ny * ny);
  const double dx = cx + (x - cx) * f, dy = cy + (y - cy) * f;
  return {a[0] * dx + a[1] * dy + a[2], a[3] * dx + a[4] * dy + a[5]};
}

// The affine array of camera i: grid over the source (u = x / W, v = y / H),
// nodes at the distorted placement.
AffArray makeArray(const double a[6], cv::Size size, int n, double k) {
  const double to_grid[6] = {1.0 / size.width, 0, 0, 0, 1.0 / size.height, 0};
  std::vector<double> nodes;
  for (int r = 0; r <= n; r++) {
    for (int c = 0; c <= n; c++) {
      cv::Point2d p =
          distorted(a, size, k, static_cast<double>(c) / n * size.width,
                    static_cast<double>(r) / n * size.height);
      nodes.push_back(p.x);
      nodes.push_back(p.y);
    }
  }
  return AffArray(n, nodes, Affine(to_grid));
}

std::unique_ptr<Warp> makeWarp(const Options& o, cv::Size size, int i,
                               std::mt19937& rng) {
  double a[6];
  placement(o, size, i, rng, a);
  std::uniform_real_distribution<double> jitter(-1, 1);
  if (o.warp == "affine") return std::make_unique<Affine>(a);
  if (o.warp == "homography") {
    // The placement followed by a mild keystone in source coordinates.
    const double p = 4e-7 * jitter(rng), q = 4e-7 * jitter(rng);
    const double h[9] = {a[0], a[1], a[2], a[3], a[4], a[5], p, q, 1.0};
    // Keep the camera centre where the placement puts it.
    const double w = 1 + p * size.width / 2.0 + q * size.height / 2.0;
    const double hw[9] = {h[0] * w, h[1] * w, h[2] * w, h[3] * w, h[4] * w,
                          h[5] * w, p,        q,        1.0};
    return std::make_unique<Homography>(hw);
  }
  const double k = 0.0015 * (1 + jitter(rng) * 0.3);
  AffArray array = makeArray(a, size, o.mesh, k);
  if (o.warp == "affarray") return std::make_unique<AffArray>(array);
  // Combined: the array, then a homography close to identity about the rig.
  auto combo = std::make_unique<ComboWarp>();
  const double cx = a[2], cy = a[5];
  const double p = 2e-8 * jitter(rng), q = 2e-8 * jitter(rng);
  // x' = (x + p (x - cx) x) ... a projective map fixing (cx, cy) nearly.
  const double h[9] = {1, 0, 0, 0, 1, 0, p, q, 1 - p * cx - q * cy};
  Homography hom(h);
  combo->setHomography(hom);
  combo->setAffArray(array);
  return combo;
}

// The adjustments stored for camera i with --adjust, in the order the
// renderer applies them.
std::vector<std::string> adjustmentsOf(int i) {
  switch (i) {
    case 1:
      return {"hflip"};
    case 4:
      return {"rot90cw", "rot90cw"};
    case 5:
      return {"rot90ccw", "hflip", "rot90ccw"};
    default:
      return {};
  }
}

// Undoes a list of adjustments: the stored image that the renderer's
// adjustments turn back into `image`.
cv::Mat storedImage(const cv::Mat& image, const std::vector<std::string>& ops) {
  cv::Mat out = image;
  for (auto it = ops.rbegin(); it != ops.rend(); ++it) {
    if (*it == "rot90cw")
      out = rotateImageCCW(out);
    else if (*it == "rot90ccw")
      out = rotateImageCW(out);
    else
      cv::flip(out, out, 1);
  }
  return out;
}

// Bilinear sample of the scene at a world point; 0 outside.
inline double sampleScene(const cv::Mat& scene, double x, double y) {
  if (!(x >= 0 && y >= 0 && x <= scene.cols - 1 && y <= scene.rows - 1))
    return 0;
  int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
  int x1 = std::min(x0 + 1, scene.cols - 1),
      y1 = std::min(y0 + 1, scene.rows - 1);
  double fx = x - x0, fy = y - y0;
  const uint8_t* r0 = scene.ptr<uint8_t>(y0);
  const uint8_t* r1 = scene.ptr<uint8_t>(y1);
  double top = r0[x0] * (1 - fx) + r0[x1] * fx;
  double bottom = r1[x0] * (1 - fx) + r1[x1] * fx;
  return top * (1 - fy) + bottom * fy;
}

// Camera image: each pixel shows the scene at warp(x, y) + drift, times gain.
cv::Mat cameraImage(const cv::Mat& scene, const Warp& warp, cv::Size size,
                    double gain, double dx, double dy) {
  cv::Mat image(size, CV_8UC1);
#pragma omp parallel for schedule(static)
  for (int r = 0; r < size.height; r++) {
    uint8_t* row = image.ptr<uint8_t>(r);
    for (int c = 0; c < size.width; c++) {
      double wx, wy;
      warp.warpPoint(wx, wy, c, r);
      double v = sampleScene(scene, wx + dx, wy + dy) * gain;
      row[c] = cv::saturate_cast<uint8_t>(v);
    }
  }
  return image;
}

std::string rawName(const Options& o, uint32_t frame, int camera) {
  char name[64];
  if (o.clif)
    std::snprintf(name, sizeof(name), "%06u-%06u.raw", camera, frame);
  else
    std::snprintf(name, sizeof(name), "20091021203308-01%06u-%02d-VIS.raw",
                  frame, camera);
  return name;
}

void writeRaw(const std::string& path, const cv::Mat& image) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(image.data),
            static_cast<std::streamsize>(image.total()));
  if (!out) {
    std::cerr << "tav_make_dataset: cannot write " << path << "\n";
    std::exit(1);
  }
}

void writePgm(const std::string& path, const cv::Mat& image) {
  std::string error;
  if (!writePgmAtomically(path, image, &error)) {
    std::cerr << "tav_make_dataset: cannot write " << path << ": " << error
              << "\n";
    std::exit(1);
  }
}

int run(const Options& o) {
  const cv::Size size = o.clif ? cv::Size(4008, 2672) : cv::Size(4872, 3248);
  if (mkdir(o.out.c_str(), 0755) != 0 && errno != EEXIST)
    usageError("cannot create " + o.out);
  const std::string data = o.out + "/data";
  if (mkdir(data.c_str(), 0755) != 0 && errno != EEXIST)
    usageError("cannot create " + data);

  // The rig: warps, neighbours and adjustments.
  std::mt19937 rng(o.seed);
  CameraMatrix matrix(kCameras);
  std::shared_ptr<CamLayout> layout = matrix.getLayout();
  for (int i = 0; i < kCameras; i++) {
    matrix.setWarp(i, makeWarp(o, size, i, rng));
    int col = i % kRigColumns, row = i / kRigColumns;
    if (row > 0) layout->addNeighbor(i, i - kRigColumns);
    if (col > 0) layout->addNeighbor(i, i - 1);
    if (col + 1 < kRigColumns) layout->addNeighbor(i, i + 1);
    if (row + 1 < kCameras / kRigColumns)
      layout->addNeighbor(i, i + kRigColumns);
    if (o.adjust)
      for (const std::string& op : adjustmentsOf(i))
        layout->addAdjustment(i, layout->opFromString(op));
  }
  matrix.saveXML(o.out + "/pose.xml");
  const std::vector<const Warp*> warps = matrix.getWarps();

  // The scene covers the canvas and the drift of every frame.
  MosaicBuilder builder;
  const cv::Rect canvas = builder.mosaicBounds(size, warps, kCameras);
  const int pad = 64;
  const double max_dx = std::fabs(o.driftX) * (o.frames - 1);
  const double max_dy = std::fabs(o.driftY) * (o.frames - 1);
  const cv::Size scene_size(
      canvas.x + canvas.width + pad + static_cast<int>(max_dx) + 2,
      canvas.y + canvas.height + pad + static_cast<int>(max_dy) + 2);
  const cv::Mat scene = makeSyntheticScene(scene_size, o.seed);
  std::cout << "Scene " << scene_size.width << " x " << scene_size.height
            << ", canvas " << canvas.width << " x " << canvas.height << " at ("
            << canvas.x << ", " << canvas.y << ")\n";

  for (int f = 0; f < o.frames; f++) {
    const uint32_t frame = o.first + static_cast<uint32_t>(f);
    // Drift moves the scene under the rig; keep the sampled points inside.
    const double dx = (o.driftX >= 0 ? o.driftX * f : max_dx + o.driftX * f);
    const double dy = (o.driftY >= 0 ? o.driftY * f : max_dy + o.driftY * f);
    for (int i = 0; i < kCameras; i++) {
      cv::Mat image = cameraImage(scene, *warps[i], size, o.gains[i], dx, dy);
      if (o.adjust) image = storedImage(image, adjustmentsOf(i));
      writeRaw(data + "/" + rawName(o, frame, i), image);
    }
    if (o.truth) {
      cv::Mat truth(canvas.size(), CV_8UC1);
      for (int r = 0; r < canvas.height; r++)
        for (int c = 0; c < canvas.width; c++)
          truth.at<uint8_t>(r, c) = cv::saturate_cast<uint8_t>(
              sampleScene(scene, c + canvas.x + dx, r + canvas.y + dy));
      char name[64];
      std::snprintf(name, sizeof(name), "/truth_%06u.pgm", frame);
      writePgm(o.out + name, truth);
    }
    std::cout << "Frame " << frame << " written\n";
  }

  if (o.truth) {
    // Coverage: where any camera's image lands on the canvas.
    cv::Mat coverage = cv::Mat::zeros(canvas.size(), CV_8UC1);
    const cv::Mat ones(size, CV_8UC1, cv::Scalar(255));
    std::shared_ptr<ImageWarperImpl<double>> warper =
        warps[0]->impl().getImageWarper();
    for (int i = 0; i < kCameras; i++)
      warper->warpImage(ones, warps[i]->impl(), coverage, false,
                        cv::Point(-canvas.x, -canvas.y),
                        MosaicBuilder::pixelBounds(*warps[i], size));
    writePgm(o.out + "/coverage.pgm", coverage);
  }
  std::cout << "Dataset in " << data << ", pose file " << o.out
            << "/pose.xml\n";
  return 0;
}

}  // namespace
}  // namespace tav

int main(int argc, char** argv) {
  return tav::run(tav::parseOptions(argc, argv));
}
