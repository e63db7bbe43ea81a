// The "-Uninstall" flow: asks the user, removes what the installer's list
// "uninstall.log" names, and offers the exit poll on the vendor's site.
//
// The list format is the installers' and cannot change: records
// "Keyword:fields" one after another, read with the rules of the scan
// formats "%32[^:]:" (keyword), "%512[^\n]\n" (rest of a line) and
// "%512[^:]:" (a Pattern's folder). The reader below is those rules written
// out with getc, so that it can also tell when a value was cut or held a zero
// byte: such a value names something other than what the list holds, and
// the record then removes nothing (see ReadField).
#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <glob.h>
#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "launcher/internal.h"
#include "launcher/launcher.h"
#include "platform/desktopdb.h"
#include "platform/platform.h"

#ifndef ORVAN_VENDOR_SITE
#error "ORVAN_VENDOR_SITE (scheme and host of the vendor's web site) must be set by the build"
#endif

namespace {

const char kListName[] = "uninstall.log";
const int kKeywordChars = 32;
const int kValueChars = 512;

enum FieldResult {
  kFieldNone = 0,  // nothing to read: the stop character or the end came first
  kFieldValue,     // a whole value
  kFieldUnsafe,    // a whole value holding a zero byte
  kFieldCut,       // a value cut at the limit while its line went on
};

// Reads 1 to `max` characters other than `stop` into `out` (max + 1 bytes).
// The character that ends the field stays unread. A field that reaches `max`
// characters while the line goes on is cut; the remainder stays unread.
FieldResult ReadField(FILE* f, int stop, char* out, int max) {
  int n = 0;
  int zero = 0;
  int c = EOF;
  while (n < max && (c = getc(f)) != EOF && c != stop) {
    if (c == '\0') zero = 1;
    out[n++] = (char)c;
  }
  out[n] = '\0';
  if (n < max) {
    if (c != EOF) ungetc(c, f);
  } else {
    c = getc(f);
    if (c != EOF) ungetc(c, f);
  }
  if (n == 0) return kFieldNone;
  if (n == max && c != EOF && c != stop) return kFieldCut;
  return zero ? kFieldUnsafe : kFieldValue;
}

// The white space that ends a rest-of-line field: the line feed, then empty
// lines and the indentation of the next one.
void SkipWhiteSpace(FILE* f) {
  int c;
  while ((c = getc(f)) != EOF && isspace(c)) {
  }
  if (c != EOF) ungetc(c, f);
}

// What is left of a line whose value was cut. Read as records it would be
// text the installer never meant as one (the tail of a long path that
// happens to read "File:..."), so it is passed over whole.
void SkipRestOfLine(FILE* f) {
  int c;
  while ((c = getc(f)) != EOF && c != '\n') {
  }
  SkipWhiteSpace(f);
}

// A value ended by a line feed: the path of File and Folder, the pattern of
// Pattern. Only a missing value leaves the line feed in place.
FieldResult ReadRestOfLine(FILE* f, char* out) {
  FieldResult r = ReadField(f, '\n', out, kValueChars);
  if (r == kFieldCut) {
    SkipRestOfLine(f);
  } else if (r != kFieldNone) {
    SkipWhiteSpace(f);
  }
  return r;
}

// A value ended by ':' (the keyword, a Pattern's folder); the ':' is taken
// when it follows.
FieldResult ReadUpToColon(FILE* f, char* out, int max) {
  FieldResult r = ReadField(f, ':', out, max);
  if (r == kFieldNone || r == kFieldCut) return r;
  int c = getc(f);
  if (c != ':' && c != EOF) ungetc(c, f);
  return r;
}

// What the last SelfDestruct could not remove, for the player: a count and
// as many of the names as fit, one a line.
int s_failures;
char s_failedNames[1024];

void NoteFailure(const char* name) {
  ++s_failures;
  size_t used = strlen(s_failedNames);
  if (used + strlen(name) + 2 > sizeof s_failedNames) return;
  snprintf(s_failedNames + used, sizeof s_failedNames - used, "%s\n", name);
}

// A ".." part would climb out of the folder the installer named.
int HasDotDot(const char* path) {
  for (const char* p = path; (p = strstr(p, "..")) != nullptr; p += 2) {
    if ((p == path || p[-1] == '/') && (p[2] == '\0' || p[2] == '/')) return 1;
  }
  return 0;
}

// 1 when a folder on the way to `path`, from its byte `from` on, is a
// symbolic link: whoever could write the folder above it (a world-writable
// saves folder, say) could point it anywhere.
int ReachedThroughLink(const char* path, size_t from) {
  char prefix[PATH_MAX];
  size_t n = strlen(path);
  if (n >= sizeof prefix) return 1;
  for (size_t i = from + 1; i < n; ++i) {
    if (path[i] != '/') continue;
    memcpy(prefix, path, i);
    prefix[i] = '\0';
    struct stat st;
    if (lstat(prefix, &st) == 0 && S_ISLNK(st.st_mode)) return 1;
  }
  return 0;
}

// The owner's private group: named as the owner, with no other members.
// Systems with umask 002 give it every folder a player makes, group-writable.
int PrivateGroup(uid_t owner, gid_t gid) {
  struct passwd* user = getpwuid(owner);
  if (user == nullptr) return 0;
  char name[256];
  if (!FormatWhole(name, sizeof name, "%s", user->pw_name)) return 0;
  struct group* group = getgrgid(gid);
  return group != nullptr && strcmp(group->gr_name, name) == 0 && group->gr_mem[0] == nullptr;
}

// 1 when only root and the user running us can change what `st` is: its
// owner is one of them and, for a folder, nobody else can write to it (a
// sticky folder such as /tmp aside: there others can add names, not take
// ours). A group may write when only root or the owner is in it: the group
// root, or the owner's private group.
int OwnedByUs(const struct stat& st) {
  if (st.st_uid != 0 && st.st_uid != geteuid()) return 0;
  if (S_ISLNK(st.st_mode) || (st.st_mode & S_ISVTX) != 0) return 1;
  if ((st.st_mode & S_IWOTH) != 0) return 0;
  return (st.st_mode & S_IWGRP) == 0 || st.st_gid == 0 || PrivateGroup(st.st_uid, st.st_gid);
}

// 1 when every folder and link from / down to `path` (each part of it that
// exists) can be changed only by root and us, following the links to where
// they lead. Whoever could change one could swap what the list names for a
// link to anything, which root would then remove.
int TrustedPath(const char* path) {
  char walk[PATH_MAX];
  if (path[0] != '/' || !FormatWhole(walk, sizeof walk, "%s", path)) return 0;
  struct stat st;
  if (lstat("/", &st) != 0 || !OwnedByUs(st)) return 0;
  for (int hops = 0; hops <= 40; ++hops) {
    size_t end = 1;
    size_t n = strlen(walk);
    for (;;) {
      while (end < n && walk[end] == '/') ++end;
      if (end >= n) return 1;
      while (end < n && walk[end] != '/') ++end;
      char saved = walk[end];
      walk[end] = '\0';
      int there = lstat(walk, &st) == 0;
      if (!there) return errno == ENOENT;  // made later, or already gone
      if (!OwnedByUs(st)) return 0;
      if (S_ISLNK(st.st_mode)) {
        // Go on from where the link leads, with the rest of the path.
        char to[PATH_MAX];
        ssize_t len = readlink(walk, to, sizeof to - 1);
        if (len <= 0) return 0;
        to[len] = '\0';
        walk[end] = saved;
        char next[PATH_MAX];
        int fits;
        if (to[0] == '/') {
          fits = FormatWhole(next, sizeof next, "%s%s", to, walk + end);
        } else {
          // The folder holding the link, then where it leads, then the rest.
          char holder[PATH_MAX];
          memcpy(holder, walk, end);
          holder[end] = '\0';
          char* cut = strrchr(holder, '/');
          if (cut != nullptr) *cut = '\0';
          fits = FormatWhole(next, sizeof next, "%s/%s%s", holder, to, walk + end);
        }
        if (!fits) return 0;
        memcpy(walk, next, sizeof walk);
        break;
      }
      walk[end] = saved;
    }
  }
  return 0;  // more links than any real path needs
}

// The folder holding `path` is trusted (see TrustedPath).
int TrustedFolderOf(const char* path) {
  char folder[PATH_MAX];
  if (!FormatWhole(folder, sizeof folder, "%s", path)) return 0;
  char* last = strrchr(folder, '/');
  if (last == nullptr) return 1;  // in the bundle, checked as a whole
  if (last == folder) last[1] = '\0';
  else *last = '\0';
  return TrustedPath(folder);
}

// A path the list names that must not be acted on: it climbs out with "..",
// a folder on its way, from byte `checkFrom` on, is a link, or an absolute
// path leads through a folder that someone other than root and us can change.
int UnsafeListedPath(const char* path, size_t checkFrom) {
  return HasDotDot(path) || ReachedThroughLink(path, checkFrom) ||
         (path[0] == '/' && !TrustedFolderOf(path));
}

// The desktop databases that listed files of the game fed: "<share>/mime"
// for a type definition in mime/packages, "<share>/applications" for a
// desktop entry. Brought up to date once the files are gone.
const int kMaxDatabases = 4;
char s_mimeFolders[kMaxDatabases][kValueChars + 1];
char s_applicationFolders[kMaxDatabases][kValueChars + 1];
char s_databaseNotes[4096];

void NoteFolder(char (*folders)[kValueChars + 1], const char* folder, size_t length) {
  for (int i = 0; i < kMaxDatabases; ++i) {
    if (folders[i][0] == '\0') {
      snprintf(folders[i], sizeof folders[i], "%.*s", (int)length, folder);
      return;
    }
    if (strlen(folders[i]) == length && strncmp(folders[i], folder, length) == 0) return;
  }
}

// Notes the database that the absolute `path` fed, if any.
void NoteDatabaseOf(const char* path) {
  if (path[0] != '/') return;
  const char* last = strrchr(path, '/');
  const char* packages = strstr(path, "/mime/packages/");
  size_t n = strlen(path);
  if (packages != nullptr && packages + 14 == last && n > 4 && strcmp(path + n - 4, ".xml") == 0) {
    NoteFolder(s_mimeFolders, path, (size_t)(packages + 5 - path));
  }
  const char* apps = strstr(path, "/applications/");
  if (apps != nullptr && apps + 13 == last && n > 8 && strcmp(path + n - 8, ".desktop") == 0) {
    NoteFolder(s_applicationFolders, path, (size_t)(apps + 13 - path));
  }
}

void NoteDatabase(const char* what, const char* folder, const char* why) {
  // A note that does not fit is cut: it only tells, nothing acts on it.
  size_t used = strlen(s_databaseNotes);
  int n = snprintf(s_databaseNotes + used, sizeof s_databaseNotes - used, "The %s in %s was not updated: %s\n",
                   what, folder, why);
  if (n < 0) s_databaseNotes[used] = '\0';
}

void UpdateDatabases(void) {
  char why[256];
  for (int i = 0; i < kMaxDatabases && s_mimeFolders[i][0] != '\0'; ++i) {
    if (!TrustedPath(s_mimeFolders[i])) {
      NoteDatabase("MIME database", s_mimeFolders[i], "other users can change the folder");
    } else if (!PlatformUpdateMimeDatabase(s_mimeFolders[i], why, sizeof why)) {
      NoteDatabase("MIME database", s_mimeFolders[i], why);
    }
  }
  for (int i = 0; i < kMaxDatabases && s_applicationFolders[i][0] != '\0'; ++i) {
    if (!TrustedPath(s_applicationFolders[i])) {
      NoteDatabase("desktop database", s_applicationFolders[i], "other users can change the folder");
    } else if (!PlatformUpdateDesktopDatabase(s_applicationFolders[i], why, sizeof why)) {
      NoteDatabase("desktop database", s_applicationFolders[i], why);
    }
  }
}

// Removes a file the list names. A file that is already gone is fine;
// anything else that stays is reported.
void RemoveListedFile(const char* path, size_t checkFrom) {
  NoteDatabaseOf(path);
  if (UnsafeListedPath(path, checkFrom)) {
    NoteFailure(path);
    return;
  }
  if (!fsRemoveFile(path) && errno != ENOENT) NoteFailure(path);
}

// Where the links checks of a record's path start: a relative path lies in
// the bundle, every folder of it is checked; an absolute one is taken as the
// installer wrote it, up to its last part.
size_t LinkCheckStart(const char* path) {
  if (path[0] != '/') return 0;
  return (size_t)(strrchr(path, '/') - path);
}

// The folder part of a pattern is a name, not a pattern: "Game [v2]" is
// that folder only.
int EscapeGlob(const char* in, char* out, size_t size) {
  size_t used = 0;
  for (const char* p = in; *p != '\0'; ++p) {
    int special = *p == '*' || *p == '?' || *p == '[' || *p == '\\';
    if (used + (special ? 2 : 1) >= size) return 0;
    if (special) out[used++] = '\\';
    out[used++] = *p;
  }
  out[used] = '\0';
  return 1;
}

int s_globFailed;

int OnGlobError(const char*, int error) {
  if (error != ENOENT && error != ENOTDIR) s_globFailed = 1;
  return 0;  // go on with what can be read
}

// RFC 3986 unreserved characters stay; every other byte becomes %XX. The
// application identifier comes from the engine and may hold anything,
// including '&', '#' and blanks that would change the address.
int PercentEncode(const char* in, char* out, size_t size) {
  static const char kHex[] = "0123456789ABCDEF";
  size_t used = 0;
  for (const unsigned char* p = (const unsigned char*)in; *p; ++p) {
    int plain = isalnum(*p) || *p == '-' || *p == '.' || *p == '_' || *p == '~';
    if (*p > 0x7F) plain = 0;  // isalnum may accept high bytes in some locales
    size_t need = plain ? 1 : 3;
    if (used + need >= size) {
      out[0] = '\0';
      return 0;
    }
    if (plain) {
      out[used++] = (char)*p;
    } else {
      out[used++] = '%';
      out[used++] = kHex[*p >> 4];
      out[used++] = kHex[*p & 0x0F];
    }
  }
  out[used] = '\0';
  return 1;
}

// A game that a Debian package installed carries "package-managed" in its
// resources folder, holding the package's name. Its files are the package
// manager's: removing them by hand would leave it naming files that are gone.
// Sets `name` to the package's name, or to "" when the file holds no plain
// package name. Returns 1 when the file is there.
int InstalledByPackage(char* name, size_t size) {
  // In the running executable's own bundle, as the list is: never the
  // working folder's.
  char path[sizeof g_ResourcesFolder + 32];
  if (!ResourcesFile("package-managed", path, sizeof path)) return 0;
  FILE* f = fopen(path, "re");
  if (f == nullptr) return 0;
  size_t n = 0;
  int c;
  int plain = 1;
  while ((c = getc(f)) != EOF && c != '\n') {
    if (c > 0x7F || !(islower(c) || isdigit(c) || c == '+' || c == '-' || c == '.') || n + 1 >= size) {
      plain = 0;
      break;
    }
    name[n++] = (char)c;
  }
  name[plain ? n : 0] = '\0';
  fclose(f);
  return 1;
}

// 1 when there is an uninstall list to work from: a file named so in the
// bundle, readable or not (one that cannot be read is reported as not
// removed). A bundle run where it was built, unpacked or copied by hand has
// none, and nothing tells what of it to remove.
int HasList(void) {
  char path[sizeof g_ResourcesFolder + 32];
  struct stat st;
  if (!ResourcesFile(kListName, path, sizeof path)) return 0;
  return lstat(path, &st) == 0 || errno != ENOENT;
}

// The bundle's own folder (".../Game.app"), where the player can find it:
// the resources folder less "/Contents/Resources".
void BundleFolder(char* out, size_t size) {
  static const char kTail[] = "/Contents/Resources";
  size_t n = strlen(g_ResourcesFolder);
  while (n > 1 && g_ResourcesFolder[n - 1] == '/') --n;
  if (n > sizeof kTail - 1 && strncmp(g_ResourcesFolder + n - (sizeof kTail - 1), kTail, sizeof kTail - 1) == 0) {
    n -= sizeof kTail - 1;
  }
  snprintf(out, size, "%.*s", (int)n, g_ResourcesFolder);
}

}  // namespace

