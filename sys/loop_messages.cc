/*
 * Gives each loop iteration its own message buffer and deferred fatal ending, then replays the
 * buffers and the first failure in iteration order.
 */
#include "sys/loop_messages.h"

#include <string>

#include "sys/report.h"

namespace tav {

LoopMessages::LoopMessages(size_t count) : logs_(count), errors_(count) {}

LoopMessages::~LoopMessages() = default;

LoopMessages::Capture::Capture(std::ostringstream* log)
    : previousOutput_(setThreadOutput(log)),
      previousDeferred_(setThreadFatalDeferred(true)) {}

LoopMessages::Capture::~Capture() {
  setThreadFatalDeferred(previousDeferred_);
  setThreadOutput(previousOutput_);
}

void LoopMessages::finish() {
  std::string text;
  size_t k = 0;
  for (; k < logs_.size(); ++k) {
    text += logs_[k].str();
    // Stop at the first failure: its buffer is printed, later ones are dropped, and k indexes it.
    if (errors_[k]) break;
  }
  if (!text.empty()) say(text);
  if (k == logs_.size()) return;
  try {
    std::rethrow_exception(errors_[k]);
  } catch (const DeferredFatal&) {
    fatalExit();
  }
}

}  // namespace tav
