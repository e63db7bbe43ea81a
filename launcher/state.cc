// Where the launcher works: the resources folder derived from argv[0], and the
// per-user data folder that holds the log.
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "launcher/internal.h"
#include "launcher/launcher.h"
#include "platform/platform.h"

int FormatWhole(char* out, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = vsnprintf(out, size, format, args);
  va_end(args);
  if (n < 0 || (size_t)n >= size) {
    if (size > 0) out[0] = '\0';
    return 0;
  }
  return 1;
}

void SetPath(char* argv0) {
  // A path that does not fit is refused whole: a cut one names another folder.
  if (!FormatWhole(g_AppExePath, sizeof g_AppExePath, "%s", argv0)) {
    g_AppFilename[0] = '\0';
    g_AppPath[0] = '\0';
    return;
  }
  const char* last = strrchr(argv0, '/');
  snprintf(g_AppFilename, sizeof g_AppFilename, "%s", last ? last + 1 : argv0);

  // Keep everything up to and including the '/' before the last one: that
  // drops the executable and the folder holding it (Contents/MacOS).
  size_t keep = 0;
  if (last != nullptr) {
    for (const char* p = last; p > argv0;) {
      --p;
      if (*p == '/') {
        keep = (size_t)(p - argv0) + 1;
        break;
      }
    }
  }
  if (!FormatWhole(g_AppPath, sizeof g_AppPath, "%.*sResources", (int)keep, argv0)) return;
  fsSetCurrentDir(g_AppPath);
}

int fsSetCurrentDir(char* path) { return chdir(path); }

char g_ResourcesFolder[4096];
static const char* s_testExecutable;

void SetExecutablePathForTests(const char* path) { s_testExecutable = path; }

int EnterResourcesFolder(void) {
  g_ResourcesFolder[0] = '\0';
  char exe[4096];
  if (s_testExecutable != nullptr) {
    if (!FormatWhole(exe, sizeof exe, "%s", s_testExecutable)) return 0;
  } else if (!PlatformExecutablePath(exe, sizeof exe)) {
    return 0;
  }
  // The cut of SetPath: the executable and the folder holding it go.
  char* last = strrchr(exe, '/');
  if (last == nullptr || last == exe) return 0;
  *last = '\0';
  char* folder = strrchr(exe, '/');
  if (folder == nullptr) return 0;
  folder[1] = '\0';
  char resources[sizeof g_ResourcesFolder];
  if (!FormatWhole(resources, sizeof resources, "%sResources", exe)) return 0;
  if (chdir(resources) != 0) return 0;
  memcpy(g_ResourcesFolder, resources, sizeof resources);
  // A longer folder is still used, by the files opened in it; g_AppPath
  // then stays empty rather than naming another folder.
  FormatWhole(g_AppPath, sizeof g_AppPath, "%s", g_ResourcesFolder);
  return 1;
}

int ResourcesFile(const char* name, char* out, size_t size) {
  if (g_ResourcesFolder[0] != '/') {
    if (size > 0) out[0] = '\0';
    return 0;
  }
  return FormatWhole(out, size, "%s/%s", g_ResourcesFolder, name);
}

const char* GetHomePath(void) {
  s_sTempPath[0] = '\0';
  if (!PlatformHomeFolder(s_sTempPath, sizeof s_sTempPath)) return nullptr;
  return s_sTempPath;
}

static const char* HomeSubfolder(const char* sub) {
  if (GetHomePath() == nullptr) return nullptr;
  size_t used = strlen(s_sTempPath);
  if (!FormatWhole(s_sTempPath + used, sizeof s_sTempPath - used, "%s", sub)) return nullptr;
  return s_sTempPath;
}

const char* GetAppDataPath(void) { return HomeSubfolder("/Library/Application Support"); }

const char* GetMyDocumentsPath(void) { return HomeSubfolder("/Documents"); }

int fsCreateDirectory(const char* path) {
  if (mkdir(path, 0777) == 0 || errno == EEXIST) return 1;
  return 0;
}

