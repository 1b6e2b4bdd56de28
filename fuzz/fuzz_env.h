// Process set-up shared by the fuzz targets: fatal outcomes observable in
// process, runtime errors counted as outcomes, and quiet standard output.
//
// The system ends the run through tav::fatal / tav::fatalExit on bad input.
// Inside a fuzz target that outcome is expected, not a finding, so the exit
// path is replaced by one that throws FatalExit; the target catches it and
// goes on with the next input. Runtime errors are what the driver reports
// at its top level ("***main(): <text>", status 1); a target accepts those it
// says it accepts and counts them. Any other exception leaving a target is a
// finding (libFuzzer reports it as a crash).
#ifndef TAV_FUZZ_FUZZ_ENV_H_
#define TAV_FUZZ_FUZZ_ENV_H_

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <streambuf>

#include "sys/report.h"
#include "tests/testing/fatal_capture.h"

namespace tav {
namespace fuzz {

// Thrown by the fatal handler that installFuzzEnv installs (the type the
// unit tests use for the same purpose).
using FatalExit = testing::FatalExit;

// Number of inputs that ended through the fatal exit path.
inline unsigned long& fatalCount() {
  static unsigned long count = 0;
  return count;
}

// Number of runtime errors accepted as outcomes.
inline unsigned long& runtimeErrorCount() {
  static unsigned long count = 0;
  return count;
}

inline void throwFatalExit(int status) {
  fatalCount()++;
  throw FatalExit{status};
}

// Counts a runtime error as an accepted outcome; one without a message is a
// finding (the user would see nothing useful).
inline void acceptRuntimeError(const std::runtime_error& e) {
  if (e.what()[0] == '\0') std::abort();
  runtimeErrorCount()++;
}

// A stream buffer that drops everything written to it.
class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// Installs the throwing fatal handler, prints both counts to standard error
// at exit, and, unless TAV_FUZZ_VERBOSE is set in the environment, sends
// standard output (the system's messages) nowhere. Call at the start of
// every input; only the first call does anything.
inline void installFuzzEnv() {
  static const bool installed = [] {
    setFatalHandler(&throwFatalExit);
    std::atexit([] {
      std::fprintf(stderr,
                   "tav fuzz: %lu inputs ended through the fatal exit, %lu "
                   "with a runtime error\n",
                   fatalCount(), runtimeErrorCount());
    });
    if (std::getenv("TAV_FUZZ_VERBOSE") == nullptr) {
      // Never destroyed: standard output is flushed after static objects
      // are gone, at the very end of the process.
      static NullBuffer* const sink = new NullBuffer;
      std::cout.rdbuf(sink);
    }
    return true;
  }();
  (void)installed;
}

}  // namespace fuzz
}  // namespace tav

#endif  // TAV_FUZZ_FUZZ_ENV_H_
