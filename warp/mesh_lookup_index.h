// MeshLookupIndex: finds the triangle of a mesh that holds a point, the
// inverted search of an affine array (warp/aff_array.h).
//
// The mesh is a list of triangles, each given by its three corners (world
// positions, any orientation, folded or degenerate meshes included), and a
// list of boundary nodes, each with the triangle that stands for it. The
// search for a point p, in three passes:
//   1. the first triangle in index order whose bounding box and edge
//      functions contain p;
//   2. else, among the triangles whose bounding box contains p, the one with
//      the smallest |edge function| at p, earliest on ties;
//   3. else the triangle of the boundary node nearest to p (squared
//      distance, earliest in the list on ties; the first node's triangle
//      when no distance compares, as for NaN).
// The edge function of the edge from corner i to corner j is
//   f(x, y) = (yj - yi) x - (xj - xi) y + (yi (xj - xi) - xi (yj - yi)),
// evaluated in that order for the edges 0-1, 1-2 and 2-0; p is inside when
// all three are <= 0, or all >= 0 for a clockwise triangle (negative signed
// area with y pointing up).
//
// Ownership and thread safety: a built index never changes; copies share the
// solid-cell grid, built on the first lookup that needs it under a mutex, so
// const operations may run concurrently on one index and on its copies.
#ifndef TAV_WARP_MESH_LOOKUP_INDEX_H_
#define TAV_WARP_MESH_LOOKUP_INDEX_H_

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace tav {

template <typename T>
class MeshLookupIndex {
 public:
  // The corners of one triangle: (x[i], y[i]), i = 0, 1, 2.
  struct Triangle {
    T x[3];
    T y[3];
  };
  // A boundary node and the triangle that pass 3 returns for it.
  struct BoundaryNode {
    T x, y;
    int triangle;
  };

  // No triangles: every search returns -1.
  MeshLookupIndex();
  // Indexes the triangles (triangle t = triangles[t]) and keeps the boundary
  // nodes in the order pass 3 considers them; at least one node when there
  // is a triangle. Non-finite corners are allowed (the search then scans).
  MeshLookupIndex(const std::vector<Triangle>& triangles,
                  std::vector<BoundaryNode> boundary);

  // The triangle the three passes pick for the point (x, y), through the
  // bins and the solid cells; -1 when there are no triangles.
  int find(T x, T y) const;

  // find() for the points (c - ox, y) of one row, c = c0 .. c0 + count - 1,
  // into out[0 .. count): the same triangles, found a row at a time. Along
  // the row every test of pass 1 (the box's sides and the edge functions,
  // each a rounded sum of rounded products of x) is monotone in c, so the
  // columns where a triangle passes them all form one run, found from a few
  // evaluations at its ends; a column's pick is the smallest triangle whose
  // run holds it. Columns that no triangle holds take find(). Needs
  // count <= kRowCount.
  //
  // With `skip`, a caller that needs a column's triangle only for a test
  // on it (a transform that lands in a source, say) may be spared the
  // search of passes 2 and 3: a stretch of columns that pass 1 leaves to
  // them gets -1 when skip.all(skip.context, t, x0, x1, y) holds for every
  // triangle t those passes could pick there (one whose box meets the
  // stretch's points (x, y), x0 <= x <= x1, or one of a boundary node).
  struct RowSkip {
    bool (*all)(const void* context, int triangle, T x0, T x1, T y);
    const void* context;
  };
  void findRow(T y, int c0, T ox, int count, int* out,
               const RowSkip* skip = nullptr) const;
  static constexpr int kRowCount = 256;

  // The same search as a plain scan of every triangle, without the bins and
  // the solid cells: the same result as find(). For checking.
  int findByScan(T x, T y) const;

  // The triangle of the solid cell holding (x, y), or -1 when the point lies
  // in no solid cell (or outside the bins' box, or NaN). A solid cell lies
  // inside its triangle and clear of every earlier one, so a result >= 0 is
  // what find() returns; the cheap first try of callers that search often.
  int solidTriangle(T x, T y) const {
    const Bins& bins = bins_;
    if (bins.binStart.empty() ||
        !(x >= bins.x0 && x <= bins.x1 && y >= bins.y0 && y <= bins.y1))
      return -1;
    const SolidCells* s = solid_->cells.load(std::memory_order_acquire);
    if (s == nullptr) s = solidCells();
    if (s->solid.empty()) return -1;
    const T fx = (x - bins.x0) * s->fsx;
    const T fy = (y - bins.y0) * s->fsy;
    const int cx = fx < s->fnx ? static_cast<int>(fx) : s->fnx - 1;
    const int cy = fy < s->fny ? static_cast<int>(fy) : s->fny - 1;
    return s->solid[static_cast<size_t>(cy) * s->fnx + cx];
  }

  int triangleCount() const { return triangleCount_; }

 private:
  // Lookup record of a triangle: e[0..3] bounding box (min x, min y, max x,
  // max y), e[4..12] the edge-function coefficients, and the orientation.
  struct Record {
    T e[13];
    bool clockwise;  // negative signed area (y pointing up)
  };

  // Uniform bins over the union of the triangles' bounding boxes; bin b lists,
  // in increasing order, every triangle whose box overlaps it, in
  // binTriangles[binStart[b] .. binStart[b+1]). Empty when the scan is used
  // instead (non-finite boxes, or a mesh whose boxes overlap too much).
  struct Bins {
    int nx = 0, ny = 0;
    T x0 = 0, y0 = 0, x1 = 0, y1 = 0, sx = 0, sy = 0;
    std::vector<int> binStart;
    std::vector<int> binTriangles;
  };

  // A finer grid of cells over the bins' box (cell of x: (x - x0) * fsx,
  // clamped like the bins) remembers, for every cell that lies inside one
  // triangle with a margin and clear of every earlier candidate, that
  // triangle: the search would return it for every point of the cell. Other
  // cells hold -1 and use the bins.
  struct SolidCells {
    int fnx = 0, fny = 0;
    T fsx = 0, fsy = 0;
    std::vector<int> solid;
  };
  // The solid cells are built on the first lookup that needs them, once for
  // an index and every copy of it (copies share the holder; the records never
  // change without a new holder), so meshes that are never searched do not
  // pay for them. The build runs under the mutex; readers load the pointer.
  struct SolidHolder {
    std::atomic<const SolidCells*> cells{nullptr};
    std::mutex mutex;
    std::unique_ptr<SolidCells> owned;
  };

  // Pass 3 through a grid over the boundary nodes: cell (i, j) lists, in
  // increasing order, the nodes whose column is i and row is j (column of x:
  // (x - x0) * sx truncated and clamped, the same function for nodes and
  // points, hence nondecreasing in x), with the box of those nodes. The
  // search visits rings of cells around the point's cell, skips a cell whose
  // box is farther than the best node so far, and stops when every node left
  // lies farther; every distance and bound is computed with the operations
  // of the plain scan, whose rounding keeps them in order, so the result is
  // the scan's. Empty (the scan is used) for a few nodes or non-finite or
  // huge coordinates.
  struct NodeGrid {
    int nx = 0, ny = 0;
    T x0 = 0, y0 = 0, sx = 0, sy = 0;
    std::vector<int> cellStart;  // nx * ny + 1 offsets into nodes
    std::vector<int> nodes;
    std::vector<T> box;  // per cell: min x, max x, min y, max y
    // Smallest x of the nodes in columns >= i, largest x of those in
    // columns <= i; the same for rows and y.
    std::vector<T> minXFrom, maxXTo, minYFrom, maxYTo;
  };

  // The cell vertices of the solid-cell grid along one axis.
  struct CellAxis;

  void buildRecords(const std::vector<Triangle>& triangles);
  void buildBins();
  int binX(T x) const;
  int binY(T y) const;

  // The solid cells of the holder, built on the first call.
  const SolidCells* solidCells() const;
  void buildSolidCells(SolidCells& cells) const;
  // Solid-cell grid size and scales over the bins' box; false when the box
  // is flat or the scales are not finite (no solid cells).
  bool solidGridSize(int& fnx, int& fny, T& fsx, T& fsy) const;
  // The number of (triangle, cell) pairs whose boxes may meet.
  long cellVisits(const CellAxis& ax, const CellAxis& ay) const;
  // Sweeps the triangles in index order over the cells their boxes meet (see
  // settleCellsOfTriangle), marking every such cell touched.
  void settleCellsInsideTriangles(const CellAxis& ax, const CellAxis& ay,
                                  std::vector<int>& state,
                                  std::vector<unsigned char>& touched) const;
  void settleCellsOfTriangle(int t, const CellAxis& ax, const CellAxis& ay,
                             std::vector<T>& f, std::vector<int>& state,
                             std::vector<unsigned char>& touched) const;
  // Gives each cell that no box touches the triangle of its nearest boundary
  // node when that node is nearest over the whole cell by a margin.
  void settleCellsNearBoundaryNodes(const CellAxis& ax, const CellAxis& ay,
                                    const std::vector<unsigned char>& touched,
                                    std::vector<int>& state) const;

  // The edge functions of p = (x, y) for the edges 0-1, 1-2 and 2-0.
  struct EdgeValues {
    T f01, f12, f20;
  };
  static EdgeValues edgeValues(const Record& rec, T x, T y);
  // One edge function: e[a] x - e[b] y + e[c], rounded as edgeValues does.
  static T edgeValue(const Record& rec, int a, int b, int c, T x, T y) {
    return rec.e[a] * x - rec.e[b] * y + rec.e[c];
  }
  // The columns i of [0, count) where the point (xAt(i), y) passes pass 1's
  // tests for rec (y within its box assumed): [*first, *last], false when
  // there are none.
  template <typename XAt>
  static bool insideRun(const Record& rec, T y, const XAt& xAt, int count,
                        int* first, int* last);
  // Whether skip.all holds over the points (x, y), x0 <= x <= x1, for
  // every triangle that passes 2 and 3 could pick for one of them.
  bool skipHolds(const RowSkip& skip, T x0, T x1, T y) const;
  // Sets out[first .. last] to -1 where skipHolds over their points, trying
  // the whole stretch first, then each half.
  template <typename XAt>
  void skipStretch(const RowSkip& skip, const XAt& xAt, T y, int first,
                   int last, int* out) const;
  bool inside(const Record& rec, T x, T y) const;
  T edgeDistance(const Record& rec, T x, T y) const;
  void buildNodeGrid();
  int nodeColumn(T x) const;
  int nodeRow(T y) const;
  // Pass 3: through the node grid when there is one, else by scan.
  int nearestBoundaryTriangle(T x, T y) const;
  // The node pass 3 picks, through the node grid; -1 without one (or for a
  // point too far out), when the caller scans.
  int nearestBoundaryNode(T x, T y) const;
  int nearestBoundaryTriangleByScan(T x, T y) const;
  // Triangle index of the search through count candidates: the triangles
  // list[0 .. count), or 0 .. count-1 when list is null, with pass 3 by
  // scan when `scan` is set.
  int searchTriangles(T x, T y, const int* list, int count, bool scan) const;

  int triangleCount_ = 0;
  // Every edge coefficient is finite and below kRowLimit: with coordinates
  // below it too, no edge function overflows, so each is monotone along a
  // row (findRow).
  bool rowsMonotone_ = false;
  std::vector<Record> records_;
  std::vector<BoundaryNode> boundary_;
  Bins bins_;
  NodeGrid nodeGrid_;
  std::shared_ptr<SolidHolder> solid_ = std::make_shared<SolidHolder>();
};

}  // namespace tav

#endif  // TAV_WARP_MESH_LOOKUP_INDEX_H_
