// Mesh lookup index: bins and solid cells in front of the three-pass search.
//
// Passes 1 and 2 only look at triangles whose bounding box contains the
// point, so a uniform bin grid over the boxes hands each point the boxes of
// its bin in index order; both passes then give exactly what a scan of every
// triangle gives. The bin of a coordinate is a monotone function of it, so a
// box containing the point always overlaps the point's bin.
//
// A finer grid of cells answers most points without a search: a cell whose
// (padded) box lies inside a triangle by all three edge functions, with a
// margin far above their rounding, while every earlier candidate triangle
// lies wholly beyond one of its own edges, gets that triangle, which pass 1
// returns for every point of the cell; a cell that no triangle's box meets
// and that lies nearer to one boundary node than to every other, again by
// a margin, gets that node's triangle (pass 3). The cells are settled by a
// sweep over the triangles in index order with the edge functions evaluated
// once per cell vertex, and built on the first lookup that needs them.
//
// Pass 3 itself looks at the boundary nodes near the point only (NodeGrid).
#include "warp/mesh_lookup_index.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <limits>
#include <utility>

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

// Relative margin of a solid cell over the rounding of the edge functions
// and of the squared distances to the boundary nodes.
constexpr double kEdgeMargin = 1e-9;

template <typename T>
T squared(T v) {
  return v * v;
}

// Bound of the coefficients and coordinates of findRow's runs: a product of
// two stays below 1e300 and a sum of three finite.
constexpr double kRowLimit = 1e150;

// The first i of [lo, hi] where pred holds, or hi + 1 when it holds nowhere;
// pred must be monotone there (false, then true). Starts at `guess` and
// widens the bracket by doubling steps, then halves it.
template <typename Pred>
int firstTrue(const Pred& pred, int lo, int hi, double guess) {
  if (lo > hi) return lo;
  const int g = !(guess > lo)   ? lo
                : !(guess < hi) ? hi
                                : static_cast<int>(guess);
  int below, above;  // pred fails at below (or below < lo), holds at above
  if (pred(g)) {
    above = g;
    below = g - 1;
    for (int step = 1; below >= lo && pred(below); step *= 2) {
      above = below;
      below = above - 2 * step;
    }
    below = std::max(below, lo - 1);
  } else {
    below = g;
    above = g + 1;
    for (int step = 1; above <= hi && !pred(above); step *= 2) {
      below = above;
      above = below + 2 * step;
    }
    above = std::min(above, hi + 1);
  }
  while (above - below > 1) {
    const int mid = below + (above - below) / 2;
    if (pred(mid)) {
      above = mid;
    } else {
      below = mid;
    }
  }
  return above;
}

}  // namespace

// Cell vertices along one axis; the box of cell i is [v[i] - pad,
// v[i+1] + pad] within the bins' box, so that every point the cell
// arithmetic (solidTriangle) assigns to the cell lies in its box.
template <typename T>
struct MeshLookupIndex<T>::CellAxis {
  CellAxis(int count, T origin, T end, T scale) : v(count + 1) {
    for (int i = 0; i < count; ++i) v[i] = origin + i / scale;
    v[0] = origin;
    v[count] = end;
    pad = static_cast<T>(1e-6) * (end - origin) / count +
          static_cast<T>(1e-12) * (std::abs(origin) + std::abs(end));
  }

  T lo(int i) const { return std::max(v[i] - pad, v.front()); }
  T hi(int i) const { return std::min(v[i + 1] + pad, v.back()); }

  // The cells whose box may meet [low, high].
  void range(T low, T high, int& first, int& last) const {
    const int count = static_cast<int>(v.size()) - 1;
    first = static_cast<int>(
        std::lower_bound(v.begin() + 1, v.end(), low - pad) - v.begin() - 1);
    last = static_cast<int>(
        std::upper_bound(v.begin(), v.end() - 1, high + pad) - v.begin() - 1);
    first = std::clamp(first, 0, count - 1);
    last = std::clamp(last, 0, count - 1);
  }

  std::vector<T> v;
  T pad;
};

// ---- Construction -----------------------------------------------------------

template <typename T>
MeshLookupIndex<T>::MeshLookupIndex() = default;

template <typename T>
MeshLookupIndex<T>::MeshLookupIndex(const std::vector<Triangle>& triangles,
                                    std::vector<BoundaryNode> boundary)
    : triangleCount_(static_cast<int>(triangles.size())),
      boundary_(std::move(boundary)) {
  buildRecords(triangles);
  buildBins();
  buildNodeGrid();
}

