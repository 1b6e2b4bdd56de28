#include "pose/cam_layout_impl.h"

#include <omp.h>

#include <algorithm>
#include <array>
#include <functional>
#include <limits>
#include <map>
#include <queue>
#include <string>
#include <utility>
#include <vector>

#include "pose/rotate_image.h"
#include "sys/loop_messages.h"
#include "sys/report.h"

namespace tav {

namespace {

// The adjustment names, indexed by operation code, and the name-to-code map;
// both are built once during start-up and only read afterwards.
const std::array<std::string, CamLayout::kOperationCount> kOperationNames = {
    "rot90cw", "rot90ccw", "hflip"};

const std::map<std::string, int32_t> kOperationByName = {
    {kOperationNames[CamLayout::kRot90Cw], CamLayout::kRot90Cw},
    {kOperationNames[CamLayout::kRot90Ccw], CamLayout::kRot90Ccw},
    {kOperationNames[CamLayout::kHFlip], CamLayout::kHFlip},
};

bool isOperation(int32_t op) {
  return op >= 0 && op < CamLayout::kOperationCount;
}

[[noreturn]] void noSuchOperation(const char* where, int32_t op) {
  raise(where, "No such operation " + std::to_string(op));
}

// One of the eight orientations that quarter turns and mirrors reach: a
// left-right mirror when `mirrored`, then `clockwiseTurns` quarter turns
// clockwise.
struct Orientation {
  int clockwiseTurns = 0;  // 0..3
  bool mirrored = false;

