// AffArray: a piecewise-affine warp over a triangle mesh (XML element
// `affarray`, and the first stage of ComboWarp).
//
// The affine transform toGrid carries an input point (source pixel) into grid
// space, the unit square [0, 1] x [0, 1], divided into n x n equal cells of
// two triangles each. Node (r, c), 0 <= r, c <= n, lies at the grid point
// (u, v) = (c / n, r / n) and carries a world position. Inside a triangle the
// warp is the affine map carrying its three grid corners onto the world
// positions of its nodes (fitted with findAffine, composed after toGrid), so
// the warp is continuous across triangle edges.
//
// Triangles. Cell (r, c) is split along the (r, c+1)-(r+1, c) diagonal when
// (r < n/2) == (c < n/2) (top-left and bottom-right quadrants): triangle 1 =
// nodes (r, c), (r, c+1), (r+1, c); triangle 0 = (r+1, c+1), (r, c+1),
// (r+1, c). Otherwise along the (r, c)-(r+1, c+1) diagonal: triangle 1 =
// (r, c), (r+1, c+1), (r, c+1); triangle 0 = (r, c), (r+1, c+1), (r+1, c).
// Triangle k of cell (r, c) has index t = 2 (r n + c) + k.
//
// Forward, warpPoint finds the cell from the grid position (clamped to the
// border cells, so outside points are extrapolated). After invert() every
// triangle transform maps world to source pixels and warpPoint searches the
// triangles' forward world positions for the world point with a
// MeshLookupIndex (warp/mesh_lookup_index.h); points outside the mesh use the
// triangle of the nearest boundary node.
//
// Sizes: 1 <= n <= kMaxSize; other sizes are refused with std::runtime_error
// (the node table has 2 (n+1)^2 entries, which must fit an int). The only
// array of size 0 is the empty placeholder a default ComboWarp holds: it maps
// every point to NaN, has no triangles and an empty outline.
//
// Ownership and thread safety as for every Warp (warp/warp.h): const
// operations (warpPoint, locate, outline, getTriangles, clone, copying) only
// read and may run concurrently on one object.
#ifndef TAV_WARP_AFF_ARRAY_H_
#define TAV_WARP_AFF_ARRAY_H_

#include <atomic>
#include <limits>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <ostream>
#include <vector>

#include "warp/affine.h"
#include "warp/mesh_lookup_index.h"
#include "warp/warp.h"
#include "warp/warp_triangle.h"

namespace tav {

class AffArray : public Warp {
 public:
  template <typename T>
  class Impl;

  // The identity mesh: every node at its grid point, every triangle transform
  // equal to toGrid (the warp equals toGrid). Throws std::runtime_error for a
  // size outside 1..kMaxSize.
  AffArray(int n, const Affine& toGrid);
  // Reads exactly 2 (n+1)^2 node values (world x, y of node (r, c) at
  // 2 (r (n+1) + c) and the next index, rows first) and fits every triangle.
  // Throws std::runtime_error for a bad size or when the fit fails.
  AffArray(int n, const double* nodeValues, const Affine& toGrid);
  // As above; also throws when nodeValues does not hold 2 (n+1)^2 values.
  AffArray(int n, const std::vector<double>& nodeValues, const Affine& toGrid);
  // Adopts impl (must not be null).
  explicit AffArray(std::unique_ptr<Impl<double>> impl);
  AffArray(const AffArray& other);
  AffArray& operator=(const AffArray& other);

  std::unique_ptr<Warp> clone() const override;

  // n, the cells per side of the grid.
  int getSize() const;
  // 2 (n+1)^2, the number of node values.
  int getNodeValueCount() const;
  // A copy of the grid transform.
  Affine getToGrid() const;

  // The process-wide PamWarper handle.
  virtual std::shared_ptr<PamWarper> getPamWarper() const;

  Impl<double>& impl();
  const Impl<double>& impl() const;
};

template <typename T>
class AffArray::Impl final : public Warp::Impl<T> {
 public:
  // Largest size whose node table (2 (n+1)^2 values) fits an int.
  static constexpr int kMaxSize = 32766;

  // The empty placeholder: n = 0, one node at (0, 0), no cells, no
  // triangles, identity toGrid, forward. Maps every point to NaN.
  Impl();
  // The identity mesh (see AffArray). Throws std::runtime_error for a size
  // outside 1..kMaxSize.
  Impl(int n, const Affine::Impl<T>& toGrid);
  // Copies 2 (n+1)^2 node values and fits every triangle (see AffArray).
  Impl(int n, const T* nodeValues, const Affine::Impl<T>& toGrid);
  Impl(const Impl&) = default;
  Impl& operator=(const Impl&) = default;

