// Observing messages and fatal outcomes in process: the calling thread's
// messages captured into a string (through setThreadOutput), and a fatal
// handler that throws instead of ending the process.
//
// Only messages of the calling thread are captured: code under test that
// reports from worker threads needs the process's standard output instead.
#ifndef TAV_TESTS_TESTING_FATAL_CAPTURE_H_
#define TAV_TESTS_TESTING_FATAL_CAPTURE_H_

#include <functional>
#include <sstream>
#include <string>

#include "sys/report.h"

namespace tav {
namespace testing {

// Thrown by the fatal handler that ThrowOnFatal installs.
struct FatalExit {
  int status;
};

[[noreturn]] inline void throwFatalExit(int status) { throw FatalExit{status}; }

// Installs throwFatalExit for the lifetime of the object.
class ThrowOnFatal {
 public:
  ThrowOnFatal() { setFatalHandler(&throwFatalExit); }
  ~ThrowOnFatal() { setFatalHandler(nullptr); }
  ThrowOnFatal(const ThrowOnFatal&) = delete;
  ThrowOnFatal& operator=(const ThrowOnFatal&) = delete;
};

// Sends the calling thread's messages (report, say, fatal) to a string for
// the lifetime of the object. Captures do not nest: the end of an inner one
// sends the thread's messages to standard output again.
class OutputCapture {
 public:
  OutputCapture() { setThreadOutput(&out_); }
  ~OutputCapture() { setThreadOutput(nullptr); }
  OutputCapture(const OutputCapture&) = delete;
  OutputCapture& operator=(const OutputCapture&) = delete;

  // What was printed since construction or the last take().
  std::string take() {
    std::string text = out_.str();
    out_.str("");
    return text;
  }

 private:
  std::ostringstream out_;
};

struct CapturedRun {
  bool exited = false;  // the call ended through the fatal exit path
  int status = 0;       // its status when it did
  std::string out;      // the messages the call printed
};

// Runs `call` with a throwing fatal handler and its messages captured.
// Other exceptions propagate (after the handler and output are restored).
inline CapturedRun captureRun(const std::function<void()>& call) {
  CapturedRun run;
  ThrowOnFatal throwing;
  OutputCapture capture;
  try {
    call();
  } catch (const FatalExit& e) {
    run.exited = true;
    run.status = e.status;
  }
  run.out = capture.take();
  return run;
}

// The messages `call` prints on the calling thread.
inline std::string capturedOutput(const std::function<void()>& call) {
  OutputCapture capture;
  call();
  return capture.take();
}

}  // namespace testing
}  // namespace tav

#endif  // TAV_TESTS_TESTING_FATAL_CAPTURE_H_
