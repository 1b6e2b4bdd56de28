// The message helpers: whole lines from concurrent threads, and errors that
// reach the top of a program printed with one prefix.
#include "sys/report.h"

#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tav {
namespace {

TEST(ReportError, TextsWithTheirOwnPrefixArePrintedOnce) {
  struct Case {
    std::string text, out;
  } cases[] = {
      {"Read failed", "***main(): Read failed\n"},
      {"***tav::findAffine2x2_algebraic(): Cannot solve a linear system!",
       "***tav::findAffine2x2_algebraic(): Cannot solve a linear system!\n"},
      {"***tav::AffArray::Impl::Impl(): Cannot build an affine array of size 0",
       "***tav::AffArray::Impl::Impl(): Cannot build an affine array of size "
       "0\n"},
      // A qualified name without the asterisks is not the form.
      {"tav::PamWarper::Impl::warpImage(): The warp is not an affine array!",
       "***main(): tav::PamWarper::Impl::warpImage(): The warp is not an "
       "affine array!\n"},
      // Asterisks alone, an empty name, or words before "(): " are not either.
      {"*** stars", "***main(): *** stars\n"},
      {"***(): empty name", "***main(): ***(): empty name\n"},
      {"***two words(): x", "***main(): ***two words(): x\n"},
      {"***f() without the colon", "***main(): ***f() without the colon\n"},
      {"", "***main(): \n"},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    setThreadOutput(&out);
    reportError("main", c.text);
    setThreadOutput(nullptr);
    EXPECT_EQ(out.str(), c.out) << c.text;
  }
}

// Threads printing at once to standard output: every line arrives whole
// (printed in pieces, a few lines in this many came out mixed).
TEST(Report, ConcurrentMessagesArriveAsWholeLines) {
  constexpr int kThreads = 4, kMessages = 20000;
  auto text = [](int t) {
    return "thread " + std::to_string(t) + " " + std::string(60, 'a' + t);
  };
  ::testing::internal::CaptureStdout();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([t, &text] {
      for (int i = 0; i < kMessages; i++) {
        if (i % 2 == 0)
          report("tav::Worker::run", text(t));
        else
          say("plain " + text(t) + "\n");
      }
    });
  }
  for (std::thread& t : threads) t.join();
  std::cout.flush();
  const std::string out = ::testing::internal::GetCapturedStdout();

  std::map<std::string, int> expected;
  for (int t = 0; t < kThreads; t++) {
    expected["***tav::Worker::run(): " + text(t)] = kMessages / 2;
    expected["plain " + text(t)] = kMessages / 2;
  }
  std::map<std::string, int> seen;
  std::vector<std::string> broken;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (expected.count(line) == 0)
      broken.push_back(line);
    else
      seen[line]++;
  }
  EXPECT_TRUE(broken.empty())
      << broken.size() << " broken lines, such as '" << broken.front() << "'";
  EXPECT_EQ(seen, expected);
}

TEST(Report, ThreadOutputAndFatalDeferralArePerThreadAndRestorable) {
  std::ostringstream a, b;
  EXPECT_EQ(setThreadOutput(&a), nullptr);
  report("f", "to a");
  EXPECT_EQ(setThreadOutput(&b), &a);
  std::thread([] {
    // Another thread keeps standard output and ends fatally for real.
    EXPECT_EQ(setThreadOutput(nullptr), nullptr);
    EXPECT_FALSE(setThreadFatalDeferred(false));
  }).join();
  EXPECT_FALSE(setThreadFatalDeferred(true));
  EXPECT_THROW(fatal("g", "to b"), DeferredFatal);
  EXPECT_TRUE(setThreadFatalDeferred(false));
  EXPECT_EQ(setThreadOutput(nullptr), &b);
  EXPECT_EQ(a.str(), "***f(): to a\n");
  EXPECT_EQ(b.str(), "***g(): to b\n");
}

}  // namespace
}  // namespace tav
