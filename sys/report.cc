#include "sys/report.h"

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <stdexcept>

namespace tav {

namespace {

std::atomic<FatalHandler> g_fatal_handler{nullptr};

}  // namespace

void report(const std::string& where, const std::string& text) {
  std::cout << "***" << where << "(): " << text << "\n";
}

void fatal(const std::string& where, const std::string& text) {
  report(where, text);
  fatalExit();
}

void fatalExit() {
  std::cout.flush();
  FatalHandler handler = g_fatal_handler.load();
  if (handler != nullptr) handler(1);
  std::exit(1);
}

void raise(const std::string& text) { throw std::runtime_error(text); }

void say(const std::string& text) { std::cout << text; }

void setFatalHandler(FatalHandler handler) { g_fatal_handler.store(handler); }

}  // namespace tav