int fsRemoveFile(const char* path) { return path != nullptr && unlink(path) == 0 ? 1 : 0; }

int fsRemoveDirectory(const char* path) { return path != nullptr && rmdir(path) == 0 ? 1 : 0; }

void DeleteExecutableBF(void) {}

// Removes the files and symbolic links that the folder and pattern match.
// glob's GLOB_MARK puts a '/' after every match that stat() finds to be a
// folder, and stat() follows links: a link to a folder comes back marked
// too. Such a match is looked at with lstat(): a link is removed as the link
// it is (the folder it points to and its files are untouched); a real folder
// is left alone. unlink() itself never removes a folder. A match below the
// folder part that is reached through a link is not removed but reported.
void DelPattern(const char* folder, const char* pattern) {
  char name[1100];
  snprintf(name, sizeof name, "%s%s%s", folder, folder[0] != '\0' ? "/" : "", pattern);
  // An absolute pattern or a ".." anywhere would reach outside the folder.
  if (pattern[0] == '/' || HasDotDot(folder) || HasDotDot(pattern)) {
    NoteFailure(name);
    return;
  }
  char literal[1024];
  char search[2048];
  // A search pattern that does not fit is skipped rather than cut: a cut
  // pattern such as "dir/*" for "dir/*.bak" would match other files.
  int fits = folder[0] != '\0' ? EscapeGlob(folder, literal, sizeof literal) &&
                                     FormatWhole(search, sizeof search, "%s/%s", literal, pattern)
                               : FormatWhole(search, sizeof search, "%s", pattern);
  if (!fits) {
    NoteFailure(name);
    return;
  }
  // Links are looked for below the folder part when it is absolute, in the
  // whole match when it lies in the bundle.
  size_t checkFrom = folder[0] == '/' ? strlen(folder) : 0;

  glob_t matches;
  memset(&matches, 0, sizeof matches);
  s_globFailed = 0;
  if (glob(search, GLOB_MARK, OnGlobError, &matches) == 0) {
    for (size_t i = 0; i < matches.gl_pathc; ++i) {
      char* path = matches.gl_pathv[i];
      size_t n = strlen(path);
      if (n == 0) continue;
      if (path[n - 1] != '/') {
        RemoveListedFile(path, checkFrom);
        continue;
      }
      path[n - 1] = '\0';
      struct stat st;
      if (n > 1 && lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) RemoveListedFile(path, checkFrom);
    }
  }
  globfree(&matches);
  if (s_globFailed) NoteFailure(name);
}

