// Files the launcher writes in a user's folders, on Linux.
//
// Whoever else can write a folder can plant a link or a FIFO in it, under the
// name the launcher is about to open. So a folder is used only when it is the
// running user's and nobody else may write it, and a file in it is opened
// without following a final link, without blocking, and kept only when it
// turns out to be a regular file of the running user; nothing is truncated
// before that is known.
#include <fcntl.h>
#include <string.h>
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

// Takes other users' write permission away from the open folder `fd` when it
// is the running user's; 1 when it is the user's and private afterwards.
int MakePrivate(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return 0;
  if (OwnAndPrivate(st)) return 1;
  mode_t mode = st.st_mode & 07777 & ~(mode_t)S_IWOTH;
  if (st.st_gid != getegid()) mode &= ~(mode_t)S_IWGRP;
  return fchmod(fd, mode) == 0;
}

// The regular file of the running user's open as `fd`, made blocking again
// as the callers expect of a regular file; -1 (and `fd` closed) otherwise.
int KeepOwnFile(int fd) {
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    close(fd);
    return -1;
  }
  int fl = fcntl(fd, F_GETFL);
  if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return fd;
}

const int kOwnFileFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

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
  int ok = MakePrivate(fd);
  close(fd);
  return ok;
}

int PlatformOpenOwnFile(const char* path, int flags) {
  return KeepOwnFile(open(path, flags | kOwnFileFlags, 0600));
}

int PlatformOpenOwnFileAt(int folder, const char* name, int flags) {
  if ((folder < 0 && folder != AT_FDCWD) || name[0] == '\0' || strchr(name, '/') != nullptr) return -1;
  return KeepOwnFile(openat(folder, name, flags | kOwnFileFlags, 0600));
}

// Each step is taken from the descriptor of the folder checked before it, so
// that renaming a folder on the way after its check changes nothing here; the
// folders are private from then on, so nobody else can rename them later
// either. A folder made by an earlier version under umask 000 is closed to
// others rather than refused. A link on the way sits in a folder that only
// the user can write, so the user made it (~/Documents on another disk, say):
// it is followed, and where it leads is checked like any folder. The last
// folder itself is never a link.
int PlatformOpenOwnFolders(const char* base, const char* below, int create) {
  int fd = open(base, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !OwnAndPrivate(st)) {
    close(fd);
    return -1;
  }
  for (const char* p = below; *p != '\0';) {
    const char* end = strchrnul(p, '/');
    size_t n = (size_t)(end - p);
    char name[256];
    if (n >= sizeof name || (n == 2 && p[0] == '.' && p[1] == '.')) {
      close(fd);
      return -1;
    }
    memcpy(name, p, n);
    name[n] = '\0';
    p = *end == '/' ? end + 1 : end;
    if (n == 0 || (n == 1 && name[0] == '.')) continue;
    if (create) mkdirat(fd, name, 0700);
    int last = p[strspn(p, "/")] == '\0';
    int next = openat(fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (last ? O_NOFOLLOW : 0));
    close(fd);
    if (next < 0) return -1;
    fd = next;
    if (!MakePrivate(fd)) {
      close(fd);
      return -1;
    }
  }
  return fd;
}
