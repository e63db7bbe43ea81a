/* The porting kit: a save folder of the game's own.
 *
 * The user data folder holds the launcher's files (its log, the game's
 * output, the game lock, crash reports); a game that takes every file of its
 * save folder for a save must not be given that. Its save folder is
 * "saves/" inside it, made on first use, the player's own and private.
 *
 * A game that finds its folders by itself is pointed there without a change
 * to its sources, as orvan_add_engine(... MAIN ...) asks:
 *
 *   SAVE_PATH <folder>      a folder of the game's own (a compile-time
 *                           constant such as -DSCORE_DIR=/var/games/mygame),
 *                           any number of them: a file the game names under
 *                           one is the same name in the save folder;
 *   SAVE_HOME               the game's home ($HOME, and the password
 *                           database's entry of the player) is the save
 *                           folder: ~/.mygamerc lands there.
 *
 * A file the game reads that is not in the save folder yet is read where it
 * was before (a save of a run before the port, or of another build): the
 * next save writes it into the save folder. Only the module's own calls of
 * the C library are pointed (the linker's wrapping, as for exit); libraries,
 * C++ streams among them, open what they are given.
 *
 * A save folder that cannot be had safely (a link planted there, a folder
 * of another user's, one that cannot be written) is not used, and the game
 * keeps its own paths; the log says why. */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "orvan_launcher.h"
#include "orvan_port.h"
#include "port/port_internal.h"

/* What orvan_add_engine wrote into the module (orvan_port_defaults.c for a
 * module that says nothing): the game's folders, "" ending the list, and
 * whether its home is the save folder. */
extern const char* const orvan_port_config_save_paths[];
extern const int orvan_port_config_save_home;

FILE* __real_fopen(const char* path, const char* mode);
FILE* __real_fopen64(const char* path, const char* mode);
FILE* __real_freopen(const char* path, const char* mode, FILE* stream);
int __real_open(const char* path, int flags, ...);
int __real_open64(const char* path, int flags, ...);
int __real_creat(const char* path, mode_t mode);
DIR* __real_opendir(const char* path);
int __real_mkdir(const char* path, mode_t mode);
int __real_rmdir(const char* path);
int __real_stat(const char* path, struct stat* st);
int __real_lstat(const char* path, struct stat* st);
int __real_access(const char* path, int mode);
int __real_unlink(const char* path);
int __real_remove(const char* path);
int __real_rename(const char* from, const char* to);
char* __real_getenv(const char* name);
struct passwd* __real_getpwuid(uid_t uid);
int __real_getpwuid_r(uid_t uid, struct passwd* pw, char* buffer, size_t size, struct passwd** result);

enum { kPath = 4096 };

static pthread_once_t s_once = PTHREAD_ONCE_INIT;
static char s_folder[kPath];  /* ends in '/'; "" when there is none */
static char s_home[kPath];    /* the save folder without its '/' (SAVE_HOME) */
static char s_realHome[kPath]; /* the player's real home, for reads of old files */

/* 1 when `path` is a folder of this user's, not a link, that only this
 * user may write and this user can write. */
static int UsableFolder(const char* path, const char** why) {
  struct stat st;
  if (__real_lstat(path, &st) != 0) {
    *why = "it cannot be made";
    return 0;
  }
  if (S_ISLNK(st.st_mode)) {
    *why = "it is a symbolic link";
    return 0;
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
    *why = "it is not a folder of the player's";
    return 0;
  }
  if ((st.st_mode & 022) != 0 && chmod(path, st.st_mode & 0700) != 0) {
    *why = "others may write it";
    return 0;
  }
  if (__real_access(path, W_OK | X_OK) != 0) {
    *why = "it cannot be written";
    return 0;
  }
  return 1;
}

