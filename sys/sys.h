/* Directory listing and testing: the C-style unit `sys`.
 *
 * These functions report system errors through perror() on standard error
 * and a failure result; running out of memory ends the process with status 1.
 * They keep no state and may be called from any thread, but the listing is
 * not atomic: a directory that changes while it is read yields the names that
 * the second reading saw. */
#ifndef TAV_SYS_SYS_H_
#define TAV_SYS_SYS_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Accepts (non-zero) or rejects (zero) one directory entry; `dir` is the path
 * given to tav_listDir, `name` the bare entry name ("." and ".." included). */
typedef int (*tav_ListFilter)(const char* dir, const char* name);

/* Lists the entries of `dir` that `filter` accepts, in the order the system
 * returns them. Stores the number of names in *count and returns an array of
 * separately allocated names that the caller releases with tav_freeList. On
 * an opening or reading error, reports it through perror() and returns NULL
 * with *count = 0. Allocation failure prints a message to standard output and
 * ends the process with status 1. */
char** tav_listDir(const char* dir, uint32_t* count, tav_ListFilter filter);

/* Frees every name of a list returned by tav_listDir and the list itself.
 * A NULL list is accepted. */
void tav_freeList(char** list, uint32_t count);

/* Returns 1 when `path` opens as a directory, 0 when it does not exist or is
 * not a directory, and 1 for any other error (an existing directory that
 * cannot be opened counts as a directory). */
int tav_isDir(const char* path);

#ifdef __cplusplus
}
#endif

#endif /* TAV_SYS_SYS_H_ */
