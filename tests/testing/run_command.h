// Runs a built program and captures what it prints.
#ifndef TAV_TESTS_TESTING_RUN_COMMAND_H_
#define TAV_TESTS_TESTING_RUN_COMMAND_H_

#include <string>
#include <vector>

namespace tav {
namespace testing {

struct CommandResult {
  int status = -1;  // exit status; -1 when the program did not exit normally
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs `program` with `args` (no shell involved) in directory `cwd` (the
// current directory when empty) and waits for it.
CommandResult runCommand(const std::string& program,
                         const std::vector<std::string>& args,
                         const std::string& cwd = "");

// runCommand on the built tav_wa_render_mosaic.
CommandResult runRender(const std::vector<std::string>& args,
                        const std::string& cwd = "");

}  // namespace testing
}  // namespace tav

#endif  // TAV_TESTS_TESTING_RUN_COMMAND_H_
