#include "platform/spawn_linux.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

namespace {

char** s_startSdl;  // the SDL_ variables the launcher was started with

// A variable of the launch itself: a helper that passed it on would spend
// the desktop's token on its own window, or claim this launch's startup
// notification.
int IsOneShot(const char* entry) {
  return strncmp(entry, "DESKTOP_STARTUP_ID=", 19) == 0 || strncmp(entry, "XDG_ACTIVATION_TOKEN=", 21) == 0;
}

// What the launcher and the media layer set for themselves
// (SDL_HAS3BUTTONMOUSE, the window class, ...) is all named SDL_.
int IsMediaLayers(const char* entry) { return strncmp(entry, "SDL_", 4) == 0; }

// Runs as the executable loads, before main and before anything in the
// process sets a variable. The texts are copied: a later setenv or
// unsetenv may reuse or drop the ones the array points at.
__attribute__((constructor)) void TakeStartEnvironment(void) {
  size_t count = 0, bytes = 0;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (!IsMediaLayers(*e)) continue;
    ++count;
    bytes += strlen(*e) + 1;
  }
  char** list = (char**)malloc((count + 1) * sizeof(char*) + bytes);
  if (list == nullptr) return;
  char* text = (char*)(list + count + 1);
  size_t i = 0;
  for (char** e = environ; e != nullptr && *e != nullptr && i < count; ++e) {
    if (!IsMediaLayers(*e)) continue;
    size_t n = strlen(*e) + 1;
    memcpy(text, *e, n);
    list[i++] = text;
    text += n;
  }
  list[i] = nullptr;
  s_startSdl = list;
}

}  // namespace

int ChildEnvironment(char** out, int size) {
  int n = 0;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (IsOneShot(*e) || IsMediaLayers(*e)) continue;
    if (n >= size - 1) return 0;
    out[n++] = *e;
  }
  for (char** e = s_startSdl; e != nullptr && *e != nullptr; ++e) {
    if (n >= size - 1) return 0;
    out[n++] = *e;
  }
  out[n] = nullptr;
  return 1;
}

// The file action that closes every descriptor from a number up came with
// glibc 2.34. A launcher built against an older one (a portable bundle) uses
// it when the player's glibc has it, and otherwise closes, one by one, those
// open now that would outlive the exec.
#if __GLIBC_PREREQ(2, 34)
#pragma weak posix_spawn_file_actions_addclosefrom_np
#else
extern "C" int posix_spawn_file_actions_addclosefrom_np(posix_spawn_file_actions_t*, int) __attribute__((weak));
#endif

void AddCloseFrom(posix_spawn_file_actions_t* actions, int from) {
  int (*closeFrom)(posix_spawn_file_actions_t*, int) = posix_spawn_file_actions_addclosefrom_np;
  if (closeFrom != nullptr) {
    closeFrom(actions, from);
    return;
  }
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return;
  for (struct dirent* e = readdir(dir); e != nullptr; e = readdir(dir)) {
    char* end = nullptr;
    long fd = strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0' || fd < from || fd == dirfd(dir)) continue;
    int flags = fcntl((int)fd, F_GETFD);
    if (flags >= 0 && (flags & FD_CLOEXEC) == 0) posix_spawn_file_actions_addclose(actions, (int)fd);
  }
  closedir(dir);
}

void InitChildQuietFiles(posix_spawn_file_actions_t* actions) {
  posix_spawn_file_actions_init(actions);
  posix_spawn_file_actions_addopen(actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(actions, 2, "/dev/null", O_WRONLY, 0);
  AddCloseFrom(actions, 3);
}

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
