// Blended mosaic: merge the cameras one at a time along seams.
//
// Method (imgUnion): the first camera of the merge order is warped into the
// mosaic together with its validity mask, the union mask. Every further
// camera is warped into a new image and mask; the mosaic takes the camera's
// pixels wherever the union mask is still empty (gap fill), the new image
// takes the mosaic's pixels wherever the camera has none, and for every union
// outline the camera's outline crosses, the overlap gets a seam
// (findRidgeFast, seamMask) and the window around it (seamWindow) is blended
// by the spline: the camera beyond the seam, the mosaic before it. Then the
// camera's mask joins the union mask and its outline the union outlines
// (mergeIntoUnion).
//
// Speed: a camera's new image and mask are kept only over the rectangle its
// warp writes (its region: the visited window for the generic warper, what
// the triangles cover for the triangle-drawing ones), in one buffer reused
// for every camera; outside the region the camera has no pixels. The warp
// writes the region as part of the canvas (warpImagePart), so every pixel
// gets the value a canvas-size image would get. Wherever the union mask is
// 0 the mosaic is 0 too, except inside the previous camera's blend windows,
// where the spline may spill over the mosaic's border; so the gap fill only
// runs over the region and those windows, and the new image is completed
// only inside the blend windows. This gives the same pixels as working on
// the whole canvas. The first camera too is warped over its region, straight
// into the mosaic, its validity into the mask buffer. The union mask holds
// one bit per canvas pixel (BitMask): an eighth of the memory of a byte
// mask, and so of the fresh pages the kernel clears when they are first
// touched.
#include "mosaic/blended_mosaic.h"

#include <omp.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "blend/multi_res_spline.h"
#include "geom/polygon.h"
#include "imgwarp/image_warper.h"
#include "mosaic/bit_mask.h"
#include "mosaic/find_ridge_fast.h"
#include "mosaic/merge_order.h"
#include "mosaic/ridge_graph.h"
#include "mosaic/seam_mask.h"
#include "mosaic/seam_window.h"
#include "sys/huge_page_allocator.h"
#include "sys/loop_messages.h"
#include "sys/page_rows.h"
#include "sys/report.h"

