// Web browser and file manager on Linux: `xdg-open URL` (a folder: else
// `gio open URL`), started detached.
//
// The browser may run for hours after the launcher has ended, and nobody in
// this process will wait for it. So the opener is started from a short-lived
// intermediate child, which is reaped at once; the opener itself is adopted
// by init (or the session's reaper) and never becomes our zombie. The
// intermediate child uses posix_spawn, which reports a failed exec in its
// result, and passes that on as its exit status.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/spawn_linux.h"

namespace {

// Starts `program` (looked up in PATH) with `argv`, detached. 1 when it was
// started.
int StartDetached(const char* program, char* const argv[]) {
  // Looked up as the dialog tools are: never in the working folder.
  char path[4096];
  if (!FindProgramInPath(program, path, sizeof path)) return 0;

  // Everything that allocates is prepared before fork. The opener gets its
  // own session (a Ctrl-C meant for the launcher does not reach the browser),
  // default signal handling, and /dev/null instead of our standard streams,
  // which may be pipes that somebody reads until every writer has gone.
  posix_spawn_file_actions_t actions;
  InitChildQuietFiles(&actions);
  posix_spawnattr_t attr;
  InitChildSpawnAttr(&attr, POSIX_SPAWN_SETSID);
  char* env[1024];
  if (!ChildEnvironment(env, 1024)) return 0;

  pid_t child = fork();
  if (child == 0) {
    pid_t pid;
    int rc = posix_spawn(&pid, path, &actions, &attr, argv, env);
    _exit(rc == 0 ? 0 : 1);
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (child < 0) return 0;

  int status = 0;
  pid_t done;
  while ((done = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
  }
  return done == child && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 1 : 0;
}

}  // namespace

int PlatformOpenUrl(const char* url) {
  if (url == nullptr || url[0] == '\0') return 0;
  char name[] = "xdg-open";
  char* argv[] = {name, const_cast<char*>(url), nullptr};
  return StartDetached("xdg-open", argv);
}

int PlatformOpenFolderUrl(const char* url) {
  if (url == nullptr || url[0] == '\0') return 0;
  if (PlatformOpenUrl(url)) return 1;
  // GLib's opener, on every GNOME system and many others where xdg-utils is
  // not installed (nothing that installs the game asks for it).
  char name[] = "gio";
  char verb[] = "open";
  char* argv[] = {name, verb, const_cast<char*>(url), nullptr};
  return StartDetached("gio", argv);
}
