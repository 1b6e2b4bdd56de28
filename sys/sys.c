/* Directory listing in two readings: the first counts the accepted entries,
 * the second copies at most that many names, so the list never overflows
 * even when the directory grows in between. */
#include "sys/sys.h"

#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void tav_outOfMemory(void) {
  fputs("***sys.c/tav_listDir(): malloc returned NULL.\n", stdout);
  fflush(stdout);
  exit(1);
}

char** tav_listDir(const char* dir, uint32_t* count, tav_ListFilter filter) {
  *count = 0;
  errno = 0;
  DIR* d = opendir(dir);
  if (d == NULL) {
    perror("***sys.c/tav_listDir(): There was an error opening a directory");
    return NULL;
  }

  /* First reading: count. */
  uint32_t n = 0;
  struct dirent* entry;
  while ((entry = readdir(d)) != NULL) {
    if (filter(dir, entry->d_name)) n++;
    errno = 0;
  }
  if (errno != 0) {
    perror("***sys.c/tav_listDir(): There was an error reading a directory");
    closedir(d);
    return NULL;
  }

  char** list = (char**)malloc((n > 0 ? n : 1) * sizeof(char*));
  if (list == NULL) tav_outOfMemory();

  /* Second reading: copy at most n accepted names. */
  rewinddir(d);
  uint32_t stored = 0;
  while (stored < n) {
    errno = 0;
    entry = readdir(d);
    if (entry == NULL) break;
    int accepted = filter(dir, entry->d_name);
    errno = 0;
    if (!accepted) continue;
    char* name = strdup(entry->d_name);
    if (name == NULL) tav_outOfMemory();
    list[stored++] = name;
  }
  if (errno != 0) {
    perror("***sys.c/tav_listDir(): There was an error reading a directory");
    tav_freeList(list, stored);
    closedir(d);
    return NULL;
  }
  closedir(d);
  *count = stored;
  return list;
}

void tav_freeList(char** list, uint32_t count) {
  if (list == NULL) return;
  for (uint32_t i = 0; i < count; i++) free(list[i]);
  free(list);
}

int tav_isDir(const char* path) {
  errno = 0;
  DIR* d = opendir(path);
  if (d != NULL) {
    closedir(d);
    return 1;
  }
  return (errno == ENOENT || errno == ENOTDIR) ? 0 : 1;
}