namespace {

// One pass over the list's records: files, patterns and Self first; the
// folders in a second pass, once the files in them and the databases the
// desktop tools wrote there are gone.
void ActOnRecords(FILE* f, int foldersPass, int* removeList) {
  char keyword[kKeywordChars + 1];
  char value[kValueChars + 1];
  char folder[kValueChars + 1];
  for (;;) {
    FieldResult k = ReadUpToColon(f, keyword, kKeywordChars);
    if (k == kFieldNone) break;
    if (k != kFieldValue) continue;  // "File\0x" is not "File"; nothing more is read

    if (strcasecmp(keyword, "File") == 0) {
      if (ReadRestOfLine(f, value) == kFieldValue && !foldersPass) RemoveListedFile(value, LinkCheckStart(value));
    } else if (strcasecmp(keyword, "Pattern") == 0) {
      FieldResult d = ReadUpToColon(f, folder, kValueChars);
      if (d == kFieldCut) {
        SkipRestOfLine(f);
        continue;
      }
      FieldResult p = ReadRestOfLine(f, value);
      if (d == kFieldValue && p == kFieldValue && !foldersPass) DelPattern(folder, value);
    } else if (strcasecmp(keyword, "Self") == 0) {
      *removeList = 1;
    } else if (strcasecmp(keyword, "Folder") == 0) {
      // A folder that still holds files (the player's own) stays by design.
      if (ReadRestOfLine(f, value) == kFieldValue && foldersPass) {
        if (UnsafeListedPath(value, LinkCheckStart(value))) {
          NoteFailure(value);
        } else if (!fsRemoveDirectory(value) && errno != ENOENT && errno != ENOTEMPTY &&
                   errno != EEXIST) {
          NoteFailure(value);
        }
      }
    }
  }
}

}  // namespace

