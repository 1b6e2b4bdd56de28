// Temporary files for writing an output atomically.
#ifndef TAV_SYS_TEMP_FILE_H_
#define TAV_SYS_TEMP_FILE_H_

#include <string>

namespace tav {

// Creates a new, empty temporary file in the directory of `path`, for an
// output that will be renamed to `path` once complete, and opens it for
// writing. The name, stored in *temp_path, is ".<name>.<host>.<pid>.XXXXXX"
// (<name> the last component of `path`, <host> this machine's name, <pid>
// this process's id, XXXXXX unique), so that a later run can tell whose it is.
// Before creating it, removes the temporary files of `path` left by runs that
// ended without cleaning up (killed during the write): those named for this
// host whose process no longer exists. Files of live processes, of other
// hosts and names of any other form are never touched, so several runs may
// write into one directory at once. Returns the descriptor (mode 0666 less
// the umask), or -1 with errno set when the file cannot be created. Safe to
// call from several threads.
int createTemporaryFor(const std::string& path, std::string* temp_path);

}  // namespace tav

#endif  // TAV_SYS_TEMP_FILE_H_
