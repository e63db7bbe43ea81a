// The game's lock in the all-users preferences folder.
//
// That folder is often one every player can write, so a record there is
// anybody's word. A lock is not: the kernel holds it for a running process
// and lets it go when the process ends, however it ends. A game holds it
// shared for its whole run; a launch that wants to know tries to take it
// exclusive for a moment.
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"

namespace {

uint64_t Hash(const char* text) {
  uint64_t h = 1469598103934665603ull;
  for (const unsigned char* p = (const unsigned char*)text; *p != '\0'; ++p) {
    h = (h ^ *p) * 1099511628211ull;
  }
  return h;
}

// Opened for reading only (enough for flock), never through a link and
// never blocking on a FIFO. Made when missing and `create` says so, readable
// by every user: they must be able to open it to ask.
int OpenLock(const char* name, int create) {
  char folder[1024];
  if (name == nullptr || !PlatformPrefsFolder(1, 0, folder, sizeof folder)) return -1;
  char path[1200];
  int n = snprintf(path, sizeof path, "%s/orvan-%016llx.lock", folder, (unsigned long long)Hash(name));
  if (n <= 0 || n >= (int)sizeof path) return -1;
  const int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
  int fd = open(path, flags);
  if (fd < 0 && errno == ENOENT && create) {
    fd = open(path, flags | O_CREAT | O_EXCL, 0644);
    if (fd >= 0) fchmod(fd, 0644);  // whatever the umask took away
  }
  struct stat st;
  if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    close(fd);
    fd = -1;
  }
  return fd;
}

}  // namespace

int PlatformHoldAllUsersGameLock(const char* name) {
  static int s_heldFd = -1;
  if (s_heldFd >= 0) return 1;
  int fd = OpenLock(name, 1);
  if (fd < 0) return 0;
  // A launch asking holds it exclusive for a moment: try again briefly.
  for (int i = 0; i < 50; ++i) {
    if (flock(fd, LOCK_SH | LOCK_NB) == 0) {
      s_heldFd = fd;
      return 1;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) break;
    usleep(2000);
  }
  close(fd);
  return 0;
}

int PlatformAllUsersGameLockHeld(const char* name) {
  int fd = OpenLock(name, 0);
  if (fd < 0) return 0;
  int rc;
  do {
    rc = flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  int held = rc != 0 && errno == EWOULDBLOCK;
  close(fd);  // lets go of our own moment's hold, if we had it
  return held;
}
