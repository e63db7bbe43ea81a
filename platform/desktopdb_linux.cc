#include "platform/desktopdb.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/spawn_linux.h"

extern char** environ;

namespace {

// A database tool reads a few hundred small files; a minute is far more
// than it ever needs, and an uninstall must not wait for ever.
const int kToolLimitMs = 60 * 1000;

// Runs `name folder` with nothing to read or write, and waits for it within
// kToolLimitMs. 1 when it ran and ended with status 0.
int RunTool(const char* name, const char* folder, char* note, size_t size) {
  char path[PATH_MAX];
  if (!FindProgramInPath(name, path, sizeof path)) {
    snprintf(note, size, "%s not found", name);
    return 0;
  }
  posix_spawn_file_actions_t actions;
  InitChildQuietFiles(&actions);
  posix_spawnattr_t attr;
  InitChildSpawnAttr(&attr, 0);
  const char* argv[] = {name, folder, nullptr};
  char* env[1024];
  pid_t pid = -1;
  int rc = ChildEnvironment(env, 1024) ? posix_spawn(&pid, path, &actions, &attr, const_cast<char* const*>(argv), env)
                                       : E2BIG;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    snprintf(note, size, "%s could not be started (%s)", name, strerror(rc));
    return 0;
  }
  int status = 0;
  for (int waited = 0;; waited += 10) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) {
      snprintf(note, size, "%s: its end was not seen (%s)", name, strerror(errno));
      return 0;
    }
    if (waited >= kToolLimitMs) {
      kill(pid, SIGKILL);
      while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      snprintf(note, size, "%s took longer than %d s and was stopped", name, kToolLimitMs / 1000);
      return 0;
    }
    usleep(10 * 1000);
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    snprintf(note, size, "%s failed (status %d)", name,
             WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    return 0;
  }
  return 1;
}

int EndsWith(const char* s, const char* suffix) {
  size_t n = strlen(s);
  size_t m = strlen(suffix);
  return n >= m && strcmp(s + n - m, suffix) == 0;
}

// 1 when the folder `dirFd` holds a regular file named "*<suffix>" (links
// to files count: a player may link a definition in).
int HoldsFileEndingIn(int dirFd, const char* suffix, int* unreadable) {
  int fd = dup(dirFd);
  DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
  if (dir == nullptr) {
    if (fd >= 0) close(fd);
    *unreadable = 1;
    return 0;
  }
  rewinddir(dir);
  int found = 0;
  for (struct dirent* e; !found && (e = readdir(dir)) != nullptr;) {
    if (e->d_name[0] == '.' || !EndsWith(e->d_name, suffix)) continue;
    struct stat st;
    if (fstatat(dirFd, e->d_name, &st, 0) == 0 && S_ISREG(st.st_mode)) found = 1;
  }
  closedir(dir);
  return found;
}

// Removes the regular file `name` in `dirFd` (never through a link: a link
// of that name is not what the tool wrote, and stays).
int RemoveGenerated(int dirFd, const char* name) {
  struct stat st;
  if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (!S_ISREG(st.st_mode)) return 0;
  return unlinkat(dirFd, name, 0) == 0 || errno == ENOENT;
}

// The files update-mime-database writes at the top of the MIME folder.
const char* const kMimeOutputs[] = {"XMLnamespaces", "aliases", "generic-icons", "globs",     "globs2",
                                    "icons",         "magic",   "mime.cache",    "subclasses", "treemagic",
                                    "types",         "version"};

// With no definitions left, everything update-mime-database made is about
// types that are gone: its files at the top, and the "<media>/<type>.xml"
// files in the media folders, which go when they hold nothing else.
int ForgetMimeOutputs(int mimeFd, char* note, size_t size) {
  int ok = 1;
  for (const char* name : kMimeOutputs) {
    if (!RemoveGenerated(mimeFd, name)) ok = 0;
  }
  int fd = dup(mimeFd);
  DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
  if (dir == nullptr) {
    if (fd >= 0) close(fd);
    snprintf(note, size, "the MIME folder cannot be read");
    return 0;
  }
  rewinddir(dir);
  for (struct dirent* e; (e = readdir(dir)) != nullptr;) {
    if (e->d_name[0] == '.' || strcmp(e->d_name, "packages") == 0) continue;
    int media = openat(mimeFd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (media < 0) continue;  // a file, or a link: not the tool's
    int mfd = dup(media);
    DIR* types = mfd >= 0 ? fdopendir(mfd) : nullptr;
    if (types != nullptr) {
      for (struct dirent* t; (t = readdir(types)) != nullptr;) {
        if (t->d_name[0] != '.' && EndsWith(t->d_name, ".xml") && !RemoveGenerated(media, t->d_name)) ok = 0;
      }
      closedir(types);
    } else if (mfd >= 0) {
      close(mfd);
    }
    close(media);
    // Still holding something: someone else's, and it stays.
    unlinkat(mimeFd, e->d_name, AT_REMOVEDIR);
  }
  closedir(dir);
  if (!ok) snprintf(note, size, "some of the MIME database's files could not be removed");
  return ok;
}

}  // namespace

int PlatformUpdateMimeDatabase(const char* mimeFolder, char* note, size_t size) {
  note[0] = '\0';
  int mimeFd = open(mimeFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (mimeFd < 0) {
    if (errno == ENOENT) return 1;  // nothing there, nothing to update
    snprintf(note, size, "%s cannot be opened (%s)", mimeFolder, strerror(errno));
    return 0;
  }
  int unreadable = 0;
  int packages = openat(mimeFd, "packages", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  int defined = packages >= 0 ? HoldsFileEndingIn(packages, ".xml", &unreadable) : errno != ENOENT;
  if (packages >= 0) close(packages);
  int ok;
  if (!defined && !unreadable) {
    ok = ForgetMimeOutputs(mimeFd, note, size);
  } else {
    ok = RunTool("update-mime-database", mimeFolder, note, size);
  }
  close(mimeFd);
  return ok;
}

int PlatformUpdateDesktopDatabase(const char* applicationsFolder, char* note, size_t size) {
  note[0] = '\0';
  int appsFd = open(applicationsFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (appsFd < 0) {
    if (errno == ENOENT) return 1;
    snprintf(note, size, "%s cannot be opened (%s)", applicationsFolder, strerror(errno));
    return 0;
  }
  int ok = RunTool("update-desktop-database", applicationsFolder, note, size);
  if (ok) {
    // A cache that names no program says nothing: "[MIME Cache]" alone.
    int cache = openat(appsFd, "mimeinfo.cache", O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (cache >= 0) {
      char text[64];
      ssize_t n = read(cache, text, sizeof text - 1);
      close(cache);
      text[n > 0 ? n : 0] = '\0';
      if (n >= 0 && (size_t)n < sizeof text - 1 && strchr(text, '=') == nullptr) {
        RemoveGenerated(appsFd, "mimeinfo.cache");
      }
    }
  } else {
    // Without the tool: with no entry left, the cache can only name programs
    // that are gone.
    int unreadable = 0;
    if (!HoldsFileEndingIn(appsFd, ".desktop", &unreadable) && !unreadable &&
        RemoveGenerated(appsFd, "mimeinfo.cache")) {
      ok = 1;
      note[0] = '\0';
    }
  }
  close(appsFd);
  return ok;
}
