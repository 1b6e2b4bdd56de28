// Affine array: fitting, and the forward and inverted point searches.
//
// Forward search: toGrid gives the grid position, its cell follows by
// truncation (clamped to the border cells per axis), and the triangle by
// comparing the squared distances to the two cell corners off the splitting
// diagonal (a tie goes to triangle 0).
//
// Inverted search: the mesh lookup index over the forward world positions of
// the triangles, with the boundary nodes in the order of the nearest-node
// search (forEachBoundaryNode below); it is built with the nodes, and its
// solid cells on the first inverted lookup.
#include "warp/aff_array.h"

#include <string>
#include <utility>

#include "imgwarp/warper_instances.h"
#include "sys/report.h"
#include "warp/find_affine.h"

namespace tav {

namespace {

// Calls consider(r, c, t) for the boundary nodes (r, c) of a size-n mesh in
// the order of the nearest-node search, with the triangle t listed for each:
// top row, bottom row, then the left and right columns without corners.
template <typename F>
void forEachBoundaryNode(int n, F&& consider) {
  // Top row: node (0, c) lists triangle 1 of cell (0, c); the corner (0, n) lists cell (0, n-1),
  // triangle 1, which is 2n-1.
  for (int c = 0; c <= n; ++c) consider(0, c, c < n ? 2 * c + 1 : 2 * n - 1);
  for (int c = 0; c <= n; ++c) {
    // Bottom row: cell (n-1, c), triangle 0; the corner (n, n) lists cell (n-1, n-1), giving
    // 2n²-2.
    consider(n, c, c < n ? 2 * n * (n - 1) + 2 * c : 2 * n * n - 2);
  }
  // With n = 1 the two rows already hold all four nodes; in all, 2(n+1) + 2(n-1) = 4n nodes are
  // listed, matching the reserve in makeIndex.
  if (n > 1) {
    const int half = n / 2;
    for (int r = 1; r < n; ++r) {
      // Cell (r, 0), triangle 1 above the middle row and triangle 0 from it on; both contain (r,
      // 0). For n = 4: r = 1 gives 9, r = 3 gives 24.
      consider(r, 0, r < half ? 2 * n * r + 1 : 2 * n * r);
    }
    for (int r = 1; r < n; ++r) {
      // Cell (r, n-1), triangle 1 above the middle and 0 below; in each case the listed triangle
      // has (r, n) as a corner.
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

// The count is checked only for a size the implementation accepts; n = 2 needs 2·3·3 = 18 values.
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

// The check runs as an argument, before the implementation copies 2(n+1)² values from the vector's
// data.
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

// Builds a new Affine from the implementation's grid transform rather than handing out the stored
// one.
Affine AffArray::getToGrid() const {
  return Affine(std::make_unique<Affine::Impl<double>>(impl().toGrid()));
}

std::shared_ptr<PamWarper> AffArray::getPamWarper() const {
  return pamWarper();
}

// ---- AffArray::Impl: construction -------------------------------------------

template <typename T>
void AffArray::Impl<T>::checkSize(int n) {
  // Sizes outside 1 to kMaxSize are refused here, before any counts or vectors are derived from n.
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
  // For n = 3: 2·4·4 = 32 node values and 2·9 = 18 triangles.
  nodeValueCount_ = 2 * (n + 1) * (n + 1);
  triangleCount_ = 2 * n * n;
  nodes_.resize(nodeValueCount_);
  cells_.resize(triangleCount_);
  // Nodes go to the uniform grid and every cell becomes toGrid, so the array starts as its own
  // grid transform.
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
  // Each triangle's map is derived from the given node positions.
  fitTransforms();
}

template <typename T>
void AffArray::Impl<T>::swap(Impl& other) {
  std::swap(n_, other.n_);
  std::swap(nodeValueCount_, other.nodeValueCount_);
  nodes_.swap(other.nodes_);
  cells_.swap(other.cells_);
  std::swap(triangleCount_, other.triangleCount_);
  std::swap(inverted_, other.inverted_);
  std::swap(toGrid_, other.toGrid_);
  std::swap(index_, other.index_);
}

template <typename T>
inline void AffArray::Impl<T>::triangleNodes(int r, int c, int k,
                                             int (&rc)[3][2]) const {
  // Cells whose row and column lie on the same side of n/2 split along one diagonal, the others
  // along the other; for n = 4, cell (0, 0) splits along (0,1)-(1,0) and cell (0, 2) along
  // (0,2)-(1,3). In both splits triangle 1 holds the corner that the forward search tests with d1.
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
      // Node (r, c) sits at x = c/n, y = r/n; for n = 4, node (1, 2) is (0.5, 0.25) at indices 14
      // and 15.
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
          // Source corners are grid coordinates, destinations the stored node positions, so each
          // fit maps the triangle's grid corners onto its nodes.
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
        // Cell index 2(r n + c) + k is the triangle numbering that locate decodes.
        cells_[2 * (r * n_ + c) + k].setParams(a);
      }
    }
  }
}

template <typename T>
MeshLookupIndex<T> AffArray::Impl<T>::makeIndex() const {
  using Index = MeshLookupIndex<T>;
  // Triangles are pushed in the same 2(r n + c) + k order, so an index result decodes to (r, c, k)
  // like a cell index.
  std::vector<typename Index::Triangle> triangles;
  triangles.reserve(triangleCount_);
  for (int r = 0; r < n_; ++r) {
    for (int c = 0; c < n_; ++c) {
      for (int k = 0; k < 2; ++k) {
        int rc[3][2];
        triangleNodes(r, c, k, rc);
        typename Index::Triangle triangle;  // triangle 2 (r n + c) + k
        for (int i = 0; i < 3; ++i) {
          const int node = 2 * (rc[i][0] * (n_ + 1) + rc[i][1]);
          triangle.x[i] = nodes_[node];
          triangle.y[i] = nodes_[node + 1];
        }
        triangles.push_back(triangle);
      }
    }
  }
  std::vector<typename Index::BoundaryNode> boundary;
  boundary.reserve(4 * static_cast<size_t>(n_));
  forEachBoundaryNode(n_, [&](int r, int c, int t) {
    const int i = 2 * (r * (n_ + 1) + c);
    boundary.push_back({nodes_[i], nodes_[i + 1], t});
  });
  return Index(triangles, std::move(boundary));
}

// ---- AffArray::Impl: point searches -----------------------------------------

template <typename T>
bool AffArray::Impl<T>::locate(T x, T y, int& r, int& c, int& k) const {
  if (n_ == 0) return false;
  // Forward mode needs no index: the grid position alone picks the cell and triangle.
  if (!inverted_) return locateForward(x, y, r, c, k);
  const int t = index().find(x, y);
  // Decoding of a triangle number: for n = 3, t = 13 gives r = 2, c = 0, k = 1, and 2(2·3 + 0) + 1
  // = 13.
  r = t / (2 * n_);
  c = (t % (2 * n_)) / 2;
  k = t % 2;
  return true;
}

template <typename T>
bool AffArray::Impl<T>::locateByScan(T x, T y, int& r, int& c, int& k) const {
  if (n_ == 0) return false;
  // Uses the index's scan whether or not the array is inverted.
  const int t = index().findByScan(x, y);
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
  // Comparisons with NaN are false, so NaN and values below 1 give cell 0; for n = 4, gx = 0.6
  // gives c = 2, gx = 1.3 gives c = 3 and gx = -0.2 gives c = 0.
  c = fx >= 1 ? (fx < n_ ? static_cast<int>(fx) : n_ - 1) : 0;
  r = fy >= 1 ? (fy < n_ ? static_cast<int>(fy) : n_ - 1) : 0;
  const T h = T(1) / n_;
  T d1, d2;
  const int half = n_ / 2;
  // Same diagonal choice as triangleNodes; d1 measures to the off-diagonal corner held by triangle
  // 1, d2 to the one held by triangle 0.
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
  // For n = 2, cell (0, 0): the point (0.1, 0.1) gives d1 = 0.02 and d2 = 0.32, so k = 1; (0.25,
  // 0.25) gives 0.125 for both, so k = 0.
  k = d2 > d1 ? 1 : 0;
  return true;
}

// ---- AffArray::Impl: other operations ---------------------------------------

template <typename T>
void AffArray::Impl<T>::invert() {
  // Node positions are not touched, so inverting twice brings back the forward cells and forward
  // search.
  inverted_ = !inverted_;
  for (Affine::Impl<T>& cell : cells_) cell.invert();
}

template <typename T>
void AffArray::Impl<T>::setIdentity() {
  if (n_ == 0) return;
  setIdentityNodes();
  for (Affine::Impl<T>& cell : cells_) cell = toGrid_;
  // A new IndexCell takes the place of any index built over earlier node positions.
  index_ = std::make_shared<IndexCell>();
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
  // Walks the left column down, the bottom row, the right column up and the top row back, each
  // node once: 4n points; for n = 1 that is (0,0), (1,0), (1,1), (0,1) in (r, c).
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
  // Triangles are appended; whatever `out` already holds is kept.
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
          // u and v are the node's grid coordinates, the same values fitTransforms used as source
          // corners.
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
  // Node values use kXmlPrecision; the caller's precision is put back afterwards.
  const std::streamsize precision = os.precision(kXmlPrecision);
  for (const T value : nodes_) os << value << ' ';
  os.precision(precision);
  os << "</affarray>\n";
  return os;
}

// Only the double implementation is instantiated, the type every AffArray constructor builds.
template class AffArray::Impl<double>;

}  // namespace tav