namespace tav {

namespace {

constexpr const char* kBlendWhere = "tav::BlendedMosaic::blend";
// Limits past which a camera is placed without a seam. Outlines of real
// rigs cross the merged outline twice (four times at most seen); folded
// affine-array meshes cross it many times, and the overlaps they leave grow
// with every camera merged, while the seam search costs about the square of
// an overlap's vertex count. Two full outlines of the largest affine array
// (4 x 1024 vertices each) stay below the vertex limit.
constexpr size_t kMaxSeamCrossings = 64;
constexpr size_t kMaxOverlapVertices = 16384;

bool supportedDepth(int depth) {
  return depth == CV_8U || depth == CV_16U || depth == CV_32F ||
         depth == CV_64F;
}

// Wherever the union mask is clear: dst = src where `take` is set, else 0.
// dst, src and take of one size, dst and src of one type, pixels of kSize
// bytes (0: `size`); dst pixel (c, r) is union pixel (c + corner.x,
// r + corner.y).
template <size_t kSize>
void fillGapsT(cv::Mat& dst, const cv::Mat& src, const BitMask& have,
               cv::Point corner, const cv::Mat& take, size_t size) {
  const size_t bytes = kSize != 0 ? kSize : size;
  const int rows = dst.rows, cols = dst.cols;
  const bool parallel = static_cast<long long>(rows) * cols >= (1 << 16);
  const int chunk = hugePageRows(dst);
#pragma omp parallel if (parallel)
  {
    // The union mask's row, one byte a pixel.
    std::vector<uint8_t> haveRow(static_cast<size_t>(cols));
#pragma omp for schedule(dynamic, chunk)
    for (int r = 0; r < rows; r++) {
      uint8_t* d = dst.ptr<uint8_t>(r);
      const uint8_t* s = src.ptr<uint8_t>(r);
      uint8_t* h = haveRow.data();
      have.readRow(r + corner.y, corner.x, cols, h);
      const uint8_t* k = take.ptr<uint8_t>(r);
      if (kSize == 1) {
        // The same select written with all-ones masks, which the compiler
        // turns into vector code instead of a branch per pixel.
        for (int c = 0; c < cols; c++) {
          const uint8_t kept = static_cast<uint8_t>(-(h[c] != 0));
          const uint8_t taken = static_cast<uint8_t>(-(k[c] != 0));
          d[c] = static_cast<uint8_t>((d[c] & kept) | (s[c] & taken & ~kept));
        }
      } else {
        for (int c = 0; c < cols; c++) {
          if (h[c]) continue;
          if (k[c])
            std::memcpy(d + c * bytes, s + c * bytes, bytes);
          else
            std::memset(d + c * bytes, 0, bytes);
        }
      }
    }
  }
}

void fillGaps(cv::Mat dst, const cv::Mat& src, const BitMask& have,
              cv::Point corner, const cv::Mat& take) {
  if (dst.empty()) return;
  const size_t size = dst.elemSize();
  switch (size) {
    case 1:
      fillGapsT<1>(dst, src, have, corner, take, size);
      break;
    case 2:
      fillGapsT<2>(dst, src, have, corner, take, size);
      break;
    case 3:
      fillGapsT<3>(dst, src, have, corner, take, size);
      break;
    case 4:
      fillGapsT<4>(dst, src, have, corner, take, size);
      break;
    case 8:
      fillGapsT<8>(dst, src, have, corner, take, size);
      break;
    default:
      fillGapsT<0>(dst, src, have, corner, take, size);
      break;
  }
}

// The new image and mask over a blend window, in one pass over its rows
// (parallel): `image` takes the mosaic's pixels (`mosaic`, the window's
// view) and, inside `shared` (canvas pixels, within the window), the new
// camera's pixels wherever its mask is set; `part` takes the camera's mask
// inside `shared` and 0 elsewhere. newImage and newMask are views whose
// pixel (0, 0) is canvas pixel `regionCorner`; `windowCorner` is the
// window's.
void windowInputs(const cv::Mat& mosaic, const cv::Mat& newImage,
                  const cv::Mat& newMask, const cv::Rect& shared,
                  cv::Point regionCorner, cv::Point windowCorner,
                  cv::Mat& image, cv::Mat& part) {
  const size_t bytes = image.elemSize();
  const int rows = image.rows;
  const size_t rowBytes = static_cast<size_t>(image.cols) * bytes;
  const bool parallel = static_cast<long long>(rows) * image.cols >= (1 << 16);
  // Locals: stores through 8-bit pointers may alias anything read through
  // a reference, which would keep the loops below from vector code.
  const int c0 = shared.x - windowCorner.x;  // in the window
  const int s0 = shared.x - regionCorner.x;  // in the region
  const int width = shared.width;
  const int chunk = hugePageRows(image);
#pragma omp parallel for schedule(dynamic, chunk) if (parallel)
  for (int r = 0; r < rows; r++) {
    uint8_t* out = image.ptr<uint8_t>(r);
    uint8_t* mask = part.ptr<uint8_t>(r);
    std::memcpy(out, mosaic.ptr<uint8_t>(r), rowBytes);
    std::memset(mask, 0, static_cast<size_t>(part.cols));
    const int y = r + windowCorner.y;  // canvas row
    if (shared.empty() || y < shared.y || y >= shared.y + shared.height)
      continue;
    const uint8_t* from = newImage.ptr<uint8_t>(y - regionCorner.y) +
                          static_cast<size_t>(s0) * bytes;
    const uint8_t* have = newMask.ptr<uint8_t>(y - regionCorner.y) + s0;
    std::memcpy(mask + c0, have, static_cast<size_t>(width));
    uint8_t* to = out + static_cast<size_t>(c0) * bytes;
    if (bytes == 1) {
      // The select written with all-ones masks (vector code, as fillGaps;
      // `to` is the job's own image).
#pragma GCC ivdep
      for (int c = 0; c < width; c++) {
        const uint8_t taken = static_cast<uint8_t>(-(have[c] != 0));
        to[c] = static_cast<uint8_t>((from[c] & taken) | (to[c] & ~taken));
      }
    } else {
      for (int c = 0; c < width; c++)
        if (have[c] != 0) std::memcpy(to + c * bytes, from + c * bytes, bytes);
    }
  }
}

// The parts of `a` outside `b`: up to four rectangles.
std::vector<cv::Rect> outside(const cv::Rect& a, const cv::Rect& b) {
  const cv::Rect in = a & b;
  if (in.empty()) return {a};
  std::vector<cv::Rect> parts = {
      cv::Rect(a.x, a.y, a.width, in.y - a.y),
      cv::Rect(a.x, in.y + in.height, a.width,
               a.y + a.height - in.y - in.height),
      cv::Rect(a.x, in.y, in.x - a.x, in.height),
      cv::Rect(in.x + in.width, in.y, a.x + a.width - in.x - in.width,
               in.height)};
  parts.erase(std::remove_if(parts.begin(), parts.end(),
                             [](const cv::Rect& r) { return r.empty(); }),
              parts.end());
  return parts;
}

// One blend of the current camera: its window, levels, seam mask and the new
// image over the window, all fixed before the first spline changes the
// mosaic.
struct SeamJob {
  cv::Rect window;
  unsigned levels;
  cv::Mat mask;
  cv::Mat image;
};

// The state of one merge (imgUnion): working images, outlines, masks.
class ImageMerger {
 public:
  // `released`, when not null, is `images` itself: each camera's image is
  // released there once it is warped.
  ImageMerger(const ImageWarperImpl<double>& warper,
              const MultiResSpline& spline, const std::vector<cv::Mat>& images,
              std::vector<cv::Mat>* released,
              const std::vector<const Warp*>& warps, uint32_t count)
      : warper_(warper),
        spline_(spline),
        images_(images),
        released_(released),
        warps_(warps),
        count_(count) {}

