// RidgeGraph: the approximate ridge (medial axis) of a polygon as a graph,
// filled by findRidgeFast.
#ifndef TAV_MOSAIC_RIDGE_GRAPH_H_
#define TAV_MOSAIC_RIDGE_GRAPH_H_

#include <cstdint>
#include <opencv2/core.hpp>
#include <vector>

namespace tav {

// For a polygon of n vertices the graph has 2n nodes: node i < n is polygon
// vertex i, node n + i the ridge point of vertex i. Each node keeps the nodes
// joined to it as a list in increasing index, so memory and searches follow
// the number of edges (a spanning tree of 2n nodes has at most 2n - 1), and
// visiting a node's list gives its neighbours in the order of a scan over all
// nodes. A plain value owned by the caller and reused between calls; not for
// concurrent writers.
struct RidgeGraph {
  // Makes the graph hold `n` nodes without edges. When the count changes the
  // point array is replaced by a new zeroed one; when it does not, the points
  // are kept.
  void resize(uint32_t n);

  // Whether nodes i and j are joined (both < size).
  bool joined(uint32_t i, uint32_t j) const;
  // Joins nodes i and j in both directions (both < size); joining twice is
  // joining once.
  void join(uint32_t i, uint32_t j);
  // Drops every edge; the points stay.
  void clearEdges();

  uint32_t size = 0;                // number of nodes
  std::vector<cv::Point2d> points;  // size node positions
  // size lists: adjacent[i] holds the nodes joined to i, in increasing index.
  std::vector<std::vector<uint32_t>> adjacent;
};

}  // namespace tav

#endif  // TAV_MOSAIC_RIDGE_GRAPH_H_
