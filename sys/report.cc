/*
 * Routes each message, as one write, to the thread's sink or to standard output. Fatal endings
 * funnel through fatalExit, which throws DeferredFatal on a deferring thread, or else flushes and
 * exits through the installed handler or std::exit.
 */
#include "sys/report.h"

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <iostream>
#include <stdexcept>

namespace tav {

namespace {

// Shared by all threads, atomic so that setFatalHandler and fatalExit may run concurrently.
std::atomic<FatalHandler> g_fatal_handler{nullptr};
// Per thread, so redirection and deferral never affect other threads; nullptr means standard
// output.
thread_local std::ostream* t_output = nullptr;
thread_local bool t_fatal_deferred = false;

// One insertion per message: standard output, synchronised with C stdio,
// passes it to a single fwrite, which holds the stream's lock throughout.
void write(const std::string& text) {
  (t_output != nullptr ? *t_output : std::cout) << text;
}

// Whether text starts with "***" + a name without white space + "(): ".
bool hasOwnPrefix(const std::string& text) {
  if (text.compare(0, 3, "***") != 0) return false;
  const size_t end = text.find("(): ", 3);
  // end == 3 means no name between the asterisks and "(): ".
  if (end == std::string::npos || end == 3) return false;
  for (size_t i = 3; i < end; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (std::isspace(c)) return false;
  }
  return true;
}

}  // namespace

void report(const std::string& where, const std::string& text) {
  write("***" + where + "(): " + text + "\n");
}

void reportError(const std::string& where, const std::string& text) {
  if (hasOwnPrefix(text))
    write(text + "\n");
  else
    report(where, text);
}

void fatal(const std::string& where, const std::string& text) {
  report(where, text);
  fatalExit();
}

void fatalExit() {
  // Checked before any flush: the collecting code prints the buffer itself, then calls fatalExit
  // once deferral is off.
  if (t_fatal_deferred) throw DeferredFatal();
  if (t_output != nullptr) t_output->flush();
  std::cout.flush();
  FatalHandler handler = g_fatal_handler.load();
  // std::exit runs only when no handler is installed or the handler returns.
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

void say(const std::string& text) { write(text); }

std::ostream* setThreadOutput(std::ostream* sink) {
  std::ostream* previous = t_output;
  t_output = sink;
  return previous;
}

bool setThreadFatalDeferred(bool deferred) {
  const bool previous = t_fatal_deferred;
  t_fatal_deferred = deferred;
  return previous;
}

FatalHandler setFatalHandler(FatalHandler handler) {
  return g_fatal_handler.exchange(handler);
}

}  // namespace tav