  cv::Mat run();

 private:
  // Warps the first camera k into the mosaic and its validity into the
  // union mask, over its region.
  void warpFirst(uint32_t k);
  // Warps camera k into newImage_ and newMask_ over region_.
  void warpNew(uint32_t k);
  // Past its warp nothing reads camera k's image.
  void warped(uint32_t k) {
    if (released_ != nullptr) (*released_)[k].release();
  }
  void mergeCamera(uint32_t k);
  // Blends camera k along seams through its overlaps with the merged
  // outlines. Returns false, after a message, when an overlap exceeds the
  // limits: then nothing is blended and the camera only fills gaps.
  bool blend(uint32_t k);

  const ImageWarperImpl<double>& warper_;
  const MultiResSpline& spline_;
  const std::vector<cv::Mat>& images_;
  std::vector<cv::Mat>* const released_;  // images_ itself, or null
  const std::vector<const Warp*>& warps_;
  const uint32_t count_;

  std::vector<cv::Rect> bounds_;   // world
  std::vector<Polygon> outlines_;  // canvas pixels
  cv::Point offset_;               // world -> canvas pixel
  cv::Mat mosaic_;                 // canvas
  BitMask unionMask_;              // canvas
  std::vector<Polygon> unions_;    // canvas pixels
  std::vector<cv::Rect> dirty_;    // last camera's blend windows

  // Canvas pixels each camera's warp writes (see the method above).
  std::vector<cv::Rect> regions_;
  // The camera being merged over region_ (canvas pixels): views of region
  // size into the buffers, which hold the largest region.
  cv::Rect region_;
  cv::Mat newImage_, newMask_;
  cv::Mat imageStore_, maskStore_;

