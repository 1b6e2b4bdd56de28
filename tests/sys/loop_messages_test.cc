// LoopMessages: what a parallel loop prints does not depend on the thread
// count, lands where the calling thread's messages go, and stops at the
// first failing iteration as a loop in order would.
#include "sys/loop_messages.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "sys/report.h"

namespace tav {
namespace {

constexpr size_t kCount = 24;

// Runs body over 0 .. kCount-1 as a parallel loop of `threads` threads,
// iterations dealt one at a time, with the calling thread's messages going
// to a buffer of its own; returns that buffer. Failures pass on.
std::string runLoop(int threads, const std::function<void(size_t)>& body,
                    std::ostringstream* caller) {
  std::ostream* previous = setThreadOutput(caller);
  LoopMessages messages(kCount);
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
  for (size_t k = 0; k < kCount; ++k) messages.run(k, [&] { body(k); });
  try {
    messages.finish();
  } catch (...) {
    setThreadOutput(previous);
    throw;
  }
  setThreadOutput(previous);
  return caller->str();
}

// Two messages per iteration, the early iterations taking longest, so that
// with several threads the late ones print first.
void printTwice(size_t k) {
  report("tav::Loop::body", "iteration " + std::to_string(k) + " begins");
  std::this_thread::sleep_for(std::chrono::microseconds(300 * (kCount - k)));
  say("iteration " + std::to_string(k) + " ends\n");
}

TEST(LoopMessages, PrintsInLoopOrderOnTheCallersDestination) {
  std::string expected;
  for (size_t k = 0; k < kCount; ++k)
    expected += "***tav::Loop::body(): iteration " + std::to_string(k) +
                " begins\niteration " + std::to_string(k) + " ends\n";
  for (int threads : {1, 2, 4}) {
    SCOPED_TRACE(threads);
    ::testing::internal::CaptureStdout();
    std::ostringstream caller;
    const std::string out = runLoop(threads, printTwice, &caller);
    std::cout.flush();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(out, expected);
  }
}

struct FatalCalled {};
std::thread::id g_fatal_thread;
void throwFatalCalled(int) {
  g_fatal_thread = std::this_thread::get_id();
  throw FatalCalled();
}

// Iteration `exceptionAt` throws and iteration `fatalAt` ends fatally; all
// iterations print first.
std::function<void(size_t)> failingBody(size_t exceptionAt, size_t fatalAt) {
  return [=](size_t k) {
    say(std::to_string(k) + "\n");
    if (k == exceptionAt) raise("bad " + std::to_string(k));
    if (k == fatalAt) fatal("tav::Loop::body", "fatal " + std::to_string(k));
  };
}

TEST(LoopMessages, StopsAtTheFirstFailureAsALoopInOrderWould) {
  setFatalHandler(throwFatalCalled);
  for (int threads : {1, 2, 4}) {
    SCOPED_TRACE(threads);
    // An exception first: rethrown after the messages up to it.
    std::ostringstream first;
    try {
      runLoop(threads, failingBody(3, 9), &first);
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "bad 3");
    }
    EXPECT_EQ(first.str(), "0\n1\n2\n3\n");

    // A fatal ending first: its message, then the exit path, once, on the
    // calling thread.
    std::ostringstream second;
    g_fatal_thread = std::thread::id();
    EXPECT_THROW(runLoop(threads, failingBody(7, 2), &second), FatalCalled);
    EXPECT_EQ(g_fatal_thread, std::this_thread::get_id());
    EXPECT_EQ(second.str(), "0\n1\n2\n***tav::Loop::body(): fatal 2\n");
  }
  setFatalHandler(nullptr);
}

TEST(LoopMessages, RestoresTheCallingThreadsSettings) {
  std::ostringstream caller, after;
  setThreadOutput(&after);
  runLoop(4, printTwice, &caller);
  // The calling thread ran iterations too; its settings are back.
  report("f", "after");
  EXPECT_FALSE(setThreadFatalDeferred(false));
  setThreadOutput(nullptr);
  EXPECT_EQ(after.str(), "***f(): after\n");
}

}  // namespace
}  // namespace tav
