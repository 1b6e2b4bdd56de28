// forEachPair: the parallel per-pair loop of the equalizers.
//
// One OpenMP parallel region with the default thread count, the calling
// thread taking part. The indices 0 .. count-1 are split into contiguous
// blocks: with T threads, thread t takes count / T indices plus one when
// t < count mod T, starting at t * (count / T) + min(t, count mod T). The
// body must write only results of its own index, so nothing is locked and
// the outcome does not depend on the thread count.
//
// Messages and failures: each index's messages are collected and printed
// after the region on the calling thread in index order, so that they do not
// depend on the thread count either (sys/loop_messages.h). Exceptions cannot
// cross the region's boundary: each index's exception or fatal ending is
// kept, and after the region the one of the lowest index is passed on on the
// calling thread, after the messages up to that index (the other indices
// still ran; their messages are dropped).
#ifndef TAV_EQUALIZE_PAIR_LOOP_H_
#define TAV_EQUALIZE_PAIR_LOOP_H_

#include <omp.h>

#include <algorithm>
#include <cstddef>

#include "sys/loop_messages.h"

namespace tav {

template <typename Body>
void forEachPair(size_t count, const Body& body) {
  if (count == 0) return;
  LoopMessages messages(count);
#pragma omp parallel
  {
    const size_t threads = static_cast<size_t>(omp_get_num_threads());
    const size_t thread = static_cast<size_t>(omp_get_thread_num());
    const size_t length = count / threads;
    const size_t extra = count % threads;
    const size_t begin = thread * length + std::min(thread, extra);
    const size_t end = begin + length + (thread < extra ? 1 : 0);
    for (size_t k = begin; k < end; ++k) messages.run(k, [&] { body(k); });
  }
  messages.finish();
}

}  // namespace tav

#endif  // TAV_EQUALIZE_PAIR_LOOP_H_