  RidgeGraph ridge_;
  std::vector<SeamJob> jobs_;
};

cv::Mat ImageMerger::run() {
  // Outlines, bounds and canvas (world), then outlines in canvas pixels.
  bounds_.resize(count_);
  outlines_.resize(count_);
  for (uint32_t i = 0; i < count_; i++) {
    const cv::Size size(images_[i].cols, images_[i].rows);
    outlines_[i] = warps_[i]->outline(size);
    bounds_[i] = MosaicBuilder::pixelBounds(*warps_[i], size);
  }
  cv::Rect canvas = bounds_[0];
  for (uint32_t i = 1; i < count_; i++)
    canvas = MosaicBuilder::unionBounds(canvas, bounds_[i]);
  offset_ = cv::Point(-canvas.x, -canvas.y);
  std::vector<Polygon> merging(count_);
  for (uint32_t i = 0; i < count_; i++) {
    std::vector<cv::Point2d> v = outlines_[i].vertices();
    for (cv::Point2d& p : v) p += cv::Point2d(offset_);  // world -> canvas
    outlines_[i].setVertices(v);
    // A camera without pixels takes no part in the merge.
    if (!images_[i].empty()) merging[i] = outlines_[i];
  }
  const std::vector<uint32_t> order = mergeOrder(merging);

  const int type = images_[0].type();
  if (order.empty()) return cv::Mat::zeros(canvas.height, canvas.width, type);
  // A zero image the kernel zeroes: the warps need not clear it.
  mosaic_ = HugePageAllocator::zeros(canvas.height, canvas.width, type);
  unionMask_ = BitMask(canvas.height, canvas.width);
  regions_.resize(count_);
  // A mesh warper finds a region by scanning every triangle of the camera:
  // the cameras are taken in parallel, a failure passed on as the loop in
  // merge order would meet it first.
  const int merged = static_cast<int>(order.size());
  LoopMessages messages(order.size());
#pragma omp parallel for schedule(dynamic, \
                                  1) if (merged > 1 && !omp_in_parallel())
  for (int i = 0; i < merged; i++) {
    const uint32_t k = order[static_cast<size_t>(i)];
    messages.run(static_cast<size_t>(i), [&] {
      regions_[k] = warper_.writtenPixels(images_[k].size(), warps_[k]->impl(),
                                          mosaic_.size(), offset_, bounds_[k]);
    });
  }
  messages.finish();
  cv::Size most(0, 0);  // of the largest region
  for (const uint32_t k : order) {
    const cv::Size size = regions_[k].size();
    if (static_cast<size_t>(size.width) * size.height >
        static_cast<size_t>(most.width) * most.height)
      most = size;
  }
  if (most.empty()) most = cv::Size(1, 1);
  maskStore_.create(most, CV_8UC1);
  warpFirst(order[0]);
  warped(order[0]);
  unions_.assign(1, outlines_[order[0]]);
  if (order.size() == 1) return mosaic_;