template <typename T>
void MeshLookupIndex<T>::buildRecords(const std::vector<Triangle>& triangles) {
  records_.resize(triangleCount_);
  rowsMonotone_ = true;
  for (int t = 0; t < triangleCount_; ++t) {
    const T* px = triangles[t].x;
    const T* py = triangles[t].y;
    Record& rec = records_[t];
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
    for (int i = 4; i < 13; ++i) {
      if (!(std::abs(e[i]) < kRowLimit)) rowsMonotone_ = false;
    }
  }
}

template <typename T>
void MeshLookupIndex<T>::buildBins() {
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
  Bins bins;
  bins.x0 = x0, bins.y0 = y0, bins.x1 = x1, bins.y1 = y1;
  const int count = std::max(
      1,
      static_cast<int>(std::ceil(std::sqrt(static_cast<T>(triangleCount_)))));
  bins.nx = bins.ny = count;
  bins.sx = x1 > x0 ? count / (x1 - x0) : 0;
  bins.sy = y1 > y0 ? count / (y1 - y0) : 0;
  if (!std::isfinite(bins.sx)) bins.sx = 0;
  if (!std::isfinite(bins.sy)) bins.sy = 0;
  bins_ = bins;

  // Step 2: count the entries of every bin, give up when there are too many.
  const long binCount = static_cast<long>(bins.nx) * bins.ny;
  std::vector<int> counts(binCount + 1, 0);
  long entries = 0;
  for (const Record& rec : records_) {
    const long area = static_cast<long>(binX(rec.e[2]) - binX(rec.e[0]) + 1) *
                      (binY(rec.e[3]) - binY(rec.e[1]) + 1);
    entries += area;
  }
  if (entries > kIndexEntriesPerTriangle * triangleCount_ + binCount) {
    bins_ = Bins();
    return;
  }
  for (const Record& rec : records_) {
    for (int by = binY(rec.e[1]); by <= binY(rec.e[3]); ++by) {
      for (int bx = binX(rec.e[0]); bx <= binX(rec.e[2]); ++bx) {
        ++counts[by * bins.nx + bx + 1];
      }
    }
  }
  // Step 3: prefix sums, then the triangle lists in index order.
  for (long b = 0; b < binCount; ++b) counts[b + 1] += counts[b];
  bins_.binStart = counts;
  bins_.binTriangles.resize(entries);
  std::vector<int> fill(counts.begin(), counts.end() - 1);
  for (int t = 0; t < triangleCount_; ++t) {
    const Record& rec = records_[t];
    for (int by = binY(rec.e[1]); by <= binY(rec.e[3]); ++by) {
      for (int bx = binX(rec.e[0]); bx <= binX(rec.e[2]); ++bx) {
        bins_.binTriangles[fill[by * bins.nx + bx]++] = t;
      }
    }
  }
}

template <typename T>
int MeshLookupIndex<T>::binX(T x) const {
  // x lies in [x0, x1]; the result is monotone in x.
  const T f = (x - bins_.x0) * bins_.sx;
  return f < bins_.nx ? static_cast<int>(f) : bins_.nx - 1;
}

template <typename T>
int MeshLookupIndex<T>::binY(T y) const {
  const T f = (y - bins_.y0) * bins_.sy;
  return f < bins_.ny ? static_cast<int>(f) : bins_.ny - 1;
}

// ---- Solid cells ------------------------------------------------------------

template <typename T>
const typename MeshLookupIndex<T>::SolidCells* MeshLookupIndex<T>::solidCells()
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
void MeshLookupIndex<T>::buildSolidCells(SolidCells& cells) const {
  // Step 1: square-ish cells over the bins' box, and their vertices.
  int fnx, fny;
  T fsx, fsy;
  if (!solidGridSize(fnx, fny, fsx, fsy)) return;
  const CellAxis ax(fnx, bins_.x0, bins_.x1, fsx);
  const CellAxis ay(fny, bins_.y0, bins_.y1, fsy);

  // Step 2: give up when the boxes cover too many cells.
  if (cellVisits(ax, ay) > kSolidVisitsPerCell * fnx * static_cast<long>(fny))
    return;

  // Step 3: cells inside a triangle, then cells out of every box.
  std::vector<int> state(static_cast<size_t>(fnx) * fny, -1);
  std::vector<unsigned char> touched(state.size(), 0);  // a box meets it
  settleCellsInsideTriangles(ax, ay, state, touched);
  settleCellsNearBoundaryNodes(ax, ay, touched, state);

  cells.fnx = fnx;
  cells.fny = fny;
  cells.fsx = fsx;
  cells.fsy = fsy;
  cells.solid = std::move(state);
}