static void FindFolder(void) {
  char folder[kPath];
  int made = snprintf(folder, sizeof folder, "%ssaves", g_UserPath);
  if (g_UserPath[0] != '/' || made <= 0 || made >= (int)sizeof folder - 1) return;
  if (__real_mkdir(folder, 0700) != 0 && errno != EEXIST) {
    OrvanLogf("[port] No save folder: %s cannot be made (%s)\n", folder, strerror(errno));
    return;
  }
  const char* why = "";
  if (!UsableFolder(folder, &why)) {
    OrvanLogf("[port] No save folder: %s is not used, %s; the game keeps its own folders\n", folder, why);
    return;
  }
  /* Both fit: the folder's name is shorter than kPath - 1 (above). */
  size_t n = strlen(folder);
  memcpy(s_home, folder, n + 1);
  memcpy(s_folder, folder, n);
  s_folder[n] = '/';
  s_folder[n + 1] = '\0';
  /* The real home, for files a run before the port left there. */
  const char* home = __real_getenv("HOME");
  if (home != NULL && home[0] == '/') {
    snprintf(s_realHome, sizeof s_realHome, "%s", home);
  } else {
    struct passwd* pw = __real_getpwuid(getuid());
    if (pw != NULL && pw->pw_dir != NULL) snprintf(s_realHome, sizeof s_realHome, "%s", pw->pw_dir);
  }
}

const char* orvan_port_save_folder(void) {
  if (g_UserPath[0] == '\0') return NULL;  /* before the launcher named it */
  pthread_once(&s_once, FindFolder);
  return s_folder[0] != '\0' ? s_folder : NULL;
}

/* `rest` when `path` is `folder` or lies under it ("" or "/..."), else
 * null. */
static const char* Under(const char* path, const char* folder) {
  size_t n = strlen(folder);
  while (n > 1 && folder[n - 1] == '/') --n;
  if (n == 0 || strncmp(path, folder, n) != 0) return NULL;
  if (path[n] != '\0' && path[n] != '/') return NULL;
  return path + n;
}

/* Where the game's `path` is: in the save folder (`out`), and for a read,
 * where it was before when it is not there yet. Returns the path to use:
 * `path` itself when it is none of the game's folders. */
static const char* Point(const char* path, int reading, char* out, size_t size) {
  if (path == NULL || path[0] != '/') return path;
  const char* paths = orvan_port_config_save_paths[0];
  if ((paths == NULL || paths[0] == '\0') && !orvan_port_config_save_home) return path;
  if (orvan_port_save_folder() == NULL) return path;
  for (int i = 0; orvan_port_config_save_paths[i] != NULL && orvan_port_config_save_paths[i][0] != '\0'; ++i) {
    const char* rest = Under(path, orvan_port_config_save_paths[i]);
    if (rest == NULL) continue;
    int n = snprintf(out, size, "%s%s", s_home, rest);
    if (n <= 0 || (size_t)n >= size) return path;
    struct stat st;
    if (reading && __real_lstat(out, &st) != 0 && errno == ENOENT && __real_lstat(path, &st) == 0) return path;
    return out;
  }
  if (orvan_port_config_save_home && s_realHome[0] != '\0') {
    /* The game was given the save folder as its home: a file a run before
     * left in the real home is read from there until it is saved again. */
    const char* rest = Under(path, s_home);
    struct stat st;
    if (rest != NULL && reading && __real_lstat(path, &st) != 0 && errno == ENOENT) {
      int n = snprintf(out, size, "%s%s", s_realHome, rest);
      if (n > 0 && (size_t)n < size && __real_lstat(out, &st) == 0) return out;
    }
  }
  return path;
}