  imageStore_.create(most, type);
  for (size_t i = 1; i < order.size(); i++) mergeCamera(order[i]);
  return mosaic_;
}

void ImageMerger::warpFirst(uint32_t k) {
  const cv::Rect region = regions_[k];
  if (region.empty()) return;
  // Region pixel (c, r) is canvas pixel (c + region.x, r + region.y).
  cv::Mat part = mosaic_(region);
  cv::Mat validity(region.height, region.width, CV_8UC1, maskStore_.data);
  zeroRows(validity);
  warper_.warpImagePart(images_[k], warps_[k]->impl(), part, validity, false,
                        offset_, bounds_[k], mosaic_.size(), region.tl());
  unionMask_.setWhere(validity, region.tl());
}

void ImageMerger::warpNew(uint32_t k) {
  // Region pixel (c, r) is canvas pixel (c + region.x, r + region.y).
  region_ = regions_[k];
  newImage_ =
      cv::Mat(region_.height, region_.width, mosaic_.type(), imageStore_.data);
  newMask_ = cv::Mat(region_.height, region_.width, CV_8UC1, maskStore_.data);
  if (!region_.empty()) {
    warper_.warpImagePart(images_[k], warps_[k]->impl(), newImage_, newMask_,
                          true, offset_, bounds_[k], mosaic_.size(),
                          region_.tl());
  }
  warped(k);
}

void ImageMerger::mergeCamera(uint32_t k) {
  warpNew(k);
  if (!supportedDepth(mosaic_.depth()))
    raise("tav::BlendedMosaic::imgUnion(): Unsupported image depth!");

  // Gap fill of the mosaic. Outside the region the camera has no pixels, so
  // there the previous blend windows only get their spill-over cleared.
  fillGaps(mosaic_(region_), newImage_, unionMask_, region_.tl(), newMask_);
  for (const cv::Rect& d : dirty_) {
    for (const cv::Rect& part : outside(d, region_)) {
      cv::Mat gaps;
      cv::compare(unionMask_.read(part), 0, gaps, cv::CMP_EQ);
      mosaic_(part).setTo(cv::Scalar::all(0), gaps);
    }
  }
  dirty_.clear();

  const bool blended = blend(k);

  unionMask_.setWhere(newMask_, region_.tl());
  // A refused outline stays out of the merged outlines, so that they cannot
  // grow past the limits through it.
  if (blended) mergeIntoUnion(unions_, outlines_[k]);
}

bool ImageMerger::blend(uint32_t k) {
  const Polygon& outline = outlines_[k];
  // Seams and windows first: they depend on the masks only, and the new
  // image must be completed from the mosaic before any window is blended.
  jobs_.clear();
  bool crossed = false;
  for (const Polygon& q : unions_) {
    const std::vector<PolyCrossing> crossings = polyCrossings(q, outline);
    if (crossings.empty()) continue;
    crossed = true;
    if (crossings.size() > kMaxSeamCrossings) {
      report(kBlendWhere, "The outline of camera " + std::to_string(k) +
                              " crosses the mosaic's outline " +
                              std::to_string(crossings.size()) +
                              " times, more than the limit of " +
                              std::to_string(kMaxSeamCrossings) +
                              "; the camera is placed without blending.");
      jobs_.clear();
      return false;
    }
    const Polygon overlap = polyIntersection(q, outline, crossings);
    if (overlap.size() > kMaxOverlapVertices) {
      report(kBlendWhere, "The overlap of camera " + std::to_string(k) +
                              " has " + std::to_string(overlap.size()) +
                              " vertices, more than the limit of " +
                              std::to_string(kMaxOverlapVertices) +
                              "; the camera is placed without blending.");
      jobs_.clear();
      return false;
    }
    double maxDist = 0;
    findRidgeFast(overlap, ridge_, maxDist);
    const SeamWindow w = seamWindow(overlap, maxDist, mosaic_.size(), spline_);
    const cv::Rect& r = w.rect;
    if (r.empty()) continue;

    // The new image and mask over the window: the camera where it has
    // pixels, the mosaic (and mask 0) elsewhere.
    SeamJob job{r, w.levels, cv::Mat(), cv::Mat(r.size(), mosaic_.type())};
    cv::Mat newPart(r.size(), CV_8UC1);
    windowInputs(mosaic_(r), newImage_, newMask_, r & region_, region_.tl(),
                 r.tl(), job.image, newPart);
    cv::Mat unionPart = unionMask_.read(r);
    job.mask =
        seamMaskInPlace(q, outline, crossings, ridge_, r, unionPart, newPart);
    jobs_.push_back(std::move(job));
  }
  if (!crossed) {
    report(kBlendWhere, "Images do not intersect, nothing to blend!");
    return true;
  }
  for (const SeamJob& job : jobs_) {
    cv::Mat target = mosaic_(job.window);
    spline_.splineInto(job.image, target, job.mask, job.levels, target);
    dirty_.push_back(job.window);
  }
  return true;
}

// Both builds: merges `images` in the merge order; with `released`, each
// camera's image there is emptied once it is warped into the merge.
cv::Mat merge(const std::vector<cv::Mat>& images,
              std::vector<cv::Mat>* released,
              const std::vector<const Warp*>& warps, uint32_t count) {
  if (count == 0) return cv::Mat();
  // Camera 0's warp decides which warper resamples every camera.
  const std::shared_ptr<ImageWarperImpl<double>> warper =
      warps[0]->impl().getImageWarper();
  const std::unique_ptr<MultiResSpline> spline =
      std::make_unique<MultiResSpline_Impl>();
  ImageMerger merger(*warper, *spline, images, released, warps, count);
  return merger.run();
}

}  // namespace

BlendedMosaic::~BlendedMosaic() = default;

cv::Mat BlendedMosaic::buildMosaic(const std::vector<cv::Mat>& images,
                                   const std::vector<const Warp*>& warps,
                                   uint32_t count) const {
  return merge(images, nullptr, warps, count);
}

cv::Mat BlendedMosaic::buildMosaicReleasing(
    std::vector<cv::Mat>& images, const std::vector<const Warp*>& warps,
    uint32_t count) const {
  return merge(images, &images, warps, count);
}

}  // namespace tav