void SelfDestruct(void) {
  s_failures = 0;
  s_failedNames[0] = '\0';
  s_databaseNotes[0] = '\0';
  memset(s_mimeFolders, 0, sizeof s_mimeFolders);
  memset(s_applicationFolders, 0, sizeof s_applicationFolders);
  char listPath[sizeof g_ResourcesFolder + 32];
  if (!ResourcesFile(kListName, listPath, sizeof listPath)) return;
  // A bundle in a folder that another user can change is not ours to act
  // from: its list, and the bundle itself, may be that user's.
  if (!TrustedPath(g_ResourcesFolder)) {
    char why[sizeof g_ResourcesFolder + 64];
    snprintf(why, sizeof why, "%s (another user can change a folder on its way)", g_ResourcesFolder);
    NoteFailure(why);
    return;
  }
  FILE* f = fopen(listPath, "re");
  if (f == nullptr) {
    if (errno != ENOENT) NoteFailure(kListName);  // there, but unreadable
    return;
  }

  int removeList = 0;
  ActOnRecords(f, 0, &removeList);
  UpdateDatabases();
  rewind(f);
  ActOnRecords(f, 1, &removeList);
  fclose(f);

  // The list is what a second attempt needs: it stays while anything it
  // names is left.
  if (removeList && s_failures == 0) {
    fsRemoveFile(listPath);
    DeleteExecutableBF();
  }
}

