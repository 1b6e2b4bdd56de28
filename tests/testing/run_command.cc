/*
 * Runs a program in a forked child with standard output and error redirected to files in a fresh
 * TempDir, waits for it, and returns its exit status together with both captured streams. The
 * files are read only after waitpid returns, so the child has finished writing them. runRender is
 * runCommand aimed at the path in TAV_RENDER_BINARY.
 */
#include "testing/run_command.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "testing/temp_dir.h"

namespace tav {
namespace testing {

CommandResult runCommand(const std::string& program,
                         const std::vector<std::string>& args,
                         const std::string& cwd) {
  // The capture files live in a TempDir that is removed when runCommand returns, after their
  // contents have been copied into the result.
  TempDir capture;
  std::string out_path = capture.file("stdout");
  std::string err_path = capture.file("stderr");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // The capture files are opened before the chdir, so their paths resolve the same way they did
    // in the parent.
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The child leaves with _exit(127) rather than throwing or calling exit, so none of the
    // parent's destructors or stdio buffers run twice in the forked copy. The caller sees status
    // 127, the same as a program that itself exits with 127.
    if (out < 0 || err < 0) _exit(127);
    // From here on, anything the program prints on descriptors 1 and 2 lands in the capture files.
    dup2(out, 1);
    dup2(err, 2);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    std::vector<char*> argv;
    // argv[0] is the program path itself. execv wants non-const pointers, and the strings stay
    // alive until execv replaces the process or _exit runs.
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args)
      argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // execv takes the path as given, with no PATH search. It returns only on failure, which falls
    // through to _exit(127).
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  CommandResult result;
  // A child killed by a signal gives -1, the same value CommandResult starts with.
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  result.out = readFile(out_path);
  result.err = readFile(err_path);
  return result;
}

CommandResult runRender(const std::vector<std::string>& args,
                        const std::string& cwd) {
  return runCommand(TAV_RENDER_BINARY, args, cwd);
}

}  // namespace testing
}  // namespace tav
