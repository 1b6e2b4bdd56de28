#include "sys/report.h"

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <stdexcept>

namespace tav {

namespace {

std::atomic<FatalHandler> g_fatal_handler{nullptr};
thread_local std::ostream* t_output = nullptr;

std::ostream& output() { return t_output != nullptr ? *t_output : std::cout; }

}  // namespace

void report(const std::string& where, const std::string& text) {
  output() << "***" << where << "(): " << text << "\n";
}

void fatal(const std::string& where, const std::string& text) {
  report(where, text);
  fatalExit();
}

void fatalExit() {
  output().flush();
  std::cout.flush();
  FatalHandler handler = g_fatal_handler.load();
  if (handler != nullptr) handler(1);
  std::exit(1);
}

void raise(const std::string& text) { throw std::runtime_error(text); }

void raise(const std::string& where, const std::string& text) {
  raise("***" + where + "(): " + text);
}

void preconditionFailed(const std::string& where, const std::string& text) {
  throw std::invalid_argument(where + ": " + text);
}

void say(const std::string& text) { output() << text; }

void setThreadOutput(std::ostream* sink) { t_output = sink; }

void setFatalHandler(FatalHandler handler) { g_fatal_handler.store(handler); }

}  // namespace tav