static int Reads(const char* mode) { return mode != NULL && mode[0] == 'r' && strchr(mode, '+') == NULL; }
static int ReadsFlags(int flags) { return (flags & O_ACCMODE) == O_RDONLY && (flags & O_CREAT) == 0; }
/* Whether open's flags create a file, and so come with a mode. */
static int Creates(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

KIT_LOCAL FILE* __wrap_fopen(const char* path, const char* mode) {
  char buffer[kPath];
  return __real_fopen(Point(path, Reads(mode), buffer, sizeof buffer), mode);
}
KIT_LOCAL FILE* __wrap_fopen64(const char* path, const char* mode) {
  char buffer[kPath];
  return __real_fopen64(Point(path, Reads(mode), buffer, sizeof buffer), mode);
}
KIT_LOCAL FILE* __wrap_freopen(const char* path, const char* mode, FILE* stream) {
  char buffer[kPath];
  return __real_freopen(Point(path, Reads(mode), buffer, sizeof buffer), mode, stream);
}
KIT_LOCAL int __wrap_open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = Creates(flags) ? (mode_t)va_arg(args, int) : 0;
  va_end(args);
  char buffer[kPath];
  return __real_open(Point(path, ReadsFlags(flags), buffer, sizeof buffer), flags, mode);
}
KIT_LOCAL int __wrap_open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = Creates(flags) ? (mode_t)va_arg(args, int) : 0;
  va_end(args);
  char buffer[kPath];
  return __real_open64(Point(path, ReadsFlags(flags), buffer, sizeof buffer), flags, mode);
}
KIT_LOCAL int __wrap_creat(const char* path, mode_t mode) {
  char buffer[kPath];
  return __real_creat(Point(path, 0, buffer, sizeof buffer), mode);
}
KIT_LOCAL DIR* __wrap_opendir(const char* path) {
  char buffer[kPath];
  return __real_opendir(Point(path, 0, buffer, sizeof buffer));
}
KIT_LOCAL int __wrap_mkdir(const char* path, mode_t mode) {
  char buffer[kPath];
  return __real_mkdir(Point(path, 0, buffer, sizeof buffer), mode);
}
KIT_LOCAL int __wrap_rmdir(const char* path) {
  char buffer[kPath];
  return __real_rmdir(Point(path, 0, buffer, sizeof buffer));
}
KIT_LOCAL int __wrap_stat(const char* path, struct stat* st) {
  char buffer[kPath];
  return __real_stat(Point(path, 1, buffer, sizeof buffer), st);
}
KIT_LOCAL int __wrap_lstat(const char* path, struct stat* st) {
  char buffer[kPath];
  return __real_lstat(Point(path, 1, buffer, sizeof buffer), st);
}
KIT_LOCAL int __wrap_access(const char* path, int mode) {
  char buffer[kPath];
  return __real_access(Point(path, (mode & W_OK) == 0, buffer, sizeof buffer), mode);
}
KIT_LOCAL int __wrap_unlink(const char* path) {
  char buffer[kPath];
  return __real_unlink(Point(path, 0, buffer, sizeof buffer));
}
KIT_LOCAL int __wrap_remove(const char* path) {
  char buffer[kPath];
  return __real_remove(Point(path, 0, buffer, sizeof buffer));
}
KIT_LOCAL int __wrap_rename(const char* from, const char* to) {
  char a[kPath];
  char b[kPath];
  return __real_rename(Point(from, 0, a, sizeof a), Point(to, 0, b, sizeof b));
}

/* ------------------------------------------------------------------------
 * The game's home. */

KIT_LOCAL char* __wrap_getenv(const char* name) {
  if (orvan_port_config_save_home && name != NULL && strcmp(name, "HOME") == 0 &&
      orvan_port_save_folder() != NULL) {
    return s_home;
  }
  return __real_getenv(name);
}

/* The player's entry with the save folder as its home; another user's
 * entry as it is. */
static struct passwd s_entry;

KIT_LOCAL struct passwd* __wrap_getpwuid(uid_t uid) {
  /* The folder first: finding it reads the database too, into the same
   * static entry. */
  int pointed = orvan_port_config_save_home && uid == getuid() && orvan_port_save_folder() != NULL;
  struct passwd* pw = __real_getpwuid(uid);
  if (pw == NULL || !pointed) return pw;
  s_entry = *pw;
  s_entry.pw_dir = s_home;
  return &s_entry;
}

KIT_LOCAL int __wrap_getpwuid_r(uid_t uid, struct passwd* pw, char* buffer, size_t size, struct passwd** result) {
  int rc = __real_getpwuid_r(uid, pw, buffer, size, result);
  if (rc != 0 || *result == NULL || !orvan_port_config_save_home || uid != getuid() ||
      orvan_port_save_folder() == NULL) {
    return rc;
  }
  /* The home's text goes into the caller's buffer, after what the entry
   * used there already. */
  size_t used = 0;
  const char* fields[] = {pw->pw_name, pw->pw_passwd, pw->pw_gecos, pw->pw_dir, pw->pw_shell};
  for (int i = 0; i < 5; ++i) {
    if (fields[i] == NULL || fields[i] < buffer || fields[i] >= buffer + size) continue;
    size_t end = (size_t)(fields[i] - buffer) + strlen(fields[i]) + 1;
    if (end > used) used = end;
  }
  size_t need = strlen(s_home) + 1;
  if (used + need > size) {
    *result = NULL;  // as getpwuid_r itself leaves it on an error
    return ERANGE;
  }
  memcpy(buffer + used, s_home, need);
  pw->pw_dir = buffer + used;
  return 0;
}
