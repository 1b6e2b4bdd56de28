// Affine array: fitting, lookup records and the two point searches.
//
// Forward search: toGrid gives the grid position, its cell follows by
// truncation (clamped to the border cells per axis), and the triangle by
// comparing the squared distances to the two cell corners off the splitting
// diagonal (a tie goes to triangle 0).
//
// Inverted search, over the forward world positions of the triangles, in
// three passes: (1) the first triangle in index order whose bounding box and
// edge functions contain the point; (2) else the bounding-box candidate with
// the smallest |edge function|, earliest on ties; (3) else the triangle
// listed with the boundary node nearest to the point. Passes 1 and 2 only
// look at triangles whose bounding box contains the point, so a uniform bin
// grid over the boxes, built with the records, hands each point the boxes of
// its bin in index order; both passes then give exactly what a scan of every
// triangle gives. The bin of a coordinate is a monotone function of it, so a
// box containing the point always overlaps the point's bin.
// A finer grid of cells answers most points without a search: a cell whose
// (padded) box lies inside a triangle by all three edge functions, with a
// margin far above their rounding, while every earlier candidate triangle
// lies wholly beyond one of its own edges, gets that triangle, which pass 1
// returns for every point of the cell; a cell that no triangle's box meets
// and that lies nearer to one boundary node than to every other, again by
// a margin, gets that node's triangle (pass 3). The cells are settled by a
// sweep over the triangles in index order with the edge functions evaluated
// once per cell vertex, and built on the first inverted lookup.
#include "warp/aff_array.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>
#include <utility>

#include "imgwarp/warper_instances.h"
#include "sys/report.h"
#include "warp/find_affine.h"

