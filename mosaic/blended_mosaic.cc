// Blended mosaic: merge the cameras one at a time along seams.
//
// Method (imgUnion): the first camera of the merge order is warped into the
// mosaic together with its validity mask, the union mask. Every further
// camera is warped into a scratch image and scratch mask; the mosaic takes
// the camera's pixels wherever the union mask is still empty (gap fill), the
// scratch image takes the mosaic's pixels wherever the camera has none, and
// for every union outline the camera's outline crosses, the overlap gets a
// seam (findRidgeFast, seamMask) and the window around it (seamWindow) is
// blended by the spline: the camera beyond the seam, the mosaic before it.
// Then the camera's mask joins the union mask and its outline the union
// outlines (mergeIntoUnion).
//
// Speed: only the rectangle a camera's warp can write (its region) and the
// blend windows are ever touched per camera; the rest of the canvas is known:
// the scratch mask is 0 outside the region (it is cleared there again after
// each camera), and the mosaic is 0 wherever the union mask is, except inside
// the previous camera's blend windows, where the spline may spill over the
// mosaic's border. The gap fill therefore runs over the region and those
// windows, and the scratch image is completed only inside the blend windows,
// which gives the same pixels as working on the whole canvas.
#include "mosaic/blended_mosaic.h"

#include <cstring>
#include <memory>
#include <typeinfo>

#include "blend/multi_res_spline.h"
#include "imgwarp/image_warper.h"
#include "mosaic/find_ridge_fast.h"
#include "mosaic/merge_order.h"
#include "mosaic/polygon.h"
#include "mosaic/ridge_graph.h"
#include "mosaic/seam_mask.h"
#include "mosaic/seam_window.h"
#include "sys/report.h"

namespace tav {

namespace {

constexpr const char* kBlendWhere = "tav::BlendedMosaic::blend";

bool supportedDepth(int depth) {
  return depth == CV_8U || depth == CV_16U || depth == CV_32F ||
         depth == CV_64F;
}

// Within `region`, wherever `have` is 0: dst = src where `take` is set, else
// 0 (take == nullptr: dst = src). Pixels of kSize bytes (0: `size` bytes).
template <size_t kSize>
void fillGapsT(cv::Mat& dst, const cv::Mat& src, const cv::Mat& have,
               const cv::Mat* take, const cv::Rect& region, size_t size) {
  const size_t bytes = kSize != 0 ? kSize : size;
  for (int r = region.y; r < region.y + region.height; r++) {
    uint8_t* d = dst.ptr<uint8_t>(r) + region.x * bytes;
    const uint8_t* s = src.ptr<uint8_t>(r) + region.x * bytes;
    const uint8_t* h = have.ptr<uint8_t>(r) + region.x;
    const uint8_t* k = take != nullptr ? take->ptr<uint8_t>(r) + region.x : h;
    const int cols = region.width;
    if (kSize == 1 && take != nullptr) {
      for (int c = 0; c < cols; c++)
        d[c] = h[c] ? d[c] : (k[c] ? s[c] : uint8_t{0});
    } else if (kSize == 1) {
      for (int c = 0; c < cols; c++) d[c] = h[c] ? d[c] : s[c];
    } else {
      for (int c = 0; c < cols; c++) {
        if (h[c]) continue;
        if (take == nullptr || k[c])
          std::memcpy(d + c * bytes, s + c * bytes, bytes);
        else
          std::memset(d + c * bytes, 0, bytes);
      }
    }
  }
}

void fillGaps(cv::Mat& dst, const cv::Mat& src, const cv::Mat& have,
              const cv::Mat* take, const cv::Rect& region) {
  if (region.empty()) return;
  const size_t size = dst.elemSize();
  switch (size) {
    case 1: fillGapsT<1>(dst, src, have, take, region, size); break;
    case 2: fillGapsT<2>(dst, src, have, take, region, size); break;
    case 3: fillGapsT<3>(dst, src, have, take, region, size); break;
    case 4: fillGapsT<4>(dst, src, have, take, region, size); break;
    case 8: fillGapsT<8>(dst, src, have, take, region, size); break;
    default: fillGapsT<0>(dst, src, have, take, region, size); break;
  }
}

// One blend of the current camera: its window, levels and seam mask, all
// fixed before the first spline changes the mosaic.
struct SeamJob {
  cv::Rect window;
  unsigned levels;
  cv::Mat mask;
};

// The state of one merge (imgUnion): working images, outlines, masks.
class ImageMerger {
 public:
  ImageMerger(const ImageWarperImpl<double>& warper,
              const MultiResSpline& spline, const std::vector<cv::Mat>& images,
              const std::vector<const Warp*>& warps, uint32_t count)
      : warper_(warper), spline_(spline), images_(images), warps_(warps),
        count_(count),
        generic_(typeid(warper) == typeid(ImageWarperImpl<double>)) {}

  cv::Mat run();

 private:
  // Canvas rectangle (canvas pixels) that warping camera k may write.
  cv::Rect warpRegion(uint32_t k) const;
  void mergeCamera(uint32_t k);
  void blend(const Polygon& outline);

  const ImageWarperImpl<double>& warper_;
  const MultiResSpline& spline_;
  const std::vector<cv::Mat>& images_;
  const std::vector<const Warp*>& warps_;
  const uint32_t count_;
  const bool generic_;  // the generic warper writes only its window

