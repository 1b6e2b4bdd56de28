// Diagnostics: every message of the system goes through these helpers.
//
// A message is "***" + the qualified name of the reporting function + "(): "
// + the text + "\n" on standard output, e.g.
//   report("tav::XMLParser::parse", "Read error");
// prints "***tav::XMLParser::parse(): Read error\n". The helpers may be
// called from any thread: each message, however many lines it has, is
// written to its destination in one call, so messages of concurrent callers
// never mix inside a line. Their order is another matter: a parallel loop
// whose iterations can print collects them with LoopMessages
// (sys/loop_messages.h).
#ifndef TAV_SYS_REPORT_H_
#define TAV_SYS_REPORT_H_

#include <ostream>
#include <string>

namespace tav {

// Prints the message and goes on.
void report(const std::string& where, const std::string& text);

// Prints the message, then ends the run with status 1 (see setFatalHandler).
[[noreturn]] void fatal(const std::string& where, const std::string& text);

// Ends the run with status 1 after a message printed by other means (a
// message without the asterisks, or one printed in pieces).
[[noreturn]] void fatalExit();

// Throws std::runtime_error carrying the text (no prefix, nothing printed).
[[noreturn]] void raise(const std::string& text);

// Throws std::runtime_error carrying the message as report would print it,
// without the final newline: "***" + where + "(): " + text. Nothing printed.
[[noreturn]] void raise(const std::string& where, const std::string& text);

// A caller inside the system broke an operation's stated precondition (a
// fault of the code, never of the input): throws std::invalid_argument
// carrying where + ": " + text. Nothing printed.
[[noreturn]] void preconditionFailed(const std::string& where,
                                     const std::string& text);

// Prints the text as it stands (no prefix, no newline added).
void say(const std::string& text);

// Prints the text of an error that reached the top of a program (an
// exception's what()) as a message of `where`, except that a text already
// in the "***" + qualified name + "(): " form is printed as it stands, with
// a newline, so that it carries one prefix only:
//   reportError("main", "Read failed") prints "***main(): Read failed\n";
//   reportError("main", "***tav::f(): Bad") prints "***tav::f(): Bad\n".
void reportError(const std::string& where, const std::string& text);

// Sends the calling thread's messages (report, say, and the message of
// fatal) to `sink` instead of standard output, until called again with
// nullptr. Other threads are not affected. Returns the previous sink
// (nullptr: standard output). The batch renderer uses it to print each
// frame's messages as one block.
std::ostream* setThreadOutput(std::ostream* sink);

// Thrown by fatal() and fatalExit(), after the message is printed, on a
// thread that defers its fatal ending: the code that collects the thread's
// messages catches it, prints them, and then calls fatalExit() itself.
struct DeferredFatal {};

// Makes fatal() and fatalExit() on the calling thread throw DeferredFatal
// instead of ending the run (true), or end it again (false). Other threads
// are not affected. Returns the previous setting.
bool setThreadFatalDeferred(bool deferred);

// The exit path of fatal() and fatalExit(). The default flushes standard
// output and calls std::exit(status). Tests and fuzz targets install a
// handler that throws instead, so that a fatal outcome can be observed in
// process; a handler must not return. Passing nullptr restores the default.
// Returns the previous handler (nullptr: the default).
using FatalHandler = void (*)(int status);
FatalHandler setFatalHandler(FatalHandler handler);

}  // namespace tav

#endif  // TAV_SYS_REPORT_H_
