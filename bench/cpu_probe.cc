// tav_cpu_probe: how fast each processor of this machine reaches memory.
//
//   tav_cpu_probe [ROUNDS]
//
// On a virtual machine the processors one process may use need not be
// equal: the host may run one of them next to a busy neighbour, or far from
// the guest's memory, for minutes at a time. Work that reads memory (the
// renderer's) then runs slower on that one, plain arithmetic does not, and a
// one-thread run is as fast as the processor it happens to land on. Run
// before and between the timed renders (bench/render_bench.sh), the probe
// shows when that was so.
//
// For every processor in the affinity mask, pinned to it in turn, ROUNDS
// times (default 3, processors alternating), it measures
//   copy    memcpy of a 32 MB block into another, in GB/s;
//   load    one dependent load after another in a random cycle through
//           32 MB of huge pages, in nanoseconds per load (memory latency),
//           and through 32 MB of 4 KB pages (address translation as well);
//   touch   the first write to each 4 KB page of a fresh 32 MB mapping with
//           huge pages, in milliseconds per 100 MB (the kernel clearing
//           pages, and the host backing them);
// and prints the medians, one line per processor.
#include <sched.h>
#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr size_t kBytes = size_t(32) << 20;
constexpr size_t kLoads = size_t(1) << 20;

double seconds() {
  return std::chrono::duration<double>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A fresh mapping of huge pages, or of 4 KB pages with `huge` false.
void* mapFresh(size_t bytes, bool huge = true) {
  void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) {
    std::perror("tav_cpu_probe");
    std::exit(1);
  }
  madvise(block, bytes, huge ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
  return block;
}

// A random cycle through every 8-byte slot of a fresh mapping.
uint64_t* makeCycle(bool huge) {
  const size_t slots = kBytes / sizeof(uint64_t);
  auto* next = static_cast<uint64_t*>(mapFresh(kBytes, huge));
  std::vector<uint64_t> order(slots);
  for (size_t i = 0; i < slots; ++i) order[i] = i;
  std::shuffle(order.begin() + 1, order.end(), std::mt19937_64(1));
  for (size_t i = 0; i < slots; ++i) next[order[i]] = order[(i + 1) % slots];
  return next;
}

// Nanoseconds per load of kLoads dependent loads along the cycle.
double loadTime(const uint64_t* next, uint64_t start, volatile uint64_t* sink) {
  uint64_t at = start;
  const double t = seconds();
  for (size_t i = 0; i < kLoads; ++i) at = next[at];
  const double ns = (seconds() - t) / kLoads * 1e9;
  *sink = *sink + at;
  return ns;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Figures {
  std::vector<double> copy, load, load4k, touch;
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  if (argc > 2 || rounds < 1) {
    std::fprintf(stderr, "Usage: tav_cpu_probe [ROUNDS]\n");
    return 2;
  }
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) {
    std::perror("tav_cpu_probe");
    return 1;
  }
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &allowed)) cpus.push_back(c);

  // The copy's blocks and the load cycles are made once and shared.
  auto* from = static_cast<unsigned char*>(mapFresh(kBytes));
  auto* to = static_cast<unsigned char*>(mapFresh(kBytes));
  std::memset(from, 1, kBytes);
  std::memset(to, 2, kBytes);
  const uint64_t* cycle = makeCycle(true);
  const uint64_t* cycle4k = makeCycle(false);

  std::vector<Figures> figures(cpus.size());
  // The cycle's last slot is kept, so the loads cannot be left out.
  volatile uint64_t sink = 0;
  for (int round = 0; round < rounds; ++round) {
    for (size_t k = 0; k < cpus.size(); ++k) {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(cpus[k], &one);
      if (sched_setaffinity(0, sizeof(one), &one) != 0) {
        std::perror("tav_cpu_probe");
        return 1;
      }
      double t = seconds();
      std::memcpy(to, from, kBytes);
      figures[k].copy.push_back(kBytes / (seconds() - t) / 1e9);

      figures[k].load.push_back(loadTime(cycle, round, &sink));
      figures[k].load4k.push_back(loadTime(cycle4k, round, &sink));

      auto* fresh = static_cast<volatile unsigned char*>(mapFresh(kBytes));
      t = seconds();
      for (size_t i = 0; i < kBytes; i += 4096) fresh[i] = 1;
      figures[k].touch.push_back((seconds() - t) * 1e3 * (100.0 * (1 << 20)) /
                                 kBytes);
      munmap(const_cast<unsigned char*>(fresh), kBytes);
    }
  }
  for (size_t k = 0; k < cpus.size(); ++k) {
    std::printf(
        "cpu %d: copy %.1f GB/s, load %.0f ns (4 KB pages %.0f ns), touch "
        "%.1f ms/100MB\n",
        cpus[k], median(figures[k].copy), median(figures[k].load),
        median(figures[k].load4k), median(figures[k].touch));
  }
  return 0;
}