namespace tav {

namespace {

// The bin grid may hold at most this many entries per triangle (plus one per
// bin); a mesh whose bounding boxes overlap more is searched by scanning.
constexpr long kIndexEntriesPerTriangle = 16;

// The solid-cell grid has about kSolidCellsPerTriangle cells per triangle,
// at most kMaxSolidCells, and gives up when the triangles' bounding boxes
// cover more than kSolidVisitsPerCell cells per cell in all.
constexpr long kSolidCellsPerTriangle = 512;
constexpr long kMaxSolidCells = 1L << 17;
constexpr long kSolidVisitsPerCell = 16;

constexpr double kEdgeMargin = 1e-9;

// Calls consider(r, c, t) for the boundary nodes (r, c) of a size-n mesh in
// the order of the nearest-node search, with the triangle t listed for each:
// top row, bottom row, then the left and right columns without corners.
template <typename F>
void forEachBoundaryNode(int n, F&& consider) {
  for (int c = 0; c <= n; ++c) consider(0, c, c < n ? 2 * c + 1 : 2 * n - 1);
  for (int c = 0; c <= n; ++c) {
    consider(n, c, c < n ? 2 * n * (n - 1) + 2 * c : 2 * n * n - 2);
  }
  if (n > 1) {
    const int half = n / 2;
    for (int r = 1; r < n; ++r) {
      consider(r, 0, r < half ? 2 * n * r + 1 : 2 * n * r);
    }
    for (int r = 1; r < n; ++r) {
      consider(
          r, n,
          r < half ? 2 * n * r + 2 * (n - 1) + 1 : 2 * n * r + 2 * (n - 1));
    }
  }
}

}  // namespace

// ---- AffArray (handle)
// -------------------------------------------------------

AffArray::AffArray(int n, const Affine& toGrid)
    : Warp(std::make_unique<Impl<double>>(n, toGrid.impl())) {}

AffArray::AffArray(int n, const double* nodeValues, const Affine& toGrid)
    : Warp(std::make_unique<Impl<double>>(n, nodeValues, toGrid.impl())) {}

namespace {

const double* checkedNodeValues(int n, const std::vector<double>& values) {
  if (n >= 1 && n <= AffArray::Impl<double>::kMaxSize) {
    const long expected = 2L * (n + 1) * (n + 1);
    if (static_cast<long>(values.size()) != expected) {
      raise("tav::AffArray::AffArray",
            "An affine array of size " + std::to_string(n) + " needs " +
                std::to_string(expected) + " node values, not " +
                std::to_string(values.size()) + ".");
    }
  }
  // A bad size is refused by the implementation's constructor.
  return values.data();
}

}  // namespace

AffArray::AffArray(int n, const std::vector<double>& nodeValues,
                   const Affine& toGrid)
    : Warp(std::make_unique<Impl<double>>(n, checkedNodeValues(n, nodeValues),
                                          toGrid.impl())) {}

AffArray::AffArray(std::unique_ptr<Impl<double>> impl)
    : Warp(std::move(impl)) {}

AffArray::AffArray(const AffArray& other) = default;

AffArray& AffArray::operator=(const AffArray& other) = default;

std::unique_ptr<Warp> AffArray::clone() const {
  return std::make_unique<AffArray>(*this);
}

int AffArray::getSize() const { return impl().size(); }

int AffArray::getNodeValueCount() const { return impl().nodeValueCount(); }

Affine AffArray::getToGrid() const {
  return Affine(std::make_unique<Affine::Impl<double>>(impl().toGrid()));
}

std::shared_ptr<PamWarper> AffArray::getPamWarper() const {
  return pamWarper();
}

// ---- AffArray::Impl: construction -------------------------------------------

template <typename T>
void AffArray::Impl<T>::checkSize(int n) {
  if (n < 1 || n > kMaxSize) {
    raise("tav::AffArray::Impl::Impl",
          "Cannot build an affine array of size " + std::to_string(n) +
              "; the size must lie between 1 and " + std::to_string(kMaxSize) +
              ".");
  }
}

template <typename T>
AffArray::Impl<T>::Impl() : nodes_(2, T(0)) {}

template <typename T>
AffArray::Impl<T>::Impl(int n, const Affine::Impl<T>& toGrid)
    : toGrid_(toGrid) {
  checkSize(n);
  n_ = n;
  nodeValueCount_ = 2 * (n + 1) * (n + 1);
  triangleCount_ = 2 * n * n;
  nodes_.resize(nodeValueCount_);
  cells_.resize(triangleCount_);
  setIdentity();
}

template <typename T>
AffArray::Impl<T>::Impl(int n, const T* nodeValues,
                        const Affine::Impl<T>& toGrid)
    : toGrid_(toGrid) {
  checkSize(n);
  n_ = n;
  nodeValueCount_ = 2 * (n + 1) * (n + 1);
  triangleCount_ = 2 * n * n;
  nodes_.assign(nodeValues, nodeValues + nodeValueCount_);
  cells_.resize(triangleCount_);
  fitTransforms();
  buildRecords();
  buildIndex();
}

template <typename T>
void AffArray::Impl<T>::swap(Impl& other) {
  std::swap(n_, other.n_);
  std::swap(nodeValueCount_, other.nodeValueCount_);
  nodes_.swap(other.nodes_);
  cells_.swap(other.cells_);
  std::swap(triangleCount_, other.triangleCount_);
  records_.swap(other.records_);
  std::swap(inverted_, other.inverted_);
  std::swap(toGrid_, other.toGrid_);
  std::swap(index_, other.index_);
  std::swap(solid_, other.solid_);
}

template <typename T>
void AffArray::Impl<T>::triangleNodes(int r, int c, int k,
                                      int (&rc)[3][2]) const {
  const int half = n_ / 2;
  if ((r < half) == (c < half)) {
    // Split along the (r, c+1)-(r+1, c) diagonal.
    const int t1[3][2] = {{r, c}, {r, c + 1}, {r + 1, c}};
    const int t0[3][2] = {{r + 1, c + 1}, {r, c + 1}, {r + 1, c}};
    const int(&src)[3][2] = k == 1 ? t1 : t0;
    for (int i = 0; i < 3; ++i) rc[i][0] = src[i][0], rc[i][1] = src[i][1];
  } else {
    // Split along the (r, c)-(r+1, c+1) diagonal.
    const int t1[3][2] = {{r, c}, {r + 1, c + 1}, {r, c + 1}};
    const int t0[3][2] = {{r, c}, {r + 1, c + 1}, {r + 1, c}};
    const int(&src)[3][2] = k == 1 ? t1 : t0;
    for (int i = 0; i < 3; ++i) rc[i][0] = src[i][0], rc[i][1] = src[i][1];
  }
}

template <typename T>
void AffArray::Impl<T>::setIdentityNodes() {
  for (int r = 0; r <= n_; ++r) {
    for (int c = 0; c <= n_; ++c) {
      const int i = 2 * (r * (n_ + 1) + c);
      nodes_[i] = static_cast<T>(c) / n_;
      nodes_[i + 1] = static_cast<T>(r) / n_;
    }
  }
}

template <typename T>
void AffArray::Impl<T>::fitTransforms() {
  const T* t = toGrid_.params();
  std::vector<cv::Point2d> src(3), dst(3);
  for (int r = 0; r < n_; ++r) {
    for (int c = 0; c < n_; ++c) {
      for (int k = 0; k < 2; ++k) {
        int rc[3][2];
        triangleNodes(r, c, k, rc);
        for (int i = 0; i < 3; ++i) {
          const int node = 2 * (rc[i][0] * (n_ + 1) + rc[i][1]);
          src[i] = cv::Point2d(static_cast<T>(rc[i][1]) / n_,
                               static_cast<T>(rc[i][0]) / n_);
          dst[i] = cv::Point2d(nodes_[node], nodes_[node + 1]);
        }
        const cv::Matx33d m = findAffine(src, dst);
        // The fitted grid -> world map applied after toGrid.
        const T a[6] = {
            m(0, 0) * t[0] + m(0, 1) * t[3],
            m(0, 0) * t[1] + m(0, 1) * t[4],
            m(0, 0) * t[2] + m(0, 1) * t[5] + m(0, 2),
            m(1, 0) * t[0] + m(1, 1) * t[3],
            m(1, 0) * t[1] + m(1, 1) * t[4],
            m(1, 0) * t[2] + m(1, 1) * t[5] + m(1, 2),
        };
        cells_[2 * (r * n_ + c) + k].setParams(a);
      }
    }
  }
}

template <typename T>
void AffArray::Impl<T>::buildRecords() {
  records_.resize(triangleCount_);
  for (int r = 0; r < n_; ++r) {
    for (int c = 0; c < n_; ++c) {
      for (int k = 0; k < 2; ++k) {
        int rc[3][2];
        triangleNodes(r, c, k, rc);
        T px[3], py[3];
        for (int i = 0; i < 3; ++i) {
          const int node = 2 * (rc[i][0] * (n_ + 1) + rc[i][1]);
          px[i] = nodes_[node];
          py[i] = nodes_[node + 1];
        }
        Record& rec = records_[2 * (r * n_ + c) + k];
        T* e = rec.e;
        e[0] = std::min(px[0], std::min(px[1], px[2]));
        e[1] = std::min(py[0], std::min(py[1], py[2]));
        e[2] = std::max(px[0], std::max(px[1], px[2]));
        e[3] = std::max(py[0], std::max(py[1], py[2]));
        e[4] = py[1] - py[0];
        e[5] = px[1] - px[0];
        e[6] = py[0] - py[2];
        e[7] = px[0] - px[2];
        e[8] = py[2] - py[1];
        e[9] = px[2] - px[1];
        e[10] = py[0] * (px[1] - px[0]) - px[0] * (py[1] - py[0]);
        e[11] = py[1] * (px[2] - px[1]) - px[1] * (py[2] - py[1]);
        e[12] = py[2] * (px[0] - px[2]) - px[2] * (py[0] - py[2]);
        // Orientation from the directions of the three edges.
        const T a01 = std::atan2(py[1] - py[0], px[1] - px[0]);
        const T a12 = std::atan2(py[2] - py[1], px[2] - px[1]);
        const T a20 = std::atan2(py[0] - py[2], px[0] - px[2]);
        const int votes = (a12 < a01) + (a12 > a20) + (a20 > a01);
        rec.clockwise = votes == 2;
      }
    }
  }
}

template <typename T>
void AffArray::Impl<T>::buildIndex() {
  index_ = Index();
  solid_ = std::make_shared<SolidHolder>();
  if (triangleCount_ == 0) return;
  // Step 1: the union of the boxes; any non-finite box means scanning.
  T x0 = records_[0].e[0], y0 = records_[0].e[1];
  T x1 = records_[0].e[2], y1 = records_[0].e[3];
  for (const Record& rec : records_) {
    for (int i = 0; i < 4; ++i) {
      if (!std::isfinite(rec.e[i])) return;
    }
    x0 = std::min(x0, rec.e[0]);
    y0 = std::min(y0, rec.e[1]);
    x1 = std::max(x1, rec.e[2]);
    y1 = std::max(y1, rec.e[3]);
  }
  Index index;
  index.x0 = x0, index.y0 = y0, index.x1 = x1, index.y1 = y1;
  const int bins = std::max(
      1,
      static_cast<int>(std::ceil(std::sqrt(static_cast<T>(triangleCount_)))));
  index.nx = index.ny = bins;
  index.sx = x1 > x0 ? bins / (x1 - x0) : 0;
  index.sy = y1 > y0 ? bins / (y1 - y0) : 0;
  if (!std::isfinite(index.sx)) index.sx = 0;
  if (!std::isfinite(index.sy)) index.sy = 0;
  index_ = index;

  // Step 2: count the entries of every bin, give up when there are too many.
  const long binCount = static_cast<long>(index.nx) * index.ny;
  std::vector<int> counts(binCount + 1, 0);
  long entries = 0;
  for (const Record& rec : records_) {
    const long area = static_cast<long>(binX(rec.e[2]) - binX(rec.e[0]) + 1) *
                      (binY(rec.e[3]) - binY(rec.e[1]) + 1);
    entries += area;
  }
  if (entries > kIndexEntriesPerTriangle * triangleCount_ + binCount) {
    index_ = Index();
    return;
  }
  for (const Record& rec : records_) {
    for (int by = binY(rec.e[1]); by <= binY(rec.e[3]); ++by) {
      for (int bx = binX(rec.e[0]); bx <= binX(rec.e[2]); ++bx) {
        ++counts[by * index.nx + bx + 1];
      }
    }
  }
  // Step 3: prefix sums, then the triangle lists in index order.
  for (long b = 0; b < binCount; ++b) counts[b + 1] += counts[b];
  index_.binStart = counts;
  index_.binTriangles.resize(entries);
  std::vector<int> fill(counts.begin(), counts.end() - 1);
  for (int t = 0; t < triangleCount_; ++t) {
    const Record& rec = records_[t];
    for (int by = binY(rec.e[1]); by <= binY(rec.e[3]); ++by) {
      for (int bx = binX(rec.e[0]); bx <= binX(rec.e[2]); ++bx) {
        index_.binTriangles[fill[by * index.nx + bx]++] = t;
      }
    }
  }
}

template <typename T>
const typename AffArray::Impl<T>::SolidCells* AffArray::Impl<T>::solidCells()
    const {
  SolidHolder& holder = *solid_;
  std::lock_guard<std::mutex> lock(holder.mutex);
  if (holder.owned == nullptr) {
    auto cells = std::make_unique<SolidCells>();
    buildSolidCells(*cells);
    holder.owned = std::move(cells);
    holder.cells.store(holder.owned.get(), std::memory_order_release);
  }
  return holder.owned.get();
}

template <typename T>
void AffArray::Impl<T>::buildSolidCells(SolidCells& cells) const {
  const Index& index = index_;
  // Grid size: square-ish cells over the index box.
  const long wanted =
      std::min(kMaxSolidCells, kSolidCellsPerTriangle * triangleCount_);
  const T width = index.x1 - index.x0, height = index.y1 - index.y0;
  if (!(width > 0 && height > 0)) return;
  const T side = std::sqrt(width * height / static_cast<T>(wanted));
  const int fnx = static_cast<int>(
      std::clamp<T>(std::ceil(width / side), 1, static_cast<T>(wanted)));
  const int fny = static_cast<int>(
      std::clamp<T>(std::ceil(height / side), 1, static_cast<T>(wanted / fnx)));
  const T fsx = fnx / width, fsy = fny / height;
  if (!std::isfinite(fsx) || !std::isfinite(fsy)) return;

  // Cell vertices; the box of cell i is [v[i] - pad, v[i+1] + pad] within
  // the index box, so that every point the cell arithmetic (solidTriangle)
  // assigns to the cell lies in its box.
  auto vertices = [](int count, T origin, T end, T scale, T& pad) {
    std::vector<T> v(count + 1);
    for (int i = 0; i < count; ++i) v[i] = origin + i / scale;
    v[0] = origin;
    v[count] = end;
    pad = static_cast<T>(1e-6) * (end - origin) / count +
          static_cast<T>(1e-12) * (std::abs(origin) + std::abs(end));
    return v;
  };
  T padX, padY;
  const std::vector<T> vx = vertices(fnx, index.x0, index.x1, fsx, padX);
  const std::vector<T> vy = vertices(fny, index.y0, index.y1, fsy, padY);
  auto boxLo = [](const std::vector<T>& v, int i, T pad) {
    return std::max(v[i] - pad, v.front());
  };
  auto boxHi = [](const std::vector<T>& v, int i, T pad) {
    return std::min(v[i + 1] + pad, v.back());
  };
  // The cells whose box may meet [lo, hi] along one axis.
  auto cellRange = [](const std::vector<T>& v, T lo, T hi, T pad, int& first,
                      int& last) {
    const int count = static_cast<int>(v.size()) - 1;
    first = static_cast<int>(
        std::lower_bound(v.begin() + 1, v.end(), lo - pad) - v.begin() - 1);
    last = static_cast<int>(std::upper_bound(v.begin(), v.end() - 1, hi + pad) -
                            v.begin() - 1);
    first = std::clamp(first, 0, count - 1);
    last = std::clamp(last, 0, count - 1);
  };

  // Triangles in index order settle the cells: a cell still open becomes
  // the triangle's when it lies inside it, stays open when it lies beyond
  // one of its edges, and is closed (-2) otherwise; so a cell is solid
  // exactly when its triangle contains it and every earlier triangle whose
  // box meets the cell misses it.
  long visits = 0;
  for (const Record& rec : records_) {
    int cx0, cx1, cy0, cy1;
    cellRange(vx, rec.e[0], rec.e[2], padX, cx0, cx1);
    cellRange(vy, rec.e[1], rec.e[3], padY, cy0, cy1);
    visits += static_cast<long>(cx1 - cx0 + 1) * (cy1 - cy0 + 1);
  }
  if (visits > kSolidVisitsPerCell * fnx * static_cast<long>(fny)) return;
  std::vector<int> state(static_cast<size_t>(fnx) * fny, -1);
  std::vector<unsigned char> touched(state.size(), 0);  // a box meets it
  std::vector<T> f;  // edge functions at the cell vertices of one triangle
  for (int t = 0; t < triangleCount_; ++t) {
    const Record& rec = records_[t];
    int cx0, cx1, cy0, cy1;
    cellRange(vx, rec.e[0], rec.e[2], padX, cx0, cx1);
    cellRange(vy, rec.e[1], rec.e[3], padY, cy0, cy1);
    const int nxv = cx1 - cx0 + 2, nyv = cy1 - cy0 + 2;
    // Edge j: f = a x - b y + c, evaluated at the cell vertices; a cell box
    // corner lies within the pad of its vertex, which the margin absorbs
    // together with the rounding of f.
    const T* e = rec.e;
    const T coef[3][3] = {
        {e[4], e[5], e[10]}, {e[8], e[9], e[11]}, {e[6], e[7], e[12]}};
    const T ax = std::max(std::abs(vx[cx0]), std::abs(vx[cx1 + 1]));
    const T ay = std::max(std::abs(vy[cy0]), std::abs(vy[cy1 + 1]));
    T margin[3];
    bool finite = true;
    f.resize(static_cast<size_t>(3) * nxv * nyv);
    for (int j = 0; j < 3; ++j) {
      const T a = coef[j][0], b = coef[j][1], c = coef[j][2];
      margin[j] = static_cast<T>(kEdgeMargin) *
                      (std::abs(a) * ax + std::abs(b) * ay + std::abs(c)) +
                  2 * (std::abs(a) * padX + std::abs(b) * padY);
      finite = finite && std::isfinite(margin[j]);
      T* row = f.data() + static_cast<size_t>(j) * nxv * nyv;
      for (int iy = 0; iy < nyv; ++iy) {
        for (int ix = 0; ix < nxv; ++ix)
          row[iy * nxv + ix] = a * vx[cx0 + ix] - b * vy[cy0 + iy] + c;
      }
    }
    // Inside is f <= 0 on every edge, or f >= 0 for clockwise triangles.
    const T in = rec.clockwise ? 1 : -1;
    for (int cy = cy0; cy <= cy1; ++cy) {
      const T ya = boxLo(vy, cy, padY), yb = boxHi(vy, cy, padY);
      if (rec.e[1] > yb || rec.e[3] < ya) continue;
      for (int cx = cx0; cx <= cx1; ++cx) {
        int& cell = state[static_cast<size_t>(cy) * fnx + cx];
        if (cell != -1) continue;
        const T xa = boxLo(vx, cx, padX), xb = boxHi(vx, cx, padX);
        if (rec.e[0] > xb || rec.e[2] < xa) continue;
        touched[static_cast<size_t>(cy) * fnx + cx] = 1;
        if (!finite) {
          cell = -2;
          continue;
        }
        int inside = 0, outside = 0;
        const int v0 = (cy - cy0) * nxv + (cx - cx0);
        for (int j = 0; j < 3; ++j) {
          const T* row = f.data() + static_cast<size_t>(j) * nxv * nyv;
          const T g[4] = {in * row[v0], in * row[v0 + 1], in * row[v0 + nxv],
                          in * row[v0 + nxv + 1]};
          const T m = margin[j];
          inside += g[0] > m && g[1] > m && g[2] > m && g[3] > m;
          outside += g[0] < -m && g[1] < -m && g[2] < -m && g[3] < -m;
        }
        if (inside == 3)
          cell = t;
        else if (outside == 0)
          cell = -2;
      }
    }
  }
  for (int& cell : state) cell = std::max(cell, -1);

  // Cells that no triangle's box meets go to the nearest boundary node for
  // every point: such a cell gets that node's triangle when one node is
  // nearer than every other by a margin over the whole cell (the difference
  // of squared distances is linear in the point, so the corners decide).
  std::vector<T> bx, by;
  std::vector<int> bt;
  T reach = 0;
  forEachBoundaryNode(n_, [&](int r, int c, int t) {
    const int i = 2 * (r * (n_ + 1) + c);
    bx.push_back(nodes_[i]);
    by.push_back(nodes_[i + 1]);
    bt.push_back(t);
    reach = std::max({reach, std::abs(nodes_[i]), std::abs(nodes_[i + 1])});
  });
  for (int cy = 0; cy < fny; ++cy) {
    const T ya = boxLo(vy, cy, padY), yb = boxHi(vy, cy, padY);
    for (int cx = 0; cx < fnx; ++cx) {
      const size_t id = static_cast<size_t>(cy) * fnx + cx;
      if (touched[id]) continue;
      const T xa = boxLo(vx, cx, padX), xb = boxHi(vx, cx, padX);
      const T mx = (xa + xb) / 2, my = (ya + yb) / 2;
      T best = DBL_MAX;
      size_t nearest = bx.size();
      for (size_t j = 0; j < bx.size(); ++j) {
        const T dx = bx[j] - mx, dy = by[j] - my;
        const T d = dx * dx + dy * dy;
        if (d < best) best = d, nearest = j;
      }
      if (nearest == bx.size()) continue;
      const T sx = std::max(std::abs(xa), std::abs(xb)) + reach;
      const T sy = std::max(std::abs(ya), std::abs(yb)) + reach;
      const T margin = static_cast<T>(kEdgeMargin) * 4 * (sx * sx + sy * sy);
      if (!std::isfinite(margin)) continue;
      const T ix = bx[nearest], iy = by[nearest];
      bool unique = true;
      for (size_t j = 0; j < bx.size() && unique; ++j) {
        if (j == nearest) continue;
        // |p - n_j|^2 - |p - n_i|^2 = 2 p.(n_i - n_j) + |n_j|^2 - |n_i|^2.
        const T gx = 2 * (ix - bx[j]), gy = 2 * (iy - by[j]);
        const T k = bx[j] * bx[j] + by[j] * by[j] - (ix * ix + iy * iy);
        unique =
            gx * xa + gy * ya + k > margin && gx * xb + gy * ya + k > margin &&
            gx * xa + gy * yb + k > margin && gx * xb + gy * yb + k > margin;
      }
      if (unique) state[id] = bt[nearest];
    }
  }

  cells.fnx = fnx;
  cells.fny = fny;
  cells.fsx = fsx;
  cells.fsy = fsy;
  cells.solid = std::move(state);
}

template <typename T>
int AffArray::Impl<T>::binX(T x) const {
  // x lies in [x0, x1]; the result is monotone in x.
  const T f = (x - index_.x0) * index_.sx;
  return f < index_.nx ? static_cast<int>(f) : index_.nx - 1;
}

template <typename T>
int AffArray::Impl<T>::binY(T y) const {
  const T f = (y - index_.y0) * index_.sy;
  return f < index_.ny ? static_cast<int>(f) : index_.ny - 1;
}

// ---- AffArray::Impl: point searches -----------------------------------------

template <typename T>
bool AffArray::Impl<T>::locate(T x, T y, int& r, int& c, int& k) const {
  if (n_ == 0) return false;
  if (!inverted_) return locateForward(x, y, r, c, k);
  int t;
  if (index_.binStart.empty()) {
    t = searchTriangles(x, y, nullptr, triangleCount_);
  } else if ((t = solidTriangle(x, y)) >= 0) {
    // A cell inside one triangle, clear of every earlier candidate.
  } else if (x >= index_.x0 && x <= index_.x1 && y >= index_.y0 &&
             y <= index_.y1) {
    const int b = binY(y) * index_.nx + binX(x);
    const int begin = index_.binStart[b];
    t = searchTriangles(x, y, index_.binTriangles.data() + begin,
                        index_.binStart[b + 1] - begin);
  } else {
    // No bounding box contains the point (NaN included).
    t = nearestBoundaryTriangle(x, y);
  }
  r = t / (2 * n_);
  c = (t % (2 * n_)) / 2;
  k = t % 2;
  return true;
}

template <typename T>
bool AffArray::Impl<T>::locateByScan(T x, T y, int& r, int& c, int& k) const {
  if (n_ == 0) return false;
  const int t = searchTriangles(x, y, nullptr, triangleCount_);
  r = t / (2 * n_);
  c = (t % (2 * n_)) / 2;
  k = t % 2;
  return true;
}

template <typename T>
bool AffArray::Impl<T>::locateForward(T x, T y, int& r, int& c, int& k) const {
  T gx, gy;
  toGrid_.warpPoint(gx, gy, x, y);
  // Truncation toward zero, clamped to the border cells; NaN goes to 0.
  const T fx = gx * n_;
  const T fy = gy * n_;
  c = fx >= 1 ? (fx < n_ ? static_cast<int>(fx) : n_ - 1) : 0;
  r = fy >= 1 ? (fy < n_ ? static_cast<int>(fy) : n_ - 1) : 0;
  const T h = T(1) / n_;
  T d1, d2;
  const int half = n_ / 2;
  if ((r < half) == (c < half)) {
    // Split along the (r, c+1)-(r+1, c) diagonal.
    const T dx1 = gx - c * h, dy1 = gy - r * h;
    const T dx2 = gx - (c + 1) * h, dy2 = gy - (r + 1) * h;
    d1 = dx1 * dx1 + dy1 * dy1;
    d2 = dx2 * dx2 + dy2 * dy2;
  } else {
    const T dx1 = gx - (c + 1) * h, dy1 = gy - r * h;
    const T dx2 = gx - c * h, dy2 = gy - (r + 1) * h;
    d1 = dx1 * dx1 + dy1 * dy1;
    d2 = dx2 * dx2 + dy2 * dy2;
  }
  k = d2 > d1 ? 1 : 0;
  return true;
}

template <typename T>
bool AffArray::Impl<T>::inside(const Record& rec, T x, T y) const {
  const T* e = rec.e;
  const T f01 = e[4] * x - e[5] * y + e[10];
  const T f12 = e[8] * x - e[9] * y + e[11];
  const T f20 = e[6] * x - e[7] * y + e[12];
  if (rec.clockwise) return f01 >= 0 && f12 >= 0 && f20 >= 0;
  return f01 <= 0 && f12 <= 0 && f20 <= 0;
}

template <typename T>
T AffArray::Impl<T>::edgeDistance(const Record& rec, T x, T y) const {
  const T* e = rec.e;
  const T f01 = e[4] * x - e[5] * y + e[10];
  const T f12 = e[8] * x - e[9] * y + e[11];
  const T f20 = e[6] * x - e[7] * y + e[12];
  return std::min(std::abs(f01), std::min(std::abs(f12), std::abs(f20)));
}

template <typename T>
int AffArray::Impl<T>::searchTriangles(T x, T y, const int* list,
                                       int count) const {
  // Passes 1 and 2 in one sweep: the first containing triangle returns at
  // once; otherwise the smallest edge distance among the boxes holding the
  // point, earliest on ties.
  T best = DBL_MAX;
  int bestTriangle = -1;
  for (int i = 0; i < count; ++i) {
    const int t = list != nullptr ? list[i] : i;
    const Record& rec = records_[t];
    if (!(rec.e[0] <= x && x <= rec.e[2] && rec.e[1] <= y && y <= rec.e[3])) {
      continue;
    }
    if (inside(rec, x, y)) return t;
    const T d = edgeDistance(rec, x, y);
    if (d < best) {
      best = d;
      bestTriangle = t;
    }
  }
  if (bestTriangle >= 0) return bestTriangle;
  return nearestBoundaryTriangle(x, y);
}

template <typename T>
int AffArray::Impl<T>::nearestBoundaryTriangle(T x, T y) const {
  const int n = n_;
  T best = DBL_MAX;
  int bestTriangle = 1;  // node (0, 0), kept when no distance compares
  auto consider = [&](int r, int c, int t) {
    const int i = 2 * (r * (n + 1) + c);
    const T dx = nodes_[i] - x;
    const T dy = nodes_[i + 1] - y;
    const T d = dx * dx + dy * dy;
    if (d < best) {
      best = d;
      bestTriangle = t;
    }
  };
  forEachBoundaryNode(n, consider);
  return bestTriangle;
}

// ---- AffArray::Impl: other operations ---------------------------------------

template <typename T>
void AffArray::Impl<T>::invert() {
  inverted_ = !inverted_;
  for (Affine::Impl<T>& cell : cells_) cell.invert();
}

template <typename T>
void AffArray::Impl<T>::setIdentity() {
  if (n_ == 0) return;
  setIdentityNodes();
  for (Affine::Impl<T>& cell : cells_) cell = toGrid_;
  buildRecords();
  buildIndex();
}

template <typename T>
std::unique_ptr<Warp::Impl<T>> AffArray::Impl<T>::clone() const {
  return std::make_unique<Impl>(*this);
}

template <typename T>
std::shared_ptr<ImageWarperImpl<T>> AffArray::Impl<T>::getImageWarper() const {
  return pamWarperImpl();
}

template <typename T>
void AffArray::Impl<T>::boundaryPoints(std::vector<cv::Point2d>& out) const {
  const int n = n_;
  auto node = [&](int r, int c) {
    const int i = 2 * (r * (n + 1) + c);
    out.emplace_back(nodes_[i], nodes_[i + 1]);
  };
  if (n == 0) return;
  for (int r = 0; r <= n; ++r) node(r, 0);
  for (int c = 1; c <= n; ++c) node(n, c);
  for (int r = n - 1; r >= 0; --r) node(r, n);
  for (int c = n - 1; c >= 1; --c) node(0, c);
}

template <typename T>
Polygon AffArray::Impl<T>::outline(const cv::Size& /*size*/) const {
  std::vector<cv::Point2d> vertices;
  vertices.reserve(4 * n_);
  boundaryPoints(vertices);
  return Polygon(vertices);
}

template <typename T>
void AffArray::Impl<T>::getTriangles(std::vector<WarpTriangle>& out) const {
  out.reserve(out.size() + triangleCount_);
  for (int r = 0; r < n_; ++r) {
    for (int c = 0; c < n_; ++c) {
      for (int k = 0; k < 2; ++k) {
        int rc[3][2];
        triangleNodes(r, c, k, rc);
        WarpTriangle triangle;
        for (int i = 0; i < 3; ++i) {
          const int node = 2 * (rc[i][0] * (n_ + 1) + rc[i][1]);
          WarpVertex& v = triangle.vertex[i];
          v.x = nodes_[node];
          v.y = nodes_[node + 1];
          v.u = static_cast<T>(rc[i][1]) / n_;
          v.v = static_cast<T>(rc[i][0]) / n_;
          v.w = 1.0;
        }
        out.push_back(triangle);
      }
    }
  }
}

template <typename T>
std::ostream& AffArray::Impl<T>::writeXML(std::ostream& os, int indent) const {
  for (int i = 0; i < indent; ++i) os << '\t';
  const T* t = toGrid_.params();
  // The grid transform goes out at the stream's own precision.
  os << "<affarray size=\"" << n_ << "\" toGrid=\"" << t[0] << ' ' << t[1]
     << ' ' << t[2] << ' ' << t[4] << ' ' << t[5] << "\" >";
  const std::streamsize precision = os.precision(kXmlPrecision);
  for (const T value : nodes_) os << value << ' ';
  os.precision(precision);
  os << "</affarray>\n";
  return os;
}

template class AffArray::Impl<double>;

}  // namespace tav
