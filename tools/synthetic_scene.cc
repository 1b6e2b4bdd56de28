// The scene is drawn in layers: a smooth low-frequency brightness field,
// fields as rotated quadrilaterals with their own grey level and stripe
// texture, roads as thick polylines with dashed centre marks, buildings as
// bright roofs with dark shadows, and last a little noise. Everything is
// drawn with integer-coordinate primitives, so the result is deterministic.
#include "tools/synthetic_scene.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

namespace tav {

namespace {

using Rng = std::mt19937;

int uniformInt(Rng& rng, int lo, int hi) {
  return std::uniform_int_distribution<int>(lo, hi)(rng);
}

double uniformReal(Rng& rng, double lo, double hi) {
  return std::uniform_real_distribution<double>(lo, hi)(rng);
}

// Low-frequency brightness: a coarse random grid enlarged smoothly.
void drawBackground(cv::Mat& scene, Rng& rng) {
  cv::Mat coarse(std::max(2, scene.rows / 512), std::max(2, scene.cols / 512),
                 CV_8UC1);
  for (int r = 0; r < coarse.rows; r++)
    for (int c = 0; c < coarse.cols; c++)
      coarse.at<uint8_t>(r, c) = static_cast<uint8_t>(uniformInt(rng, 80, 140));
  cv::resize(coarse, scene, scene.size(), 0, 0, cv::INTER_CUBIC);
}

// Fields: quadrilaterals on a jittered grid, each with a stripe texture.
void drawFields(cv::Mat& scene, Rng& rng) {
  const int cell = 700;
  for (int y = -cell; y < scene.rows + cell; y += cell) {
    for (int x = -cell; x < scene.cols + cell; x += cell) {
      if (uniformInt(rng, 0, 9) < 3) continue;  // leave some background
      std::vector<cv::Point> quad;
      int jitter = cell / 5;
      quad.emplace_back(x + uniformInt(rng, 0, jitter),
                        y + uniformInt(rng, 0, jitter));
      quad.emplace_back(x + cell - uniformInt(rng, 0, jitter),
                        y + uniformInt(rng, 0, jitter));
      quad.emplace_back(x + cell - uniformInt(rng, 0, jitter),
                        y + cell - uniformInt(rng, 0, jitter));
      quad.emplace_back(x + uniformInt(rng, 0, jitter),
                        y + cell - uniformInt(rng, 0, jitter));
      int level = uniformInt(rng, 60, 190);
      cv::fillConvexPoly(scene, quad, cv::Scalar(level));
      // Stripes (crop rows) across the field in a random direction.
      double angle = uniformReal(rng, 0, M_PI);
      double dx = std::cos(angle), dy = std::sin(angle);
      int spacing = uniformInt(rng, 9, 40);
      int shade = level + (level > 128 ? -25 : 25);
      cv::Mat field_mask = cv::Mat::zeros(cell + 2, cell + 2, CV_8UC1);
      std::vector<cv::Point> local;
      for (const cv::Point& p : quad)
        local.emplace_back(p.x - x + 1, p.y - y + 1);
      cv::fillConvexPoly(field_mask, local, cv::Scalar(255));
      cv::Mat stripes = cv::Mat::zeros(field_mask.size(), CV_8UC1);
      for (int k = -2 * cell; k < 2 * cell; k += spacing) {
        cv::Point a(cell / 2 + static_cast<int>(-dy * k - dx * 2 * cell),
                    cell / 2 + static_cast<int>(dx * k - dy * 2 * cell));
        cv::Point b(cell / 2 + static_cast<int>(-dy * k + dx * 2 * cell),
                    cell / 2 + static_cast<int>(dx * k + dy * 2 * cell));
        cv::line(stripes, a, b, cv::Scalar(255), std::max(1, spacing / 3));
      }
      cv::bitwise_and(stripes, field_mask, stripes);
      cv::Rect box(x - 1, y - 1, field_mask.cols, field_mask.rows);
      cv::Rect clipped = box & cv::Rect(0, 0, scene.cols, scene.rows);
      if (clipped.empty()) continue;
      cv::Mat target = scene(clipped);
      cv::Mat source_mask = stripes(cv::Rect(
          clipped.x - box.x, clipped.y - box.y, clipped.width, clipped.height));
      target.setTo(cv::Scalar(std::clamp(shade, 0, 255)), source_mask);
    }
  }
}

// Roads: long polylines across the scene, dark with a bright dashed centre.
void drawRoads(cv::Mat& scene, Rng& rng) {
  int count = std::max(4, (scene.rows + scene.cols) / 1500);
  for (int i = 0; i < count; i++) {
    bool horizontal = i % 2 == 0;
    std::vector<cv::Point> path;
    int steps = 8;
    int across = horizontal ? uniformInt(rng, 0, scene.rows)
                            : uniformInt(rng, 0, scene.cols);
    for (int s = 0; s <= steps; s++) {
      int along = (horizontal ? scene.cols : scene.rows) * s / steps;
      across += uniformInt(rng, -300, 300);
      path.push_back(horizontal ? cv::Point(along, across)
                                : cv::Point(across, along));
    }
    int width = uniformInt(rng, 14, 34);
    cv::polylines(scene, path, false, cv::Scalar(uniformInt(rng, 40, 70)),
                  width);
    for (size_t s = 0; s + 1 < path.size(); s++) {
      cv::Point2d a = path[s], b = path[s + 1];
      double len = cv::norm(b - a);
      for (double t = 0; t < len; t += 60) {
        cv::Point p = a + (b - a) * (t / len);
        cv::Point q = a + (b - a) * (std::min(len, t + 25) / len);
        cv::line(scene, p, q, cv::Scalar(220), 2);
      }
    }
  }
}

// Buildings: blocks of rectangles with a shadow to the lower right.
void drawBuildings(cv::Mat& scene, Rng& rng) {
  int blocks = std::max(6, scene.rows * scene.cols / 3000000);
  for (int b = 0; b < blocks; b++) {
    int cx = uniformInt(rng, 0, scene.cols),
        cy = uniformInt(rng, 0, scene.rows);
    int houses = uniformInt(rng, 8, 30);
    for (int h = 0; h < houses; h++) {
      int x = cx + uniformInt(rng, -400, 400),
          y = cy + uniformInt(rng, -400, 400);
      int w = uniformInt(rng, 20, 120), hgt = uniformInt(rng, 20, 120);
      cv::rectangle(scene, cv::Rect(x + 8, y + 8, w, hgt), cv::Scalar(25),
                    cv::FILLED);
      cv::rectangle(scene, cv::Rect(x, y, w, hgt),
                    cv::Scalar(uniformInt(rng, 150, 245)), cv::FILLED);
      cv::line(scene, cv::Point(x, y + hgt / 2), cv::Point(x + w, y + hgt / 2),
               cv::Scalar(110), 2);
    }
  }
}

}  // namespace

cv::Mat makeSyntheticScene(cv::Size size, uint32_t seed) {
  Rng rng(seed);
  cv::Mat scene(size, CV_8UC1);
  drawBackground(scene, rng);
  drawFields(scene, rng);
  drawRoads(scene, rng);
  drawBuildings(scene, rng);
  cv::Mat noise(size, CV_8UC1);
  cv::theRNG().state = seed;
  cv::randu(noise, 0, 9);
  cv::add(scene, noise, scene);
  cv::subtract(scene, cv::Scalar(4), scene);
  return scene;
}

}  // namespace tav
