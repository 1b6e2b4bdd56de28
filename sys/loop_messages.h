// LoopMessages: the messages of a parallel loop, printed in loop order.
//
// While iteration k runs under run(k, ...), every message its thread prints
// (report, say, fatal: sys/report.h) goes to a buffer of that iteration,
// whichever OpenMP thread runs it. After the loop, finish() on the thread
// that started it prints the buffers in iteration order, as one write, to
// that thread's destination (standard output, or the block of the frame in
// the batch renderer). The output is therefore the same for any thread
// count: what a loop running its iterations in order, and stopping at the
// first one that fails, would print.
//
// An iteration fails when an exception leaves its body or when it reaches a
// fatal ending (the ending is held back while it runs). finish() prints the
// buffers up to and including the first failed iteration, then rethrows
// that exception, or ends the run through fatalExit() on its own thread.
// The later iterations still ran; their messages are dropped.
//
// run() may be called from several threads at once for different k; the
// object is made, and finish() called, outside the parallel region.
#ifndef TAV_SYS_LOOP_MESSAGES_H_
#define TAV_SYS_LOOP_MESSAGES_H_

#include <cstddef>
#include <exception>
#include <memory>
#include <sstream>
#include <vector>

namespace tav {

class LoopMessages {
 public:
  explicit LoopMessages(size_t count);
  ~LoopMessages();

  LoopMessages(const LoopMessages&) = delete;
  LoopMessages& operator=(const LoopMessages&) = delete;

  // Runs body() on the calling thread as iteration k (k < count), its
  // messages going to k's buffer; keeps k's failure instead of passing it on.
  template <typename Body>
  void run(size_t k, const Body& body) {
    const Capture capture(&logs_[k]);
    try {
      body();
    } catch (...) {
      errors_[k] = std::current_exception();
    }
  }

  // Prints and passes on as described above; returns when no iteration
  // failed.
  void finish();

 private:
  // Sends the thread's messages to one buffer and defers its fatal ending
  // while it lives; restores both after.
  class Capture {
   public:
    explicit Capture(std::ostringstream* log);
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

   private:
    std::ostream* previousOutput_;
    bool previousDeferred_;
  };

  std::vector<std::ostringstream> logs_;
  std::vector<std::exception_ptr> errors_;
};

}  // namespace tav

#endif  // TAV_SYS_LOOP_MESSAGES_H_
