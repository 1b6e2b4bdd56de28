// Workers take frames in increasing order from a shared counter, so each
// worker's reader only moves forward. Messages that a frame prints go to a
// per-thread buffer (sys/report.h setThreadOutput) and are printed under a
// lock once the frame ends, so frames never interleave; the parallel loops
// inside a frame hand their messages to the frame's thread
// (sys/loop_messages.h), so they land in the same block. A fatal message
// inside a frame ends only that frame: the exit path throws instead.
#include "app/batch_renderer.h"

#include <fcntl.h>
#include <omp.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "app/command_line.h"
#include "app/frame_renderer.h"
#include "app/frame_writer.h"
#include "app/tile_writer.h"
#include "pose/camera_matrix_parser.h"
#include "sys/path.h"
#include "sys/report.h"

namespace tav {

namespace {

struct FrameFatal {};

void throwFrameFatal(int) { throw FrameFatal(); }

// The cores this process may use: OMP_NUM_THREADS when it starts with a
// positive number (a list gives its first level), else the CPUs of the
// affinity mask, which a scheduler or taskset may have narrowed.
unsigned usableCores() {
  if (const char* text = std::getenv("OMP_NUM_THREADS")) {
    char* end = nullptr;
    const unsigned long n = std::strtoul(text, &end, 10);
    if (end != text && n > 0 && n <= 4096 && (*end == '\0' || *end == ','))
      return static_cast<unsigned>(n);
  }
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0)
    return static_cast<unsigned>(CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

std::string seconds(double s) {
  std::ostringstream text;
  text << std::fixed << std::setprecision(2) << s;
  return text.str();
}

}  // namespace

BatchRenderer::BatchRenderer(BatchOptions options)
    : options_(std::move(options)) {}

bool BatchRenderer::isCompletePgm(const std::string& path) {
  // Only a regular file can be complete; a FIFO must not block the open.
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  FILE* file =
      fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? fdopen(fd, "rb") : nullptr;
  if (file == nullptr) {
    close(fd);
    return false;
  }
  int width = 0, height = 0, maxval = 0;
  char newline = 0;
  bool ok = std::fscanf(file, "P5 %d %d %d%c", &width, &height, &maxval,
                        &newline) == 4 &&
            newline == '\n' && width > 0 && height > 0 && maxval > 0 &&
            maxval < 65536;
  long header = ok ? std::ftell(file) : 0;
  std::fclose(file);
  if (!ok) return false;
  const long long pixels = static_cast<long long>(width) * height;
  return st.st_size == header + pixels * (maxval > 255 ? 2 : 1);
}

int BatchRenderer::run() {
  const auto start = std::chrono::steady_clock::now();
  struct stat outStat;
  if (stat(options_.outDir.c_str(), &outStat) != 0 ||
      !S_ISDIR(outStat.st_mode)) {
    report("main",
           "The output directory '" + options_.outDir + "' does not exist.");
    return 1;
  }
  CameraMatrixParser parser;
  parser.parse(options_.posePath);
  std::shared_ptr<const CameraMatrix> matrix = parser.getCompleteCameraMatrix();

  const unsigned cores = usableCores();
  const uint64_t frames = uint64_t{options_.last} - options_.first + 1;
  const unsigned jobs = static_cast<unsigned>(
      std::min<uint64_t>(options_.jobs != 0 ? options_.jobs : cores, frames));

  // The first worker's renderer is opened here, so that a dataset that
  // cannot be read ends the run at once with its own message.
  std::vector<std::unique_ptr<FrameRenderer>> renderers(jobs);
  renderers[0] = std::make_unique<FrameRenderer>(
      matrix, options_.datasetPath, options_.blend, options_.fixlight);
  std::unique_ptr<TileWriter> tiles;
  if (!options_.tilesDir.empty()) {
    tiles = std::make_unique<TileWriter>(
        options_.tilesDir,
        options_.tilesPng ? TileFormat::kPng : TileFormat::kJpeg);
    std::string error;
    if (!tiles->writeViewer(&error))
      fatal("main", "Cannot write the viewer: " + error + ".");
  }
  setFatalHandler(throwFrameFatal);

  std::atomic<uint64_t> next{0};
  std::atomic<unsigned> rendered{0}, failed{0}, skipped{0};
  std::atomic<uint64_t> outputPixels{0};
  std::mutex printLock;
  const FrameWriter writer(options_);
  // Workers share the cores; each parallel loop inside a frame gets its part.
  const int threadsPerJob = static_cast<int>(std::max(1u, cores / jobs));

  auto worker = [&](unsigned id) {
    omp_set_num_threads(threadsPerJob);
    std::ostringstream log;
    try {
      if (!renderers[id]) {
        setThreadOutput(&log);
        renderers[id] = std::make_unique<FrameRenderer>(
            matrix, options_.datasetPath, options_.blend, options_.fixlight);
        setThreadOutput(nullptr);
      }
    } catch (const FrameFatal&) {
      // The dataset changed under us; the other workers go on.
      setThreadOutput(nullptr);
      std::lock_guard<std::mutex> lock(printLock);
      std::cout << log.str() << std::flush;
      return;
    }
    for (uint64_t k; (k = next.fetch_add(1)) < frames;) {
      const uint32_t frame = static_cast<uint32_t>(options_.first + k);
      const std::string path = writer.imagePath(frame);
      if (options_.skipExisting && writer.isComplete(frame) &&
          (!tiles || tiles->hasFrame(frame))) {
        skipped++;
        std::lock_guard<std::mutex> lock(printLock);
        std::cout << "Frame " << frame << " skipped: " << path
                  << " is complete\n"
                  << std::flush;
        continue;
      }
      log.str("");
      setThreadOutput(&log);
      const auto t0 = std::chrono::steady_clock::now();
      bool ok = false;
      try {
        cv::Mat mosaic = renderers[id]->render(frame);
        std::string error;
        ok = writer.write(mosaic, renderers[id]->lastFrame(), &error);
        if (ok)
          outputPixels += mosaic.total();
        else
          report("main",
                 "Cannot write the mosaic to '" + path + "': " + error + ".");
        if (ok && tiles &&
            !tiles->writeFrame(mosaic, renderers[id]->lastFrame(), &error)) {
          ok = false;
          report("main", "Cannot write the tiles of frame " +
                             std::to_string(frame) + ": " + error + ".");
        }
      } catch (const FrameFatal&) {
      } catch (const std::exception& e) {
        reportError("main", e.what());
      }
      setThreadOutput(nullptr);
      const double took =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - t0)
              .count();
      (ok ? rendered : failed)++;
      std::lock_guard<std::mutex> lock(printLock);
      std::cout << log.str() << "Frame " << frame
                << (ok ? " rendered in " + seconds(took) + " s\n" : " failed\n")
                << std::flush;
    }
  };
  std::vector<std::thread> threads;
  for (unsigned id = 0; id < jobs; id++) threads.emplace_back(worker, id);
  for (std::thread& t : threads) t.join();
  setFatalHandler(nullptr);

  const double total =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  const unsigned missing =
      static_cast<unsigned>(frames) - rendered - failed - skipped;
  std::cout << "Rendered " << rendered << " of " << frames << " frames, "
            << failed + missing << " failed, " << skipped << " skipped, in "
            << seconds(total) << " s with " << jobs << " workers\n";
  std::cout << "Throughput: " << seconds(rendered / total) << " frames/s, "
            << seconds(outputPixels / 1e6 / total) << " megapixels/s\n";
  return failed + missing > 0 ? 1 : 0;
}

}  // namespace tav
