// Writing an output file under a temporary name and renaming it into place.
#ifndef TAV_APP_ATOMIC_FILE_H_
#define TAV_APP_ATOMIC_FILE_H_

#include <cstddef>
#include <functional>
#include <string>

namespace tav {

// Writes the file's content through a descriptor open for reading and
// writing on an empty file. Returns false on failure and sets *error to a
// one-line reason.
using FileContentWriter = std::function<bool(int fd, std::string* error)>;

// Writes all of [data, data + size) to `fd`, retrying after interruptions
// and short writes. Returns false with errno set when a write fails.
bool writeAll(int fd, const void* data, size_t size);

// Creates a temporary file in the directory of `path` with the mode a plain
// create would give it, lets `write` fill it, closes it and renames it to
// `path`. So `path` holds either the complete file or whatever it held before
// (nothing, when it did not exist). Returns false and sets *error to a
// one-line reason when any step fails; the temporary file is removed then.
bool writeFileAtomically(const std::string& path,
                         const FileContentWriter& write, std::string* error);

}  // namespace tav

#endif  // TAV_APP_ATOMIC_FILE_H_
