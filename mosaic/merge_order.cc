#include "mosaic/merge_order.h"

#include <deque>

namespace tav {

std::vector<uint32_t> mergeOrder(const std::vector<Polygon>& outlines) {
  const size_t n = outlines.size();
  // Overlap of every pair a < b: their boundaries cross.
  std::vector<uint8_t> overlaps(n * n, 0);
  for (size_t a = 0; a < n; a++) {
    if (outlines[a].empty()) continue;
    for (size_t b = a + 1; b < n; b++) {
      if (outlines[b].empty()) continue;
      if (!polyCrossings(outlines[a], outlines[b]).empty())
        overlaps[a * n + b] = overlaps[b * n + a] = 1;
    }
  }

  std::vector<uint32_t> order;
  std::vector<uint8_t> visited(n, 0);
  std::deque<uint32_t> queue;
  // One breadth-first search per connected group, the first from camera 0.
  for (size_t start = 0; start < n; start++) {
    if (visited[start] || outlines[start].empty()) continue;
    queue.push_back(static_cast<uint32_t>(start));
    while (!queue.empty()) {
      const uint32_t cam = queue.front();
      queue.pop_front();
      if (visited[cam]) continue;
      visited[cam] = 1;
      order.push_back(cam);
      for (size_t other = 0; other < n; other++)
        if (!visited[other] && overlaps[cam * n + other])
          queue.push_back(static_cast<uint32_t>(other));
    }
  }
  return order;
}

void mergeIntoUnion(std::vector<Polygon>& unions, const Polygon& outline) {
  bool merged = false;
  for (Polygon& u : unions) {
    Polygon joined = polyUnion(u, outline, polyCrossings(u, outline));
    if (!joined.empty()) {
      u = std::move(joined);
      merged = true;
    }
  }
  if (!merged) {
    unions.push_back(outline);
    return;
  }

  // The new outline may have bridged union outlines: merge those pairwise.
  for (size_t a = 0; a < unions.size(); a++) {
    size_t b = a + 1;
    while (b < unions.size()) {
      // Prints the union message when the two do not cross.
      Polygon joined =
          polyUnion(unions[a], unions[b], polyCrossings(unions[a], unions[b]));
      if (joined.empty()) {
        b++;
        continue;
      }
      unions[a] = std::move(joined);
      unions.erase(unions.begin() + static_cast<std::ptrdiff_t>(b));
    }
  }
}

}  // namespace tav
