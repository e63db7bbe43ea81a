// Home folder on Linux: $HOME when set, not empty and the running user's,
// else the password database's entry for the running user, when that is
// theirs. An administrator running the game with another user's $HOME (sudo
// -E) thus gets their own home: files written as root in a user's home would
// be left there owned by root, or written through links the user planted.
#include <errno.h>
#include <pwd.h>
#include <sys/stat.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "platform/platform.h"

namespace {

// A home that is there must be the running user's; one that is not there yet
// belongs to nobody, and whatever is made in it will be theirs.
int Usable(const char* home) {
  if (home == nullptr || home[0] == '\0') return 0;
  struct stat st;
  if (stat(home, &st) != 0) return errno == ENOENT;
  return PlatformIsOwnFolder(home, 1);
}

}  // namespace

int PlatformHomeFolder(char* out, int size) {
  const char* home = getenv("HOME");
  if (!Usable(home)) {
    struct passwd* pw = getpwuid(geteuid());
    home = pw != nullptr ? pw->pw_dir : nullptr;
    if (!Usable(home)) return 0;
  }
  size_t n = strlen(home);
  while (n > 1 && home[n - 1] == '/') --n;  // no trailing '/', as the folder queries expect
  int written = snprintf(out, size, "%.*s", (int)n, home);
  if (written < 0 || written >= size) {
    out[0] = '\0';
    return 0;
  }
  return 1;
}