  // Exchanges the whole content (size, nodes, transforms, lookup index, flag,
  // toGrid) with other's.
  void swap(Impl& other);

  // The transform of the triangle that locate() picks, applied to (x, y):
  // source pixel -> world, or world -> source pixel after invert(). NaN for
  // the placeholder.
  void warpPoint(T& xOut, T& yOut, T x, T y) const override {
    const int t = triangleAt(x, y);
    if (t < 0) {
      xOut = yOut = std::numeric_limits<T>::quiet_NaN();
      return;
    }
    cells_[t].warpPoint(xOut, yOut, x, y);
  }

  // Index of the triangle whose transform warpPoint applies at (x, y) (the
  // triangle locate() picks), or -1 for the placeholder. Image warpers use
  // it with triangleTransform to map runs of points through one transform.
  int triangleAt(T x, T y) const {
    if (inverted_) {
      const int t = index().solidTriangle(x, y);
      if (t >= 0) return t;
    }
    int r, c, k;
    if (!locate(x, y, r, c, k)) return -1;
    return 2 * (r * n_ + c) + k;
  }

  // triangleAt(c - ox, y) for the columns c = c0 .. c0 + count - 1 of a row,
  // into out[0 .. count), count <= kRowCount; inverted, a row at a time
  // (MeshLookupIndex::findRow).
  //
  // With `sampled`, for a caller that samples a source of that size at the
  // mapped points and writes nothing where a position falls outside the
  // closed box [0, width - 1] x [0, height - 1]: a column gets -1 instead
  // of its triangle where every triangle the search could pick for it maps
  // it outside that box (the lookup's skip; see MeshLookupIndex::findRow).
  static constexpr int kRowCount = MeshLookupIndex<T>::kRowCount;
  void triangleRow(T y, int c0, T ox, int count, int* out,
                   const cv::Size* sampled = nullptr) const {
    if (inverted_ && n_ > 0) {
      if (sampled == nullptr) {
        index().findRow(y, c0, ox, count, out);
        return;
      }
      const SampledBox box{this, static_cast<T>(sampled->width - 1),
                           static_cast<T>(sampled->height - 1)};
      const typename MeshLookupIndex<T>::RowSkip skip{&mapsOutside, &box};
      index().findRow(y, c0, ox, count, out, &skip);
      return;
    }
    for (int i = 0; i < count; ++i)
      out[i] = triangleAt(static_cast<T>(c0 + i) - ox, y);
  }

  // The transform of triangle t, 0 <= t < triangleCount().
  const Affine::Impl<T>& triangleTransform(int t) const { return cells_[t]; }

  // Cell (r, c) and triangle k for the point: forward, (x, y) is a source
  // pixel placed through toGrid (clamped to the border cells, a point on a
  // splitting diagonal goes to triangle 0); inverted, (x, y) is a world point
  // searched among the triangles (first containing triangle in index order;
  // else the bounding-box candidate nearest by edge function; else the
  // triangle listed with the nearest boundary node). Returns false (and sets
  // nothing) only for the placeholder.
  bool locate(T x, T y, int& r, int& c, int& k) const;

  // The inverted search as a plain scan of every triangle, without the
  // spatial index; same result as locate() in inverted mode. For checking.
  bool locateByScan(T x, T y, int& r, int& c, int& k) const;

  // Toggles the inverted flag and inverts both transforms of every cell
  // (Affine::Impl::invert, with its message for each singular transform).
  // toGrid, the nodes and the lookup index stay.
  void invert() override;

  // Nodes back to their grid points, every transform set to toGrid, lookup
  // index renewed; the inverted flag is kept.
  void setIdentity() override;

  std::unique_ptr<Warp::Impl<T>> clone() const override;

  // The process-wide PamWarper implementation.
  std::shared_ptr<ImageWarperImpl<T>> getImageWarper() const override;

  // World positions of the 4n boundary nodes: down the left column (0,0) ..
  // (n,0), along the bottom row (n,1) .. (n,n), up the right column
  // (n-1,n) .. (0,n), back along the top row (0,n-1) .. (0,1). The size is
  // ignored; the outline is always the forward outline of the mesh.
  Polygon outline(const cv::Size& size) const override;
  // The boundary node positions in outline order, appended to out.
  void boundaryPoints(std::vector<cv::Point2d>& out) const;

