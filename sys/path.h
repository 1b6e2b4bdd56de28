// Path helpers for dataset directories.
#ifndef TAV_SYS_PATH_H_
#define TAV_SYS_PATH_H_

#include <string>

namespace tav {

// Joins a directory and a name with one "/": trailing slashes of the
// directory are dropped ("data///" + "x" -> "data/x", "///" + "x" -> "/x");
// an empty directory gives the name alone.
std::string joinPath(const std::string& directory, const std::string& name);

// The text after the last "." or "/" of the path; empty when there is none or
// it is the last character ("a.raw" -> "raw", "dir/file" -> "file").
std::string fileExtension(const std::string& path);

}  // namespace tav

#endif  // TAV_SYS_PATH_H_