int UninstallFlow(void) {
  // A Flatpak's files are Flatpak's: inside the sandbox they cannot even be
  // written, and its uninstall list, if the build left one, names nothing
  // the player has.
  PlatformSandbox box;
  if (PlatformSandboxFind(nullptr, &box) && box.kind == kSandboxFlatpak) {
    Logf("[main] Uninstall: a Flatpak, nothing removed\n");
    if (box.appId[0] != '\0') {
      Alertf("%s was installed as a Flatpak.\n\nRemove it with your software centre, or with:\n"
             "flatpak uninstall %s",
             g_AppNameLong, box.appId);
    } else {
      Alertf("%s was installed as a Flatpak.\n\nRemove it with your software centre, or with "
             "flatpak uninstall.",
             g_AppNameLong);
    }
    return 0;
  }
  char package[64];
  if (InstalledByPackage(package, sizeof package)) {
    Logf("[main] Uninstall: installed by a package, nothing removed\n");
    if (package[0] != '\0') {
      Alertf("%s was installed as the package %s.\n\nRemove it with your software centre, or with:\n"
             "sudo apt remove %s",
             g_AppNameLong, package, package);
    } else {
      Alertf("%s was installed as a package.\n\nRemove it with your software centre or package manager.",
             g_AppNameLong);
    }
    return 0;
  }
  if (!HasList()) {
    char folder[sizeof g_ResourcesFolder];
    BundleFolder(folder, sizeof folder);
    Logf("[main] Uninstall: no uninstall list, nothing removed\n");
    Alertf("%s was not put in place by its installer (it has no uninstall list), so nothing was "
           "removed.\n\nIf you copied or unpacked it yourself, remove it by deleting its folder:\n%s",
           g_AppNameLong, folder);
    return 0;
  }
  if (!AskYesNof("%s Uninstall\n\nAre you sure you want to remove %s from your computer?",
                 g_AppNameLong, g_AppNameLong)) {
    return 0;
  }
  Logf("[main] Uninstalling\n");
  CloseLog();
  UnloadOrvan();
  SelfDestruct();
  // The game is gone either way; what the desktop still believes of it is
  // said where the player ran this.
  if (s_databaseNotes[0] != '\0') fprintf(stderr, "%s", s_databaseNotes);
  if (s_failures > 0) {
    // Not "removed": the player learns what is left, and the list stays for
    // another try.
    Alertf("%s could not be removed completely. %d item(s) are still there:\n%s",
           g_AppNameLong, s_failures, s_failedNames);
    return 0;
  }

  if (AskYesNof("%s has succesfully been removed from your computer.\n"
                "Would you like to take an exit poll to tell us why you're uninstalling?",
                g_AppNameLong)) {
    char from[sizeof g_AppID * 3];
    if (PercentEncode(g_AppID, from, sizeof from)) {
      LaunchWebBrowserf("%s/uninstallpoll.html?From=%s&Build=%i", ORVAN_VENDOR_SITE, from,
                        g_nBuild);
    }
  }
  return 0;
}
