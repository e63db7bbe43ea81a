#include "platform/spawn_linux.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

void InitChildSpawnAttr(posix_spawnattr_t* attr, short flags) {
  posix_spawnattr_init(attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  const int kSignals[] = {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD};
  for (int s : kSignals) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(attr, &none);
  posix_spawnattr_setsigdefault(attr, &defaults);
  posix_spawnattr_setflags(attr, static_cast<short>(flags | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
}

int FindProgramInPath(const char* name, char* out, size_t size) {
  const char* path = getenv("PATH");
  if (path == nullptr) path = "/usr/local/bin:/usr/bin:/bin";
  while (*path != '\0') {
    const char* end = strchr(path, ':');
    size_t len = end != nullptr ? (size_t)(end - path) : strlen(path);
    if (len > 0) {
      int n = snprintf(out, size, "%.*s/%s", (int)len, path, name);
      struct stat st;
      if (n > 0 && (size_t)n < size && stat(out, &st) == 0 && S_ISREG(st.st_mode) &&
          access(out, X_OK) == 0) {
        return 1;
      }
    }
    if (end == nullptr) break;
    path = end + 1;
  }
  out[0] = '\0';
  return 0;
}