template <typename T>
bool MeshLookupIndex<T>::solidGridSize(int& fnx, int& fny, T& fsx,
                                       T& fsy) const {
  const long wanted =
      std::min(kMaxSolidCells, kSolidCellsPerTriangle * triangleCount_);
  const T width = bins_.x1 - bins_.x0, height = bins_.y1 - bins_.y0;
  if (!(width > 0 && height > 0)) return false;
  const T side = std::sqrt(width * height / static_cast<T>(wanted));
  fnx = static_cast<int>(
      std::clamp<T>(std::ceil(width / side), 1, static_cast<T>(wanted)));
  fny = static_cast<int>(
      std::clamp<T>(std::ceil(height / side), 1, static_cast<T>(wanted / fnx)));
  fsx = fnx / width;
  fsy = fny / height;
  return std::isfinite(fsx) && std::isfinite(fsy);
}

template <typename T>
long MeshLookupIndex<T>::cellVisits(const CellAxis& ax,
                                    const CellAxis& ay) const {
  long visits = 0;
  for (const Record& rec : records_) {
    int cx0, cx1, cy0, cy1;
    ax.range(rec.e[0], rec.e[2], cx0, cx1);
    ay.range(rec.e[1], rec.e[3], cy0, cy1);
    visits += static_cast<long>(cx1 - cx0 + 1) * (cy1 - cy0 + 1);
  }
  return visits;
}

// Triangles in index order settle the cells: a cell still open (-1) becomes
// the triangle's when it lies inside it, stays open when it lies beyond one
// of its edges, and is closed (-2) otherwise; so a cell is solid exactly when
// its triangle contains it and every earlier triangle whose box meets the
// cell misses it. Closed cells end open again, for the bins.
template <typename T>
void MeshLookupIndex<T>::settleCellsInsideTriangles(
    const CellAxis& ax, const CellAxis& ay, std::vector<int>& state,
    std::vector<unsigned char>& touched) const {
  std::vector<T> f;  // edge functions at the cell vertices of one triangle
  for (int t = 0; t < triangleCount_; ++t) {
    settleCellsOfTriangle(t, ax, ay, f, state, touched);
  }
  for (int& cell : state) cell = std::max(cell, -1);
}