  // Appends the 2 n^2 triangles in index order, each vertex (node world x,
  // node world y, grid u, grid v, 1). Independent of the inverted flag.
  void getTriangles(std::vector<WarpTriangle>& out) const;

  // `indent` tabs, then <affarray size="n" toGrid="a0 a1 a2 a4 a5" > (the five
  // toGrid values at the stream's entry precision; a3 is not written), every
  // node value followed by one space at precision 32, "</affarray>\n". The
  // stream's precision is restored.
  std::ostream& writeXML(std::ostream& os, int indent) const override;

  int size() const { return n_; }
  int nodeValueCount() const { return nodeValueCount_; }
  int triangleCount() const { return triangleCount_; }
  // The node values (world positions, see AffArray).
  const T* nodes() const { return nodes_.data(); }
  const Affine::Impl<T>& toGrid() const { return toGrid_; }
  bool inverted() const { return inverted_; }
  // The transform of triangle k of cell (r, c).
  const Affine::Impl<T>& transform(int r, int c, int k) const {
    return cells_[2 * (r * n_ + c) + k];
  }

 private:
  // The source box of triangleRow's skip.
  struct SampledBox {
    const Impl* array;
    T lastColumn, lastRow;
  };
  // Whether triangle t's transform takes every point (x, y), x0 <= x <= x1,
  // outside the box: it does when it takes both ends beyond one side, as
  // each coordinate of the transform (a rounded sum of rounded products of
  // x, evaluated as warpPoint and the row loops do) is monotone in x.
  static bool mapsOutside(const void* context, int t, T x0, T x1, T y) {
    const SampledBox& box = *static_cast<const SampledBox*>(context);
    T sx0, sy0, sx1, sy1;
    box.array->cells_[t].warpPoint(sx0, sy0, x0, y);
    box.array->cells_[t].warpPoint(sx1, sy1, x1, y);
    return (sx0 < 0 && sx1 < 0) ||
           (sx0 > box.lastColumn && sx1 > box.lastColumn) ||
           (sy0 < 0 && sy1 < 0) || (sy0 > box.lastRow && sy1 > box.lastRow);
  }

  static void checkSize(int n);
  // Node indices (r, c) of the vertices of triangle k of cell (r, c).
  void triangleNodes(int r, int c, int k, int (&rc)[3][2]) const;
  void setIdentityNodes();
  void fitTransforms();
  // The lookup index over the forward world positions of the triangles.
  MeshLookupIndex<T> makeIndex() const;
  const MeshLookupIndex<T>& index() const { return index_->get(*this); }
  bool locateForward(T x, T y, int& r, int& c, int& k) const;

  int n_ = 0;
  int nodeValueCount_ = 2;
  std::vector<T> nodes_;
  std::vector<Affine::Impl<T>> cells_;  // by triangle index
  int triangleCount_ = 0;
  bool inverted_ = false;
  Affine::Impl<T> toGrid_;

  // The lookup index of one set of node positions, built at its first use
  // (only an inverted array searches it; a forward render never does) and
  // shared by the copies of the array made while the nodes stay: the
  // inverted copies a warper makes for each call search one index.
  class IndexCell {
   public:
    const MeshLookupIndex<T>& get(const Impl& owner) const {
      if (!built_.load(std::memory_order_acquire)) build(owner);
      return index_;
    }

   private:
    void build(const Impl& owner) const {
      std::lock_guard<std::mutex> lock(mutex_);
      if (built_.load(std::memory_order_relaxed)) return;
      index_ = owner.makeIndex();
      built_.store(true, std::memory_order_release);
    }

    mutable std::mutex mutex_;
    mutable std::atomic<bool> built_{false};
    mutable MeshLookupIndex<T> index_;
  };
  // Replaced whenever the nodes change; never null.
  std::shared_ptr<const IndexCell> index_ = std::make_shared<IndexCell>();
};

inline AffArray::Impl<double>& AffArray::impl() {
  return static_cast<Impl<double>&>(*impl_);
}

inline const AffArray::Impl<double>& AffArray::impl() const {
  return static_cast<const Impl<double>&>(*impl_);
}

}  // namespace tav

#endif  // TAV_WARP_AFF_ARRAY_H_