  // This orientation followed by the adjustment `op`. A mirror after k
  // clockwise turns equals -k turns after the mirror.
  Orientation then(int32_t op) const {
    switch (op) {
      case CamLayout::kRot90Cw:
        return {(clockwiseTurns + 1) % 4, mirrored};
      case CamLayout::kRot90Ccw:
        return {(clockwiseTurns + 3) % 4, mirrored};
      default:  // kHFlip
        return {(4 - clockwiseTurns) % 4, !mirrored};
    }
  }
};

// The cv::flip code of an orientation without an odd number of quarter
// turns: a mirror alone is left-right; a half turn is both mirrors, and
// after a left-right mirror only top-bottom is left.
int flipCode(const Orientation& o) {
  if (o.clockwiseTurns == 0) return 1;
  return o.mirrored ? 0 : -1;
}

// Puts the chain ending at `last` (followed back through `previous`) in
// front of `path`, so that the path gains from, ..., last.
void prependChain(const std::vector<uint32_t>& cameras,
                  const std::vector<int64_t>& previous, int64_t last,
                  CamLayout::CameraPath& path) {
  CamLayout::CameraPath chain;
  for (int64_t entry = last; entry >= 0; entry = previous[entry])
    chain.push_back(cameras[entry]);
  path.insert(path.begin(), chain.rbegin(), chain.rend());
}

// Dijkstra over the neighbour lists with a binary heap of (distance, camera);
// entries made stale by a later, shorter distance are skipped when popped.
template <typename T>
void cheapestPath(const std::vector<CamLayout::NeighborList>& neighbors,
                  uint32_t from, uint32_t to, const cv::Mat_<T>& costs,
                  CamLayout::CameraPath& path, T& total) {
  const T kFar = std::numeric_limits<T>::max();
  const size_t n = neighbors.size();
  total = kFar;
  if (from >= n || to >= n) return;
  if (static_cast<size_t>(costs.rows) < n ||
      static_cast<size_t>(costs.cols) < n) {
    raise("tav::CamLayout::findCheapestPath",
          "Cost matrix is smaller than the camera count");
  }
  const int64_t kNone = -1;
  std::vector<T> distance(n, kFar);
  std::vector<int64_t> previous(n, kNone);
  std::vector<bool> done(n, false);
  using Entry = std::pair<T, uint32_t>;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> heap;
  distance[from] = 0;
  heap.push(Entry(0, from));
  while (!heap.empty()) {
    Entry top = heap.top();
    heap.pop();
    uint32_t i = top.second;
    if (done[i]) continue;
    done[i] = true;
    if (i == to) {
      total = distance[i];
      break;
    }
    for (uint32_t j : neighbors[i]) {
      if (j >= n || done[j]) continue;
      T candidate =
          distance[i] + costs(static_cast<int>(i), static_cast<int>(j));
      if (candidate < distance[j]) {
        distance[j] = candidate;
        previous[j] = i;
        heap.push(Entry(candidate, j));
      }
    }
  }
  if (previous[to] == kNone) return;
  CamLayout::CameraPath chain;
  for (int64_t c = to; c != kNone && static_cast<uint32_t>(c) != from;
       c = previous[c])
    chain.push_back(static_cast<uint32_t>(c));
  chain.push_back(from);
  path.insert(path.begin(), chain.rbegin(), chain.rend());
}

}  // namespace

CamLayout_Impl::CamLayout_Impl(uint32_t n)
    : cameraCount_(n), neighbors_(n), adjustmentCount_(n), adjustments_(n) {}

CamLayout_Impl::~CamLayout_Impl() = default;

void CamLayout_Impl::setCameraCount(uint32_t n) {
  if (n != cameraCount_) {
    neighbors_.assign(n, NeighborList());
    cameraCount_ = n;
  }
  if (n != adjustmentCount_) {
    adjustments_.assign(n, AdjustmentList());
    adjustmentCount_ = n;
  }
}

CamLayout::NeighborList CamLayout_Impl::getNeighbors(uint32_t i) const {
  return neighbors_.at(i);
}

CamLayout::NeighborIterator CamLayout_Impl::neighborsBegin(uint32_t i) {
  return neighbors_.at(i).begin();
}

CamLayout::NeighborIterator CamLayout_Impl::neighborsEnd(uint32_t i) {
  return neighbors_.at(i).end();
}

CamLayout::ConstNeighborIterator CamLayout_Impl::neighborsBegin(
    uint32_t i) const {
  return neighbors_.at(i).cbegin();
}

CamLayout::ConstNeighborIterator CamLayout_Impl::neighborsEnd(
    uint32_t i) const {
  return neighbors_.at(i).cend();
}

CamLayout::AdjustmentList CamLayout_Impl::getAdjustments(uint32_t i) const {
  return adjustments_.at(i);
}

void CamLayout_Impl::addNeighbor(uint32_t i, uint32_t j) {
  neighbors_.at(i).push_back(j);
}

void CamLayout_Impl::addAdjustment(uint32_t i, int32_t op) {
  if (!isOperation(op)) noSuchOperation("tav::CamLayout::addAdjustment", op);
  adjustments_.at(i).push_back(op);
}

int32_t CamLayout_Impl::opFromString(const std::string& name) const {
  auto found = kOperationByName.find(name);
  if (found == kOperationByName.end()) {
    say("tav::CamLayout::opFromString(): No such key '" + name + "'\n");
    fatalExit();
  }
  return found->second;
}

std::string CamLayout_Impl::opToString(int32_t op) const {
  if (!isOperation(op)) noSuchOperation("tav::CamLayout::opToString", op);
  return kOperationNames[op];
}

void CamLayout_Impl::getNeighborPairs(CameraPairList& pairs) const {
  // Room for every listed neighbour, an upper bound of the pairs; unlike
  // N x N it stays small for a large camera count.
  size_t entries = 0;
  for (const NeighborList& list : neighbors_) entries += list.size();
  pairs.reserve(pairs.size() + entries);
  for (uint32_t i = 0; i < cameraCount_; i++) {
    for (uint32_t j : neighbors_[i]) {
      if (i < j) pairs.emplace_back(i, j);
    }
  }
}

CamLayout::CameraPairList CamLayout_Impl::getNeighborPairs() const {
  CameraPairList pairs;
  getNeighborPairs(pairs);
  return pairs;
}

void CamLayout_Impl::findPath(uint32_t from, uint32_t to,
                              CameraPath& path) const {
  if (from >= cameraCount_ || to >= cameraCount_) return;
  // Breadth-first search; every queue entry links back to the entry it was
  // reached from. A camera is marked when it is taken from the queue.
  std::vector<uint32_t> cameras{from};
  std::vector<int64_t> previous{-1};
  std::vector<bool> visited(cameraCount_, false);
  for (size_t head = 0; head < cameras.size(); head++) {
    uint32_t camera = cameras[head];
    if (visited[camera]) continue;
    visited[camera] = true;
    if (camera == to) {
      prependChain(cameras, previous, static_cast<int64_t>(head), path);
      return;
    }
    for (uint32_t j : neighbors_[camera]) {
      if (j >= cameraCount_ || visited[j]) continue;
      cameras.push_back(j);
      previous.push_back(static_cast<int64_t>(head));
    }
  }
}

CamLayout::CameraPath CamLayout_Impl::findPath(uint32_t from,
                                               uint32_t to) const {
  CameraPath path;
  findPath(from, to, path);
  return path;
}

void CamLayout_Impl::findCheapestPath(uint32_t from, uint32_t to,
                                      const cv::Mat_<float>& costs,
                                      CameraPath& path, float& total) const {
  cheapestPath(neighbors_, from, to, costs, path, total);
}

void CamLayout_Impl::findCheapestPath(uint32_t from, uint32_t to,
                                      const cv::Mat_<double>& costs,
                                      CameraPath& path, double& total) const {
  cheapestPath(neighbors_, from, to, costs, path, total);
}

CamLayout::CameraPath CamLayout_Impl::findCheapestPath(
    uint32_t from, uint32_t to, const cv::Mat_<float>& costs,
    float& total) const {
  CameraPath path;
  cheapestPath(neighbors_, from, to, costs, path, total);
  return path;
}

CamLayout::CameraPath CamLayout_Impl::findCheapestPath(
    uint32_t from, uint32_t to, const cv::Mat_<double>& costs,
    double& total) const {
  CameraPath path;
  cheapestPath(neighbors_, from, to, costs, path, total);
  return path;
}

void CamLayout_Impl::applyAdjustments(std::vector<cv::Mat>& images) const {
  const size_t count =
      std::min(static_cast<size_t>(cameraCount_), images.size());
  // Each list is composed first, so that each image is moved at most twice
  // (a mirror and a quarter turn) however long the list.
  std::vector<Orientation> orientations(count);
  for (size_t i = 0; i < count; i++) {
    if (images[i].empty()) continue;
    for (int32_t op : adjustments_[i]) {
      if (!isOperation(op))
        noSuchOperation("tav::CamLayout::applyAdjustments", op);
      orientations[i] = orientations[i].then(op);
    }
  }
  // Then the pixels. A mirror or half turn of an image that no other header
  // shares is done in place, in bands of rows: no fresh pages (a copy into
  // fresh ones costs as much as reading the camera's file), and the bands
  // share the work out evenly among the threads however few cameras move.
  // Any other move makes a new image, one camera per task, ahead of the
  // bands. A failure (only a quarter turn can fail) is passed on as a loop
  // over the cameras in order would meet it first.
  struct Task {
    size_t camera;
    int begin, end;  // the band's rows; a new image when end < 0
  };
  constexpr int kBandRows = 64;
  std::vector<Task> tasks, bands;
  for (size_t i = 0; i < count; i++) {
    const Orientation o = orientations[i];
    if (o.clockwiseTurns == 0 && !o.mirrored) continue;
    const cv::Mat& image = images[i];
    const bool own = image.u != nullptr && image.u->refcount == 1;
    if (o.clockwiseTurns % 2 == 1 || !own) {
      tasks.push_back(Task{i, 0, -1});
      continue;
    }
    const int rows = flipInPlaceRows(image, flipCode(o));
    for (int r = 0; r < rows; r += kBandRows)
      bands.push_back(Task{i, r, std::min(rows, r + kBandRows)});
  }
  tasks.insert(tasks.end(), bands.begin(), bands.end());
  const int n = static_cast<int>(tasks.size());
  LoopMessages messages(count);
#pragma omp parallel for schedule(dynamic, 1) if (n > 1 && !omp_in_parallel())
  for (int t = 0; t < n; t++) {
    const Task& task = tasks[static_cast<size_t>(t)];
    const Orientation o = orientations[task.camera];
    cv::Mat& image = images[task.camera];
    if (task.end >= 0) {
      flipInPlace(image, flipCode(o), task.begin, task.end);
      continue;
    }
    messages.run(task.camera, [&] {
      if (o.clockwiseTurns % 2 == 0) {
        cv::Mat moved;
        cv::flip(image, moved, flipCode(o));
        image = moved;
        return;
      }
      cv::Mat mirrored;
      if (o.mirrored) cv::flip(image, mirrored, 1);
      image = o.clockwiseTurns == 1
                  ? rotateImageCW(o.mirrored ? mirrored : image)
                  : rotateImageCCW(o.mirrored ? mirrored : image);
    });
  }
  messages.finish();
}

std::ostream& CamLayout_Impl::print(uint32_t i, std::ostream& os,
                                    int indent) const {
  const NeighborList& neighbors = neighbors_.at(i);
  const AdjustmentList& adjustments = adjustments_.at(i);
  const std::string tabs(indent > 0 ? static_cast<size_t>(indent) : 0, '\t');
  os << tabs << "<neighbors>";
  for (uint32_t j : neighbors) os << j << ' ';
  os << "</neighbors>\n";
  os << tabs << "<adjustments>";
  for (size_t k = 0; k < adjustments.size(); k++) {
    if (k > 0) os << ',';
    os << opToString(adjustments[k]);
  }
  os << "</adjustments>\n";
  return os;
}

}  // namespace tav