int fsCreatePath(const char* path) {
  char prefix[1024];
  size_t n = strlen(path);
  if (n >= sizeof prefix) return 0;
  size_t i = 0;
  if (path[0] == '/') {
    prefix[0] = '/';
    i = 1;
  }
  while (i < n) {
    while (i < n && path[i] != '/') {
      prefix[i] = path[i];
      ++i;
    }
    prefix[i] = '\0';
    if (!fsCreateDirectory(prefix)) return 0;
    if (i < n) {
      prefix[i] = '/';  // the separator joins the next component
      ++i;
    }
  }
  return 1;
}

int fsIsDirectoryWriteable(const char* folder) {
  if (!fsCreatePath(folder)) return 0;
  // The log goes where the probe went: a folder someone else can write, or
  // a link to one, would let them choose what the launcher writes to. Our
  // own folder made open to all (umask 000) is closed first.
  PlatformMakeFolderPrivate(folder);
  if (!PlatformIsOwnFolder(folder, 0)) return 0;
  char probe[1024];
  if (!FormatWhole(probe, sizeof probe, "%s%c__BRF_WRITE_TEST__.txt", folder, '/')) return 0;
  int fd = PlatformOpenOwnFile(probe, O_WRONLY | O_CREAT);
  if (fd < 0) return 0;
  close(fd);
  remove(probe);
  return 1;
}

// The user folder as it was checked, held open for the whole process: the
// launcher's own files there (log, write probe, crash reports, game lock) are
// opened through it, so a folder renamed or swapped in after the check is
// never written. s_userFolderFor is the g_UserPath it was opened for.
static int s_userFolder = -1;
static char s_userFolderFor[sizeof g_UserPath];

static void HoldUserFolder(int fd) {
  if (s_userFolder >= 0) close(s_userFolder);
  s_userFolder = fd;
  snprintf(s_userFolderFor, sizeof s_userFolderFor, "%s", fd >= 0 ? g_UserPath : "");
}

// 1 when a file can be made in the open folder `fd`.
static int CanWriteIn(int fd) {
  static const char kProbe[] = "__BRF_WRITE_TEST__.txt";
  int probe = PlatformOpenOwnFileAt(fd, kProbe, O_WRONLY | O_CREAT);
  if (probe < 0) return 0;
  close(probe);
  unlinkat(fd, kProbe, 0);
  return 1;
}

// Composes the user folder `below` the home folder into g_UserPath, leaving
// room for the final '/', and holds it; g_UserPath stays empty when it does
// not fit or cannot be made or written. Every folder on the way is the
// player's own and private (made 0700), so no other user can rename one
// while the game runs.
static void TryUserFolder(const char* below) {
  char home[1024];
  if (GetHomePath() == nullptr || !FormatWhole(home, sizeof home, "%s", s_sTempPath)) return;
  char rest[512];
  if (!FormatWhole(rest, sizeof rest, "%s%cBrambleford%c%s", below, '/', '/', g_AppNameLong) ||
      !FormatWhole(g_UserPath, sizeof g_UserPath - 1, "%s%c%s", home, '/', rest)) {
    g_UserPath[0] = '\0';
    return;
  }
  int fd = PlatformOpenOwnFolders(home, rest, 1);
  if (fd < 0 || !CanWriteIn(fd)) {
    if (fd >= 0) close(fd);
    g_UserPath[0] = '\0';
    return;
  }
  size_t n = strlen(g_UserPath);
  g_UserPath[n] = '/';
  g_UserPath[n + 1] = '\0';
  HoldUserFolder(fd);
}

void GetUserPath(void) {
  if (g_UserPath[0] != '\0') return;
  TryUserFolder("Library/Application Support");
  if (g_UserPath[0] == '\0') TryUserFolder("Documents");
  if (g_UserPath[0] == '\0') {
    Alertf("FAILED to find a writeable folder for game data!");
    exit(0);
  }
}

int UserFolderDescriptor(void) {
  if (g_UserPath[0] == '\0') return -1;
  if (s_userFolder >= 0 && strcmp(s_userFolderFor, g_UserPath) == 0) return s_userFolder;
  // g_UserPath was set by other means than GetUserPath (an engine or a
  // test): the folder it names now is checked and held in turn.
  HoldUserFolder(PlatformOpenOwnFolders(g_UserPath, "", 0));
  return s_userFolder;
}
