// forEachPair: the parallel per-pair loop of the equalizers.
//
// One OpenMP parallel region with the default thread count, the calling
// thread taking part. The indices 0 .. count-1 are handed out one at a time,
// in order, to whichever thread is free: pairs differ widely in cost (their
// overlaps do), and fixed blocks would leave one thread waiting for the
// other. The body must write only results of its own index, so nothing is
// locked and the outcome does not depend on the thread count or on which
// thread ran an index.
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

#include <cstddef>

#include "sys/loop_messages.h"

namespace tav {

template <typename Body>
void forEachPair(size_t count, const Body& body) {
  if (count == 0) return;
  LoopMessages messages(count);
#pragma omp parallel for schedule(dynamic, 1)
  for (size_t k = 0; k < count; ++k) messages.run(k, [&] { body(k); });
  messages.finish();
}

}  // namespace tav

#endif  // TAV_EQUALIZE_PAIR_LOOP_H_
