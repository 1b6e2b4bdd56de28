#include "mosaic/ridge_graph.h"

#include <algorithm>

namespace tav {

void RidgeGraph::resize(uint32_t n) {
  if (n != size) {
    size = n;
    points.assign(n, cv::Point2d(0.0, 0.0));
    adjacency.assign(static_cast<size_t>(n) * n, 0);
  } else {
    std::fill(adjacency.begin(), adjacency.end(), 0);
  }
}

}  // namespace tav
