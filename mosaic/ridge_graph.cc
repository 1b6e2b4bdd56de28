/*
 * Keeps the ridge graph's adjacency lists sorted and symmetric: join inserts each endpoint into
 * the other's list at its binary-search position, joined searches one list, and resize or
 * clearEdges empty the lists, keeping node points when the count is unchanged.
 */
#include "mosaic/ridge_graph.h"

#include <algorithm>

namespace tav {

namespace {

// Inserts `node` into the increasing list unless it is there already.
void insertSorted(std::vector<uint32_t>* list, uint32_t node) {
  auto at = std::lower_bound(list->begin(), list->end(), node);
  // The equality check skips a node already present, so a list never holds duplicates.
  if (at == list->end() || *at != node) list->insert(at, node);
}

}  // namespace

void RidgeGraph::resize(uint32_t n) {
  if (n != size) {
    size = n;
    points.assign(n, cv::Point2d(0.0, 0.0));
    adjacent.assign(n, std::vector<uint32_t>());
  } else {
    clearEdges();
  }
}

bool RidgeGraph::joined(uint32_t i, uint32_t j) const {
  return std::binary_search(adjacent[i].begin(), adjacent[i].end(), j);
}

void RidgeGraph::join(uint32_t i, uint32_t j) {
  insertSorted(&adjacent[i], j);
  insertSorted(&adjacent[j], i);
}

void RidgeGraph::clearEdges() {
  for (std::vector<uint32_t>& list : adjacent) list.clear();
}

}  // namespace tav
