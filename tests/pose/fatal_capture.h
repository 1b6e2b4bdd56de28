// Observing fatal outcomes in process: a throwing fatal handler and the
// captured standard output of one call.
#ifndef TAV_TESTS_POSE_FATAL_CAPTURE_H_
#define TAV_TESTS_POSE_FATAL_CAPTURE_H_

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <string>

#include "sys/report.h"

namespace tav {
namespace testing {

// Thrown by the fatal handler installed during captureRun.
struct FatalExitCalled {
  int status;
};

inline void throwFatalExit(int status) { throw FatalExitCalled{status}; }

struct CapturedRun {
  bool exited = false;  // the call ended through the fatal exit path
  int status = 0;       // its status when it did
  std::string out;      // what the call printed on standard output
};

// Runs `call` with a throwing fatal handler and standard output captured.
// Other exceptions propagate (after the handler and capture are restored).
inline CapturedRun captureRun(const std::function<void()>& call) {
  CapturedRun run;
  setFatalHandler(&throwFatalExit);
  ::testing::internal::CaptureStdout();
  try {
    call();
  } catch (const FatalExitCalled& e) {
    run.exited = true;
    run.status = e.status;
  } catch (...) {
    std::cout.flush();
    ::testing::internal::GetCapturedStdout();
    setFatalHandler(nullptr);
    throw;
  }
  std::cout.flush();
  run.out = ::testing::internal::GetCapturedStdout();
  setFatalHandler(nullptr);
  return run;
}

}  // namespace testing
}  // namespace tav

#endif  // TAV_TESTS_POSE_FATAL_CAPTURE_H_
