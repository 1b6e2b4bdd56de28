// RidgeGraph: the approximate ridge (medial axis) of a polygon as a graph,
// filled by findRidgeFast.
#ifndef TAV_MOSAIC_RIDGE_GRAPH_H_
#define TAV_MOSAIC_RIDGE_GRAPH_H_

#include <cstdint>
#include <opencv2/core.hpp>
#include <vector>

namespace tav {

// For a polygon of n vertices the graph has 2n nodes: node i < n is polygon
// vertex i, node n + i the ridge point of vertex i. A plain value owned by
// the caller and reused between calls; not for concurrent writers.
struct RidgeGraph {
  // Makes the graph hold `n` nodes. When the count changes the point array
  // and the adjacency matrix are replaced by new zeroed ones; when it does
  // not, the points are kept and the adjacency matrix is zeroed in place.
  void resize(uint32_t n);

  // Whether nodes i and j are joined (both < size).
  bool joined(uint32_t i, uint32_t j) const {
    return adjacency[static_cast<size_t>(i) * size + j] != 0;
  }
  // Joins nodes i and j in both directions (both < size).
  void join(uint32_t i, uint32_t j) {
    adjacency[static_cast<size_t>(i) * size + j] = 1;
    adjacency[static_cast<size_t>(j) * size + i] = 1;
  }

  uint32_t size = 0;                // number of nodes
  std::vector<cv::Point2d> points;  // size node positions
  std::vector<uint8_t> adjacency;   // size x size, row-major, symmetric
};

}  // namespace tav

#endif  // TAV_MOSAIC_RIDGE_GRAPH_H_
