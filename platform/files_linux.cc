// Files the launcher writes in a user's folders, on Linux.
//
// Whoever else can write a folder can plant a link or a FIFO in it, under the
// name the launcher is about to open. So a folder is used only when it is the
// running user's and nobody else may write it, and a file in it is opened
// without following a final link, without blocking, and kept only when it
// turns out to be a regular file of the running user; nothing is truncated
// before that is known.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"

namespace {

// Owned by the running user and writable by nobody else. A folder writable by
// its group passes only when that group is the user's own (Debian gives each
// user a group of their own, and umask 002 is common there).
int OwnAndPrivate(const struct stat& st) {
  if (st.st_uid != geteuid()) return 0;
  if ((st.st_mode & S_IWOTH) != 0) return 0;
  if ((st.st_mode & S_IWGRP) != 0 && st.st_gid != getegid()) return 0;
  return 1;
}

}  // namespace

int PlatformIsOwnFolder(const char* path, int followLink) {
  struct stat st;
  int rc = followLink ? stat(path, &st) : lstat(path, &st);
  return rc == 0 && S_ISDIR(st.st_mode) && OwnAndPrivate(st);
}

int PlatformMakeFolderPrivate(const char* path) {
  // Through a descriptor, so that a folder swapped for a link meanwhile is
  // not what gets changed.
  int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat st;
  int ok = fstat(fd, &st) == 0 && st.st_uid == geteuid();
  if (ok && !OwnAndPrivate(st)) {
    mode_t mode = st.st_mode & 07777 & ~(mode_t)S_IWOTH;
    if (st.st_gid != getegid()) mode &= ~(mode_t)S_IWGRP;
    ok = fchmod(fd, mode) == 0;
  }
  close(fd);
  return ok;
}

int PlatformOpenOwnFile(const char* path, int flags) {
  int fd = open(path, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    close(fd);
    return -1;
  }
  // Blocking again, as the callers expect of a regular file.
  int fl = fcntl(fd, F_GETFL);
  if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return fd;
}