template <typename T>
void MeshLookupIndex<T>::settleCellsOfTriangle(
    int t, const CellAxis& ax, const CellAxis& ay, std::vector<T>& f,
    std::vector<int>& state, std::vector<unsigned char>& touched) const {
  const std::vector<T>& vx = ax.v;
  const std::vector<T>& vy = ay.v;
  const T padX = ax.pad, padY = ay.pad;
  const int fnx = static_cast<int>(vx.size()) - 1;
  const Record& rec = records_[t];
  int cx0, cx1, cy0, cy1;
  ax.range(rec.e[0], rec.e[2], cx0, cx1);
  ay.range(rec.e[1], rec.e[3], cy0, cy1);
  const int nxv = cx1 - cx0 + 2, nyv = cy1 - cy0 + 2;
  // Edge j: f = a x - b y + c, evaluated at the cell vertices; a cell box
  // corner lies within the pad of its vertex, which the margin absorbs
  // together with the rounding of f.
  const T* e = rec.e;
  const T coef[3][3] = {
      {e[4], e[5], e[10]}, {e[8], e[9], e[11]}, {e[6], e[7], e[12]}};
  const T rx = std::max(std::abs(vx[cx0]), std::abs(vx[cx1 + 1]));
  const T ry = std::max(std::abs(vy[cy0]), std::abs(vy[cy1 + 1]));
  T margin[3];
  bool finite = true;
  f.resize(static_cast<size_t>(3) * nxv * nyv);
  for (int j = 0; j < 3; ++j) {
    const T a = coef[j][0], b = coef[j][1], c = coef[j][2];
    margin[j] = static_cast<T>(kEdgeMargin) *
                    (std::abs(a) * rx + std::abs(b) * ry + std::abs(c)) +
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
    const T ya = ay.lo(cy), yb = ay.hi(cy);
    if (rec.e[1] > yb || rec.e[3] < ya) continue;
    for (int cx = cx0; cx <= cx1; ++cx) {
      int& cell = state[static_cast<size_t>(cy) * fnx + cx];
      if (cell != -1) continue;
      const T xa = ax.lo(cx), xb = ax.hi(cx);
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

// A cell that no triangle's box meets goes to the nearest boundary node for
// every point: it gets that node's triangle when one node is nearer than
// every other by a margin over the whole cell (the difference of squared
// distances is linear in the point, so the corners decide).
template <typename T>
void MeshLookupIndex<T>::settleCellsNearBoundaryNodes(
    const CellAxis& ax, const CellAxis& ay,
    const std::vector<unsigned char>& touched, std::vector<int>& state) const {
  const int fnx = static_cast<int>(ax.v.size()) - 1;
  const int fny = static_cast<int>(ay.v.size()) - 1;
  T reach = 0;
  for (const BoundaryNode& node : boundary_) {
    reach = std::max({reach, std::abs(node.x), std::abs(node.y)});
  }
  const size_t count = boundary_.size();
  for (int cy = 0; cy < fny; ++cy) {
    const T ya = ay.lo(cy), yb = ay.hi(cy);
    for (int cx = 0; cx < fnx; ++cx) {
      const size_t id = static_cast<size_t>(cy) * fnx + cx;
      if (touched[id]) continue;
      const T xa = ax.lo(cx), xb = ax.hi(cx);
      const T mx = (xa + xb) / 2, my = (ya + yb) / 2;
      // The node nearest to the centre, first on ties: the grid's search
      // where there is one (the scan's node).
      const int grid = nearestBoundaryNode(mx, my);
      size_t nearest = grid >= 0 ? static_cast<size_t>(grid) : count;
      if (grid < 0) {
        T best = DBL_MAX;
        for (size_t j = 0; j < count; ++j) {
          const T dx = boundary_[j].x - mx, dy = boundary_[j].y - my;
          const T d = dx * dx + dy * dy;
          if (d < best) best = d, nearest = j;
        }
      }
      if (nearest == count) continue;
      const T sx = std::max(std::abs(xa), std::abs(xb)) + reach;
      const T sy = std::max(std::abs(ya), std::abs(yb)) + reach;
      const T margin = static_cast<T>(kEdgeMargin) * 4 * (sx * sx + sy * sy);
      if (!std::isfinite(margin)) continue;
      const T ix = boundary_[nearest].x, iy = boundary_[nearest].y;
      // A node farther from the whole cell than node i's farthest corner
      // passes the test below at every corner, where |p - n_j|^2 -
      // |p - n_i|^2 is at least the difference of those squared distances:
      // with that difference above twice the margin (far above every
      // rounding here), the test is not evaluated.
      const T farthest = std::max(squared(ix - xa), squared(ix - xb)) +
                         std::max(squared(iy - ya), squared(iy - yb));
      bool unique = true;
      for (size_t j = 0; j < count && unique; ++j) {
        if (j == nearest) continue;
        const T jx = boundary_[j].x, jy = boundary_[j].y;
        const T gapX = jx < xa ? xa - jx : jx > xb ? jx - xb : 0;
        const T gapY = jy < ya ? ya - jy : jy > yb ? jy - yb : 0;
        if (squared(gapX) + squared(gapY) - farthest > 2 * margin) continue;
        // |p - n_j|^2 - |p - n_i|^2 = 2 p.(n_i - n_j) + |n_j|^2 - |n_i|^2.
        const T gx = 2 * (ix - jx), gy = 2 * (iy - jy);
        const T k = jx * jx + jy * jy - (ix * ix + iy * iy);
        unique =
            gx * xa + gy * ya + k > margin && gx * xb + gy * ya + k > margin &&
            gx * xa + gy * yb + k > margin && gx * xb + gy * yb + k > margin;
      }
      if (unique) state[id] = boundary_[nearest].triangle;
    }
  }
}

// ---- Searches ---------------------------------------------------------------

template <typename T>
int MeshLookupIndex<T>::find(T x, T y) const {
  if (bins_.binStart.empty()) {
    return searchTriangles(x, y, nullptr, triangleCount_, false);
  }
  const int t = solidTriangle(x, y);
  // A cell inside one triangle, clear of every earlier candidate.
  if (t >= 0) return t;
  if (x >= bins_.x0 && x <= bins_.x1 && y >= bins_.y0 && y <= bins_.y1) {
    const int b = binY(y) * bins_.nx + binX(x);
    const int begin = bins_.binStart[b];
    return searchTriangles(x, y, bins_.binTriangles.data() + begin,
                           bins_.binStart[b + 1] - begin, false);
  }
  // No bounding box contains the point (NaN included).
  return nearestBoundaryTriangle(x, y);
}

template <typename T>
template <typename XAt>
bool MeshLookupIndex<T>::insideRun(const Record& rec, T y, const XAt& xAt,
                                   int count, int* first, int* last) {
  const T x0 = xAt(0);
  int lo = 0, hi = count - 1;
  // The box's sides: x >= e0 from some column on, x <= e2 up to one.
  lo = firstTrue([&](int i) { return xAt(i) >= rec.e[0]; }, lo, hi,
                 rec.e[0] - x0);
  hi = firstTrue([&](int i) { return !(xAt(i) <= rec.e[2]); }, lo, hi,
                 rec.e[2] - x0) -
       1;
  // The edges: f >= 0 (clockwise) or f <= 0, where f grows with x when its
  // x coefficient is positive and falls when it is negative.
  static constexpr int kEdges[3][3] = {{4, 5, 10}, {8, 9, 11}, {6, 7, 12}};
  for (const auto& k : kEdges) {
    if (lo > hi) return false;
    const T a = rec.e[k[0]];
    const auto passes = [&](int i) {
      const T f = edgeValue(rec, k[0], k[1], k[2], xAt(i), y);
      return rec.clockwise ? f >= 0 : f <= 0;
    };
    if (!(a > 0 || a < 0)) {  // the same value all along the row
      if (!passes(lo)) return false;
      continue;
    }
    // Where the exact line crosses the row, as a column.
    const T guess = (rec.e[k[1]] * y - rec.e[k[2]]) / a - x0;
    if ((a > 0) == rec.clockwise) {
      lo = firstTrue(passes, lo, hi, guess);
    } else {
      hi = firstTrue([&](int i) { return !passes(i); }, lo, hi, guess) - 1;
    }
  }
  if (lo > hi) return false;
  *first = lo;
  *last = hi;
  return true;
}

template <typename T>
bool MeshLookupIndex<T>::skipHolds(const RowSkip& skip, T x0, T x1, T y) const {
  // Pass 3 picks the boundary node nearest to the point. Any node's larger
  // distance to the stretch's two ends bounds its distance to every point
  // between, so every point has a node within the smallest such bound and
  // only nodes that near the stretch can be picked; the bound grows by a
  // relative 1e-9 against rounding.
  T bound = std::numeric_limits<T>::infinity();
  for (const BoundaryNode& node : boundary_) {
    const T dy2 = squared(node.y - y);
    bound = std::min(
        bound, std::max(squared(node.x - x0), squared(node.x - x1)) + dy2);
  }
  bound += bound * static_cast<T>(1e-9);
  for (const BoundaryNode& node : boundary_) {
    const T dx = node.x < x0 ? x0 - node.x : node.x > x1 ? node.x - x1 : 0;
    if (squared(dx) + squared(node.y - y) > bound) continue;
    if (!skip.all(skip.context, node.triangle, x0, x1, y)) return false;
  }
  // Pass 2 looks at the triangles whose box holds the point: those of the
  // points' bins (a triangle listed twice is tested twice).
  const Bins& bins = bins_;
  const T xa = std::max(x0, bins.x0), xb = std::min(x1, bins.x1);
  if (!(y >= bins.y0 && y <= bins.y1 && xa <= xb)) return true;
  const int by = binY(y);
  for (int bx = binX(xa); bx <= binX(xb); ++bx) {
    const int b = by * bins.nx + bx;
    for (int k = bins.binStart[b]; k < bins.binStart[b + 1]; ++k) {
      const int t = bins.binTriangles[k];
      const Record& rec = records_[t];
      if (!(rec.e[1] <= y && y <= rec.e[3] && rec.e[0] <= x1 && x0 <= rec.e[2]))
        continue;
      if (!skip.all(skip.context, t, x0, x1, y)) return false;
    }
  }
  return true;
}

template <typename T>
template <typename XAt>
void MeshLookupIndex<T>::skipStretch(const RowSkip& skip, const XAt& xAt, T y,
                                     int first, int last, int* out) const {
  // Stretches shorter than this are searched: a test costs about as much.
  constexpr int kShortest = 16;
  if (last - first + 1 < kShortest) return;
  if (skipHolds(skip, xAt(first), xAt(last), y)) {
    for (int i = first; i <= last; ++i) out[i] = -1;
    return;
  }
  if (last - first + 1 < 2 * kShortest) return;
  const int mid = first + (last - first + 1) / 2;
  skipStretch(skip, xAt, y, first, mid - 1, out);
  skipStretch(skip, xAt, y, mid, last, out);
}

template <typename T>
void MeshLookupIndex<T>::findRow(T y, int c0, T ox, int count, int* out,
                                 const RowSkip* skip) const {
  const auto xAt = [c0, ox](int i) { return static_cast<T>(c0 + i) - ox; };
  if (count <= 0) return;
  const Bins& bins = bins_;
  const bool byRuns = rowsMonotone_ && !bins.binStart.empty() &&
                      count <= kRowCount && std::abs(y) < kRowLimit &&
                      std::abs(xAt(0)) < kRowLimit &&
                      std::abs(xAt(count - 1)) < kRowLimit;
  if (byRuns) {
    for (int i = 0; i < count; ++i) out[i] = INT_MAX;
    const T xa = std::max(xAt(0), bins.x0);
    const T xb = std::min(xAt(count - 1), bins.x1);
    if (y >= bins.y0 && y <= bins.y1 && xa <= xb) {
      const int by = binY(y);
      const int bx0 = binX(xa), bx1 = binX(xb);
      for (int bx = bx0; bx <= bx1; ++bx) {
        const int b = by * bins.nx + bx;
        for (int k = bins.binStart[b]; k < bins.binStart[b + 1]; ++k) {
          const int t = bins.binTriangles[k];
          const Record& rec = records_[t];
          // Once per triangle: in the first bin of the row that lists it.
          if (std::max(binX(rec.e[0]), bx0) != bx) continue;
          if (!(rec.e[1] <= y && y <= rec.e[3])) continue;
          int first, last;
          if (!insideRun(rec, y, xAt, count, &first, &last)) continue;
          for (int i = first; i <= last; ++i) out[i] = std::min(out[i], t);
        }
      }
    }
    // The stretches that pass 1 leaves over, where the caller allows.
    for (int i = 0; skip != nullptr && i < count;) {
      if (out[i] != INT_MAX) {
        ++i;
        continue;
      }
      int last = i;
      while (last + 1 < count && out[last + 1] == INT_MAX) ++last;
      skipStretch(*skip, xAt, y, i, last, out);
      i = last + 1;
    }
  }
  for (int i = 0; i < count; ++i) {
    if (!byRuns || out[i] == INT_MAX) out[i] = find(xAt(i), y);
  }
}

template <typename T>
int MeshLookupIndex<T>::findByScan(T x, T y) const {
  return searchTriangles(x, y, nullptr, triangleCount_, true);
}

template <typename T>
typename MeshLookupIndex<T>::EdgeValues MeshLookupIndex<T>::edgeValues(
    const Record& rec, T x, T y) {
  return {edgeValue(rec, 4, 5, 10, x, y), edgeValue(rec, 8, 9, 11, x, y),
          edgeValue(rec, 6, 7, 12, x, y)};
}

template <typename T>
bool MeshLookupIndex<T>::inside(const Record& rec, T x, T y) const {
  const EdgeValues f = edgeValues(rec, x, y);
  if (rec.clockwise) return f.f01 >= 0 && f.f12 >= 0 && f.f20 >= 0;
  return f.f01 <= 0 && f.f12 <= 0 && f.f20 <= 0;
}

template <typename T>
T MeshLookupIndex<T>::edgeDistance(const Record& rec, T x, T y) const {
  const EdgeValues f = edgeValues(rec, x, y);
  return std::min(std::abs(f.f01), std::min(std::abs(f.f12), std::abs(f.f20)));
}

template <typename T>
int MeshLookupIndex<T>::searchTriangles(T x, T y, const int* list, int count,
                                        bool scan) const {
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
  return scan ? nearestBoundaryTriangleByScan(x, y)
              : nearestBoundaryTriangle(x, y);
}

template <typename T>
void MeshLookupIndex<T>::buildNodeGrid() {
  // Below this many nodes the scan is as quick. Coordinates are bounded so
  // that no squared distance of a finite point below kFar can overflow.
  constexpr size_t kMinNodes = 24;
  constexpr T kFar = 1e150;
  const size_t n = boundary_.size();
  if (n < kMinNodes || n > static_cast<size_t>(INT_MAX)) return;
  T xMin = boundary_[0].x, xMax = xMin, yMin = boundary_[0].y, yMax = yMin;
  for (const BoundaryNode& node : boundary_) {
    if (!(std::abs(node.x) < kFar && std::abs(node.y) < kFar)) return;
    xMin = std::min(xMin, node.x);
    xMax = std::max(xMax, node.x);
    yMin = std::min(yMin, node.y);
    yMax = std::max(yMax, node.y);
  }
  NodeGrid g;
  // About two nodes per cell along the boundary: a side of about n / 4
  // nodes in cells of about two.
  const int side = std::max(1, static_cast<int>(n / 8));
  g.nx = xMax > xMin ? side : 1;
  g.ny = yMax > yMin ? side : 1;
  g.x0 = xMin;
  g.y0 = yMin;
  g.sx = g.nx > 1 ? g.nx / (xMax - xMin) : 0;
  g.sy = g.ny > 1 ? g.ny / (yMax - yMin) : 0;
  if (!std::isfinite(g.sx) || !std::isfinite(g.sy)) return;
  nodeGrid_ = std::move(g);
  NodeGrid& grid = nodeGrid_;
  const size_t cells = static_cast<size_t>(grid.nx) * grid.ny;
  std::vector<int> cellOf(n);
  grid.cellStart.assign(cells + 1, 0);
  for (size_t i = 0; i < n; ++i) {
    cellOf[i] = nodeRow(boundary_[i].y) * grid.nx + nodeColumn(boundary_[i].x);
    ++grid.cellStart[cellOf[i] + 1];
  }
  for (size_t c = 0; c < cells; ++c) grid.cellStart[c + 1] += grid.cellStart[c];
  grid.nodes.resize(n);
  grid.box.assign(4 * cells, 0);
  std::vector<int> fill(grid.cellStart.begin(), grid.cellStart.end() - 1);
  std::vector<bool> seen(cells, false);
  for (size_t i = 0; i < n; ++i) {  // in increasing order per cell
    const int c = cellOf[i];
    grid.nodes[fill[c]++] = static_cast<int>(i);
    T* b = &grid.box[4 * static_cast<size_t>(c)];
    const BoundaryNode& node = boundary_[i];
    if (!seen[c]) {
      b[0] = b[1] = node.x;
      b[2] = b[3] = node.y;
      seen[c] = true;
    } else {
      b[0] = std::min(b[0], node.x);
      b[1] = std::max(b[1], node.x);
      b[2] = std::min(b[2], node.y);
      b[3] = std::max(b[3], node.y);
    }
  }
  const T inf = std::numeric_limits<T>::infinity();
  grid.minXFrom.assign(grid.nx, inf);
  grid.maxXTo.assign(grid.nx, -inf);
  grid.minYFrom.assign(grid.ny, inf);
  grid.maxYTo.assign(grid.ny, -inf);
  for (size_t i = 0; i < n; ++i) {
    const int cx = cellOf[i] % grid.nx, cy = cellOf[i] / grid.nx;
    grid.minXFrom[cx] = std::min(grid.minXFrom[cx], boundary_[i].x);
    grid.maxXTo[cx] = std::max(grid.maxXTo[cx], boundary_[i].x);
    grid.minYFrom[cy] = std::min(grid.minYFrom[cy], boundary_[i].y);
    grid.maxYTo[cy] = std::max(grid.maxYTo[cy], boundary_[i].y);
  }
  for (int i = grid.nx - 2; i >= 0; --i) {
    grid.minXFrom[i] = std::min(grid.minXFrom[i], grid.minXFrom[i + 1]);
  }
  for (int i = 1; i < grid.nx; ++i) {
    grid.maxXTo[i] = std::max(grid.maxXTo[i], grid.maxXTo[i - 1]);
  }
  for (int i = grid.ny - 2; i >= 0; --i) {
    grid.minYFrom[i] = std::min(grid.minYFrom[i], grid.minYFrom[i + 1]);
  }
  for (int i = 1; i < grid.ny; ++i) {
    grid.maxYTo[i] = std::max(grid.maxYTo[i], grid.maxYTo[i - 1]);
  }
}

template <typename T>
int MeshLookupIndex<T>::nodeColumn(T x) const {
  const T f = (x - nodeGrid_.x0) * nodeGrid_.sx;
  if (!(f > 0)) return 0;
  return f < nodeGrid_.nx ? static_cast<int>(f) : nodeGrid_.nx - 1;
}

template <typename T>
int MeshLookupIndex<T>::nodeRow(T y) const {
  const T f = (y - nodeGrid_.y0) * nodeGrid_.sy;
  if (!(f > 0)) return 0;
  return f < nodeGrid_.ny ? static_cast<int>(f) : nodeGrid_.ny - 1;
}

template <typename T>
int MeshLookupIndex<T>::nearestBoundaryTriangle(T x, T y) const {
  const int node = nearestBoundaryNode(x, y);
  return node >= 0 ? boundary_[node].triangle
                   : nearestBoundaryTriangleByScan(x, y);
}

template <typename T>
int MeshLookupIndex<T>::nearestBoundaryNode(T x, T y) const {
  const NodeGrid& g = nodeGrid_;
  constexpr T kFar = 1e150;
  if (g.cellStart.empty() || !(std::abs(x) < kFar && std::abs(y) < kFar)) {
    return -1;
  }
  const int cx = nodeColumn(x), cy = nodeRow(y);
  // The distance of x (or y) to a range [lo, hi], rounded as the scan's
  // differences: never more than the difference to a node inside the range.
  const auto gap = [](T v, T lo, T hi) -> T {
    if (v < lo) return lo - v;
    if (v > hi) return v - hi;
    return 0;
  };
  T best = 0;
  int bestNode = -1;
  const auto visit = [&](int i, int j) {
    const int c = j * g.nx + i;
    const int begin = g.cellStart[c], end = g.cellStart[c + 1];
    if (begin == end) return;
    const T* b = &g.box[4 * static_cast<size_t>(c)];
    const T gx = gap(x, b[0], b[1]), gy = gap(y, b[2], b[3]);
    if (bestNode >= 0 && gx * gx + gy * gy > best) return;
    for (int k = begin; k < end; ++k) {
      const int node = g.nodes[k];
      const T dx = boundary_[node].x - x;
      const T dy = boundary_[node].y - y;
      const T d = dx * dx + dy * dy;
      if (bestNode < 0 || d < best || (d == best && node < bestNode)) {
        best = d;
        bestNode = node;
      }
    }
  };
  for (int r = 0;; ++r) {
    // Ring r: the cells whose column or row is r away from the point's.
    const int i0 = cx - r, i1 = cx + r, j0 = cy - r, j1 = cy + r;
    for (int i = std::max(i0, 0); i <= std::min(i1, g.nx - 1); ++i) {
      if (j0 >= 0) visit(i, j0);
      if (r > 0 && j1 < g.ny) visit(i, j1);
    }
    for (int j = std::max(j0 + 1, 0); j <= std::min(j1 - 1, g.ny - 1); ++j) {
      if (i0 >= 0) visit(i0, j);
      if (r > 0 && i1 < g.nx) visit(i1, j);
    }
    // Every node left has its column or its row more than r away, which
    // puts it at least this far in x or in y.
    const bool left = i0 - 1 >= 0, right = i1 + 1 < g.nx;
    const bool below = j0 - 1 >= 0, above = j1 + 1 < g.ny;
    if (!left && !right && !below && !above) break;
    if (bestNode < 0) continue;
    const T inf = std::numeric_limits<T>::infinity();
    T bx = inf, by = inf;
    if (right) bx = std::min(bx, g.minXFrom[i1 + 1] - x);
    if (left) bx = std::min(bx, x - g.maxXTo[i0 - 1]);
    if (above) by = std::min(by, g.minYFrom[j1 + 1] - y);
    if (below) by = std::min(by, y - g.maxYTo[j0 - 1]);
    if (bx * bx > best && by * by > best) break;
  }
  return bestNode;
}

template <typename T>
int MeshLookupIndex<T>::nearestBoundaryTriangleByScan(T x, T y) const {
  if (boundary_.empty()) return -1;
  T best = DBL_MAX;
  int bestTriangle = boundary_.front().triangle;  // when no distance compares
  for (const BoundaryNode& node : boundary_) {
    const T dx = node.x - x;
    const T dy = node.y - y;
    const T d = dx * dx + dy * dy;
    if (d < best) {
      best = d;
      bestTriangle = node.triangle;
    }
  }
  return bestTriangle;
}

template class MeshLookupIndex<double>;

}  // namespace tav
