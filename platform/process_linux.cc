// Process identity and the instance lock on Linux.
//
// A process id alone does not name a process for long: ids are reused. The
// identity adds the process's start time (clock ticks after boot), which a
// process with a reused id does not share.
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"

namespace {

// The text of /proc/<pid>/<name> (one read: these files are made whole at
// the read), zero-terminated. 0 when it cannot be read or is empty.
int ReadProcFile(uint32_t pid, const char* name, char* text, size_t size) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%u/%s", (unsigned)pid, name);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  ssize_t n;
  do {
    n = read(fd, text, size - 1);
  } while (n < 0 && errno == EINTR);
  close(fd);
  if (n <= 0) return 0;
  text[n] = '\0';
  return 1;
}

// State and start time of process `pid` from /proc/<pid>/stat. The second
// field is the command name in parentheses, which may itself hold blanks and
// ')', so the fields are counted from the last ')' on.
int ReadStat(uint32_t pid, char* state, unsigned long long* startTime) {
  char text[4096];
  if (!ReadProcFile(pid, "stat", text, sizeof text)) return 0;

  char* p = strrchr(text, ')');
  if (p == nullptr) return 0;
  ++p;
  // p now stands before field 3 (state); the start time is field 22.
  for (int field = 3; field <= 22; ++field) {
    while (*p == ' ') ++p;
    if (*p == '\0') return 0;
    if (field == 3) *state = *p;
    if (field == 22) {
      char* end = nullptr;
      errno = 0;
      *startTime = strtoull(p, &end, 10);
      return end != p && errno == 0 && (*end == ' ' || *end == '\n' || *end == '\0');
    }
    while (*p != ' ' && *p != '\0') ++p;
  }
  return 0;
}

void Pack(uint32_t pid, uint32_t start, PlatformProcessId* out) {
  memcpy(out->bytes, &pid, 4);
  memcpy(out->bytes + 4, &start, 4);
}

}  // namespace

int PlatformCurrentProcess(PlatformProcessId* out) {
  uint32_t pid = (uint32_t)getpid();
  char state;
  unsigned long long start;
  if (!ReadStat(pid, &state, &start)) return 0;
  Pack(pid, (uint32_t)start, out);
  return 1;
}

int PlatformProcessIsLive(const PlatformProcessId* id) {
  uint32_t pid;
  uint32_t start;
  memcpy(&pid, id->bytes, 4);
  memcpy(&start, id->bytes + 4, 4);
  if (pid == 0 || pid > 0x7FFFFFFFu) return 0;
  char state;
  unsigned long long actual;
  if (!ReadStat(pid, &state, &actual)) return 0;
  // A zombie has ended and only waits for its parent; 'X' is a dead one.
  return (uint32_t)actual == start && state != 'Z' && state != 'X';
}

int PlatformProcessRunsOwnProgram(const PlatformProcessId* id) {
  uint32_t pid;
  memcpy(&pid, id->bytes, 4);
  if (pid == 0 || pid > 0x7FFFFFFFu) return 0;
  // The kernel's own link to the file the process runs: no name, argument
  // or copy of a program can stand in for the game's executable file. The
  // link is open to whoever may trace that process (its user, root), and
  // to no one else, so another user's process proves nothing to a player.
  char path[64];
  snprintf(path, sizeof path, "/proc/%u/exe", (unsigned)pid);
  // Our own by its path (the link's text): a checker that runs us, as
  // valgrind does, answers that with our file, not its own.
  char self[4096];
  struct stat theirs, ours;
  if (!PlatformExecutablePath(self, (int)sizeof self) || stat(path, &theirs) != 0 || stat(self, &ours) != 0) return 0;
  if (theirs.st_dev != ours.st_dev || theirs.st_ino != ours.st_ino) return 0;
  // Still the recorded process, not one that got its number meanwhile.
  return PlatformProcessIsLive(id);
}

// `name` in `folder`, opened for locking as a file of the running user's
// own; -1 when the path does not fit or the file is not one.
static int OpenOwnLockFile(const char* folder, const char* name) {
  char path[4096];
  int n = snprintf(path, sizeof path, "%s/%s", folder, name);
  if (n < 0 || n >= (int)sizeof path) return -1;
  return PlatformOpenOwnFile(path, O_RDWR | O_CREAT);
}

// The lock file sits beside the current user's preferences database, so that
// every launch of this user on this machine finds the same one. A holder
// keeps it for milliseconds; one that holds it longer is stopped or stuck,
// and waiting for it without a bound would stop this launch with it. So the
// wait polls, gives up after kLockWaitMs, and gives up at once on a quit
// request. A holder that outlasted one wait is not waited for again by the
// same process, only tried, until the lock is had: the launch would pay the
// bound once more when its game ends, and a quit would linger for it.
int PlatformLockInstance(void) {
  const int kLockWaitMs = 3000;
  const int kPollMs = 10;
  static int s_gaveUp;
  char folder[1024];
  if (!PlatformPrefsFolder(0, 1, folder, sizeof folder)) return -1;
  int fd = OpenOwnLockFile(folder, "instance.lock");
  if (fd < 0) return -1;
  int quits = PlatformQuitRequestCount();
  int limit = s_gaveUp ? 0 : kLockWaitMs;
  for (int waited = 0;; waited += kPollMs) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      s_gaveUp = 0;  // that holder is gone: the next one is waited for again
      return fd;
    }
    int held = errno == EWOULDBLOCK || errno == EINTR;
    if (!held || waited >= limit || PlatformQuitRequestCount() != quits) {
      s_gaveUp = s_gaveUp || held;
      close(fd);
      return -1;
    }
    usleep(kPollMs * 1000);
  }
}

void PlatformUnlockInstance(int token) {
  if (token < 0) return;
  flock(token, LOCK_UN);
  close(token);
}

// Held from the moment a launch takes the role of the running instance to
// the end of its process, by the kernel: it goes with the process however
// that ends, needs no database, and a second launch tests it without
// waiting.
int PlatformHoldGameLock(int folder) {
  static int s_heldFd = -1;
  if (s_heldFd >= 0) return 1;
  if (folder < 0) return -1;
  int fd = PlatformOpenOwnFileAt(folder, "game.lock", O_RDWR | O_CREAT);
  if (fd < 0) return -1;
  int rc;
  do {
    rc = flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) {
    s_heldFd = fd;
    return 1;
  }
  int busy = errno == EWOULDBLOCK;
  close(fd);
  return busy ? 0 : -1;
}