  std::vector<cv::Rect> bounds_;     // world
  std::vector<Polygon> outlines_;    // canvas pixels
  cv::Point offset_;                 // world -> canvas pixel
  cv::Mat mosaic_, union_mask_;      // canvas
  cv::Mat scratch_, scratch_mask_;   // canvas; the camera being merged
  std::vector<Polygon> unions_;      // canvas pixels
  std::vector<cv::Rect> dirty_;      // last camera's blend windows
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
  mosaic_.create(canvas.height, canvas.width, type);
  union_mask_.create(canvas.height, canvas.width, CV_8UC1);
  warper_.warpImage(images_[order[0]], warps_[order[0]]->impl(), mosaic_,
                    union_mask_, true, offset_, bounds_[order[0]]);
  unions_.assign(1, outlines_[order[0]]);
  if (order.size() == 1) return mosaic_;

  // The scratch image is only read where the scratch mask is set or after
  // completion inside a blend window; the mask is kept 0 outside a region.
  scratch_.create(canvas.height, canvas.width, type);
  scratch_mask_ = cv::Mat::zeros(canvas.height, canvas.width, CV_8UC1);
  for (size_t i = 1; i < order.size(); i++) mergeCamera(order[i]);
  return mosaic_;
}

cv::Rect ImageMerger::warpRegion(uint32_t k) const {
  // The window shifted into the canvas, one column and row beyond its size.
  const cv::Rect& b = bounds_[k];
  const long long x0 = static_cast<long long>(b.x) + offset_.x;
  const long long y0 = static_cast<long long>(b.y) + offset_.y;
  const long long c0 = std::max(0LL, x0), r0 = std::max(0LL, y0);
  const long long c1 = std::min(x0 + b.width, mosaic_.cols - 1LL);
  const long long r1 = std::min(y0 + b.height, mosaic_.rows - 1LL);
  if (c1 < c0 || r1 < r0) return cv::Rect();
  cv::Rect region(static_cast<int>(c0), static_cast<int>(r0),
                  static_cast<int>(c1 - c0 + 1), static_cast<int>(r1 - r0 + 1));
  if (generic_) return region;
  // Other warpers draw their triangles clipped to the canvas only; should
  // one stray beyond the outline's bounds, take the whole canvas.
  const cv::Mat& m = scratch_mask_;
  const int right = region.x + region.width, bottom = region.y + region.height;
  const bool stray =
      cv::countNonZero(m.rowRange(0, region.y)) > 0 ||
      cv::countNonZero(m.rowRange(bottom, m.rows)) > 0 ||
      cv::countNonZero(m(cv::Rect(0, region.y, region.x, region.height))) > 0 ||
      cv::countNonZero(m(cv::Rect(right, region.y, m.cols - right,
                                  region.height))) > 0;
  return stray ? cv::Rect(0, 0, m.cols, m.rows) : region;
}

void ImageMerger::mergeCamera(uint32_t k) {
  warper_.warpImage(images_[k], warps_[k]->impl(), scratch_, scratch_mask_,
                    false, offset_, bounds_[k]);
  const cv::Rect region = warpRegion(k);
  if (!supportedDepth(mosaic_.depth()))
    raise("tav::BlendedMosaic::imgUnion(): Unsupported image depth!");

  // Gap fill of the mosaic; outside the region the camera has no pixels, so
  // the previous blend windows only get their spill-over cleared.
  fillGaps(mosaic_, scratch_, union_mask_, &scratch_mask_, region);
  for (const cv::Rect& d : dirty_)
    fillGaps(mosaic_, scratch_, union_mask_, &scratch_mask_, d);
  dirty_.clear();

  blend(outlines_[k]);

  cv::Mat joined = union_mask_(region);
  cv::bitwise_or(joined, scratch_mask_(region), joined);
  mergeIntoUnion(unions_, outlines_[k]);
  scratch_mask_(region).setTo(0);
}

void ImageMerger::blend(const Polygon& outline) {
  // Seams and windows first: they depend on the masks only, and the scratch
  // image must be completed from the mosaic before any window is blended.
  jobs_.clear();
  bool crossed = false;
  for (const Polygon& q : unions_) {
    const std::vector<PolyCrossing> crossings = polyCrossings(q, outline);
    if (crossings.empty()) continue;
    crossed = true;
    const Polygon overlap = polyIntersection(q, outline, crossings);
    double max_dist = 0;
    findRidgeFast(overlap, ridge_, max_dist);
    const SeamWindow w =
        seamWindow(overlap, max_dist, mosaic_.size(), spline_);
    if (w.rect.empty()) continue;
    cv::Mat mask = seamMask(q, outline, crossings, ridge_, w.rect, union_mask_,
                            scratch_mask_);
    fillGaps(scratch_, mosaic_, scratch_mask_, nullptr, w.rect);
    jobs_.push_back(SeamJob{w.rect, w.levels, mask});
  }
  if (!crossed) {
    report(kBlendWhere, "Images do not intersect, nothing to blend!");
    return;
  }
  for (const SeamJob& job : jobs_) {
    cv::Mat target = mosaic_(job.window);
    const cv::Mat blended =
        spline_.splineImages(scratch_(job.window), target, job.mask,
                             job.levels);
    if (!blended.empty()) blended.copyTo(target);
    dirty_.push_back(job.window);
  }
}

}  // namespace

BlendedMosaic::~BlendedMosaic() = default;

cv::Mat BlendedMosaic::buildMosaic(const std::vector<cv::Mat>& images,
                                   const std::vector<const Warp*>& warps,
                                   uint32_t count) const {
  if (count == 0) return cv::Mat();
  // Camera 0's warp decides which warper resamples every camera.
  const std::shared_ptr<ImageWarperImpl<double>> warper =
      warps[0]->impl().getImageWarper();
  const std::unique_ptr<MultiResSpline> spline =
      std::make_unique<MultiResSpline_Impl>();
  ImageMerger merger(*warper, *spline, images, warps, count);
  return merger.run();
}

}  // namespace tav
