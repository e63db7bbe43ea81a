// Which sandbox the launcher runs in, told apart by what each one puts in
// place for the programs inside it:
//  - Flatpak writes /.flatpak-info (its [Application] name is the app ID)
//    and sets FLATPAK_ID. The variable alone is not enough: a program
//    started on the host from inside a Flatpak may carry it along.
//  - The Steam runtime's container (pressure-vessel) writes
//    "pressure-vessel" into /run/host/container-manager and sets
//    PRESSURE_VESSEL_* variables.
//  - Snap sets SNAP and SNAP_NAME (SNAP_INSTANCE_NAME for parallel installs).
//  - An AppImage sets APPIMAGE and APPDIR; it is no sandbox, only a bundle
//    mounted at a new path each launch.
// Everything is read afresh on each call: a few small reads, and no state
// that tests or a caller would have to reset.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"

extern char** environ;

namespace {

int Path(const char* root, const char* file, char* out, int size) {
  int n = snprintf(out, (size_t)size, "%s%s", root, file);
  return n > 0 && n < size;
}

// Reads a small regular file whole. -1 when it is not there, 0 when it is
// there but cannot be read (or is no regular file, or too long), 1 read.
int ReadSmall(const char* path, char* out, int size) {
  out[0] = '\0';
  struct stat st;
  if (lstat(path, &st) != 0) return -1;
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return 0;
  int ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ssize_t n = ok ? read(fd, out, (size_t)size - 1) : -1;
  close(fd);
  if (n < 0 || n >= size - 1) {
    out[0] = '\0';
    return 0;
  }
  out[n] = '\0';
  return 1;
}

// An application ID as a folder name: letters, digits, '.', '_' and '-',
// not starting with '.', so that it can name nothing but one folder.
int IsAppId(const char* id) {
  size_t n = id != nullptr ? strlen(id) : 0;
  if (n == 0 || n > 255 || id[0] == '.' || id[0] == '-') return 0;
  return strspn(id, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-") == n;
}

// The value of `key` in `[section]` of an ini-style text, when it is an
// application ID.
int IniValue(const char* text, const char* section, const char* key, char* out, int size) {
  int inSection = 0;
  size_t keyLength = strlen(key);
  for (const char* line = text; *line != '\0';) {
    const char* end = strchr(line, '\n');
    size_t length = end != nullptr ? (size_t)(end - line) : strlen(line);
    if (line[0] == '[') {
      inSection = length == strlen(section) + 2 && strncmp(line + 1, section, strlen(section)) == 0;
    } else if (inSection && length > keyLength && strncmp(line, key, keyLength) == 0 &&
               line[keyLength] == '=') {
      int n = snprintf(out, (size_t)size, "%.*s", (int)(length - keyLength - 1), line + keyLength + 1);
      if (n > 0 && n < size && IsAppId(out)) return 1;
      out[0] = '\0';
      return 0;
    }
    if (end == nullptr) break;
    line = end + 1;
  }
  return 0;
}

int HasVariableStartingWith(const char* prefix) {
  size_t n = strlen(prefix);
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (strncmp(*e, prefix, n) == 0) return 1;
  }
  return 0;
}

void Copy(char* out, int size, const char* text) { snprintf(out, (size_t)size, "%s", text); }

}  // namespace

int PlatformSandboxFind(const char* root, PlatformSandbox* out) {
  memset(out, 0, sizeof *out);
  if (root == nullptr) root = "";
  char path[4096];
  char text[4096];

  // Flatpak: the file says so; the ID it names is Flatpak's own word, the
  // variable only stands in when the file cannot be read.
  if (Path(root, "/.flatpak-info", path, sizeof path)) {
    int info = ReadSmall(path, text, sizeof text);
    if (info >= 0) {
      out->kind = kSandboxFlatpak;
      const char* variable = getenv("FLATPAK_ID");
      if (info == 1 && IniValue(text, "Application", "name", out->appId, sizeof out->appId)) {
        if (variable != nullptr && strcmp(variable, out->appId) != 0) {
          Copy(out->note, sizeof out->note, "FLATPAK_ID differs from /.flatpak-info, which is followed");
        }
      } else if (IsAppId(variable)) {
        Copy(out->appId, sizeof out->appId, variable);
        Copy(out->note, sizeof out->note, "/.flatpak-info cannot be read, FLATPAK_ID is followed");
      } else {
        Copy(out->note, sizeof out->note, "no application ID in /.flatpak-info or FLATPAK_ID");
      }
      return 1;
    }
  }

  int pressureVessel = HasVariableStartingWith("PRESSURE_VESSEL_");
  if (!pressureVessel && Path(root, "/run/host/container-manager", path, sizeof path) &&
      ReadSmall(path, text, sizeof text) == 1) {
    pressureVessel = strncmp(text, "pressure-vessel", 15) == 0 && (text[15] == '\n' || text[15] == '\0');
  }
  if (pressureVessel) {
    out->kind = kSandboxSteamRuntime;
    return 1;
  }

  const char* snap = getenv("SNAP_INSTANCE_NAME");
  if (snap == nullptr || snap[0] == '\0') snap = getenv("SNAP_NAME");
  if (getenv("SNAP") != nullptr && IsAppId(snap)) {
    out->kind = kSandboxSnap;
    Copy(out->appId, sizeof out->appId, snap);
    return 1;
  }

  const char* appImage = getenv("APPIMAGE");
  if (appImage != nullptr && appImage[0] == '/' && getenv("APPDIR") != nullptr) {
    out->kind = kSandboxAppImage;
    return 1;
  }
  out->kind = kSandboxNone;
  return 1;
}

const char* PlatformSandboxName(int kind) {
  switch (kind) {
    case kSandboxFlatpak:
      return "Flatpak";
    case kSandboxSteamRuntime:
      return "Steam runtime container";
    case kSandboxSnap:
      return "Snap";
    case kSandboxAppImage:
      return "AppImage";
    default:
      return "none";
  }
}

int PlatformSandboxKeeps(const PlatformSandbox* box, const char* folder) {
  // Flatpak's root is a file system of the sandbox's own, made afresh at each
  // start: a home folder that Flatpak was not asked to keep (--persist, or
  // access to the real home) is an empty folder on it.
  if (box == nullptr || box->kind != kSandboxFlatpak || folder == nullptr || folder[0] != '/') return 1;
  char path[4096];
  int n = snprintf(path, sizeof path, "%s", folder);
  if (n <= 0 || n >= (int)sizeof path) return 1;
  // The folder may not be made yet: the nearest one above it that is there.
  struct stat st, root;
  while (stat(path, &st) != 0) {
    char* last = strrchr(path, '/');
    if (last == nullptr) return 1;
    if (last == path) last[1] = '\0';
    else *last = '\0';
  }
  if (stat("/", &root) != 0) return 1;
  return st.st_dev != root.st_dev;
}
