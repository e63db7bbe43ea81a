// The game on the player's desktop: the entry its window belongs to, its
// icon, and the launch feedback that ends when its window is up.
//
// The window is the engine's: it makes it with SDL_SetVideoMode, at a moment
// the launcher does not choose. So the launcher's executable exports that
// function too (as it does the event functions, launcher/relay.cc): the
// engine's call reaches it first, it calls the library's, and once the first
// window is up it completes this launch's startup sequence.
#include "launcher/desktop.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "launcher/launcher.h"
#include "launcher/relay.h"
#include "launcher/scale.h"
#include "platform/activation.h"
#include "platform/desktop.h"

namespace {

const char kOptionsFile[] = "orvan-bundle.conf";
const char kIconFile[] = "orvan-icon.png";

int s_windowShown;       // the first window is up: this launch's feedback is done
int s_feedbackDone;      // this launch's startup sequence was completed (or had none)

// Ends the launch `id`'s feedback where the desktop keeps it: the X11
// message, and for a window that is not on Wayland (or none) also the
// Wayland compositor's own list, where a Wayland session's launcher put it.
// A native Wayland window ends it with its activation token instead.
int CompleteLaunch(const char* id, unsigned long window, int onWayland) {
  int done = PlatformCompleteStartup(id, window);
  if (!onWayland && PlatformCompleteWaylandStartup(id)) done = 1;
  return done;
}

// Completes this launch's own startup sequence, once.
void CompleteOwnStartup(unsigned long window, int onWayland) {
  if (s_feedbackDone) return;
  s_feedbackDone = 1;
  const char* id = PlatformLaunchStartupId();
  if (id[0] == '\0') return;
  if (CompleteLaunch(id, window, onWayland)) {
    Logf("[desktop] launch feedback completed for %s\n", id);
  } else {
    Logf("[desktop] launch feedback for %s could not be completed: no X display\n", id);
  }
}

// A process that ends without a window still ends its launch's feedback: a
// failed start, an uninstall, a hand-off that did not go through.
void AtExit(void) {
  if (s_feedbackDone || RelayHandedOver()) return;
  s_feedbackDone = 1;
  if (PlatformLaunchStartupId()[0] != '\0') CompleteLaunch(PlatformLaunchStartupId(), 0, 0);
}

unsigned long X11Window(void) {
  SDL_SysWMinfo info;
  memset(&info, 0, sizeof info);
  SDL_VERSION(&info.version);
  if (SDL_GetWMInfo(&info) != 1 || info.subsystem != SDL_SYSWM_X11) return 0;
  return (unsigned long)(info.info.x11.wmwindow != 0 ? info.info.x11.wmwindow : info.info.x11.window);
}

// The game's window is SDL2's on a Wayland compositor (sdl12-compat tells
// the SDL2 window; another SDL 1.2 has none).
int IsWaylandWindow(void) {
  typedef void* (*GetWindowFn)(void);
  GetWindowFn get = (GetWindowFn)dlsym(RTLD_DEFAULT, "SDL12COMPAT_GetWindow");
  return get != nullptr && PlatformIsWaylandWindow(get());
}

}  // namespace

void ParseBundleOptions(const char* text, BundleOptions* options) {
  memset(options, 0, sizeof *options);
  options->crashNotice = 1;
  for (const char* line = text; line != nullptr && *line != '\0';) {
    const char* end = strchr(line, '\n');
    size_t n = end != nullptr ? (size_t)(end - line) : strlen(line);
    char buffer[512];
    if (n > 0 && line[n - 1] == '\r') --n;
    if (n >= sizeof buffer) {
      snprintf(options->problem, sizeof options->problem, "a line of %zu bytes", n);
    } else {
      memcpy(buffer, line, n);
      buffer[n] = '\0';
      char* eq = strchr(buffer, '=');
      if (n == 0 || buffer[0] == '#') {
        // blank or comment
      } else if (eq != nullptr && strncmp(buffer, "id=", 3) == 0 && PlatformIsDesktopId(eq + 1)) {
        snprintf(options->id, sizeof options->id, "%s", eq + 1);
      } else if (strcmp(buffer, "crash-notice=yes") == 0 || strcmp(buffer, "crash-notice=no") == 0) {
        options->crashNotice = strcmp(eq + 1, "yes") == 0;
      } else if (strncmp(buffer, "glibc=", 6) == 0 || strncmp(buffer, "arch=", 5) == 0 ||
                 strncmp(buffer, "frameworks=", 11) == 0) {
        // A portable bundle's needs, for its installer's check; nothing here.
      } else if (eq != nullptr && strncmp(buffer, "window-scale=", 13) == 0 &&
                 (strcmp(eq + 1, "auto") == 0 || ParseWindowScale(eq + 1) > 0)) {
        snprintf(options->windowScale, sizeof options->windowScale, "%s", eq + 1);
      } else if (options->problem[0] == '\0') {
        snprintf(options->problem, sizeof options->problem, "%.200s", buffer);
      }
    }
    line = end != nullptr ? end + 1 : nullptr;
  }
}

const BundleOptions* TheBundleOptions(void) {
  static BundleOptions options;
  static int loaded;
  if (loaded) return &options;
  loaded = 1;
  char path[sizeof g_ResourcesFolder + 64];
  char text[4096] = "";
  if (ResourcesFile(kOptionsFile, path, sizeof path)) {
    // Never blocks: a FIFO in its place is not read.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      ssize_t got = read(fd, text, sizeof text - 1);
      text[got > 0 ? got : 0] = '\0';
    }
    if (fd >= 0) close(fd);
  }
  ParseBundleOptions(text, &options);
  if (options.problem[0] != '\0') Logf("[desktop] %s: not understood: %s\n", kOptionsFile, options.problem);
  return &options;
}

int GameDesktopId(char* out, size_t size) {
  const BundleOptions* options = TheBundleOptions();
  if (options->id[0] != '\0') return FormatWhole(out, size, "%s", options->id);
  // What orvan_add_bundle names the entry when it is given no ID.
  return FormatWhole(out, size, "com.brambleford.%s", g_AppFilename) && PlatformIsDesktopId(out);
}

int GameIconFile(char* out, size_t size) {
  char path[sizeof g_ResourcesFolder + 64];
  if (!ResourcesFile(kIconFile, path, sizeof path) || access(path, F_OK) != 0) return 0;
  return FormatWhole(out, size, "%s", path);
}

void DesktopLaunchBegins(void) {
  PlatformTakeLaunchTokens();
  atexit(AtExit);
}

void DesktopBeforeMediaLayer(void) {
  if (PlatformLaunchTokenProblem()[0] != '\0') Logf("[desktop] %s\n", PlatformLaunchTokenProblem());
  const char* token = PlatformLaunchActivationToken();
  if (token[0] != '\0' && token == PlatformLaunchStartupId()) {
    Logf("[desktop] DESKTOP_STARTUP_ID serves as the Wayland activation token (a Wayland session's launch)\n");
  }
  char id[256];
  if (!GameDesktopId(id, sizeof id)) {
    Logf("[desktop] no desktop entry id for the window: %s is no desktop id\n", g_AppFilename);
  } else if (!PlatformSetWindowClass(id)) {
    Logf("[desktop] the window class %s could not be set\n", id);
  }
}

void DesktopAfterMediaLayer(int started) {
  PlatformForgetWindowClass();
  if (!started) return;
  char path[sizeof g_ResourcesFolder + 64];
  if (!GameIconFile(path, sizeof path)) return;
  const unsigned char* rgba;
  int w, h;
  if (!PlatformReadIcon(path, &rgba, &w, &h)) {
    Logf("[desktop] the window icon %s cannot be read (a PNG of at most %d pixels a side)\n", kIconFile,
         (int)kPlatformIconMax);
    return;
  }
#if SDL_BYTEORDER == SDL_LIL_ENDIAN
  const Uint32 r = 0x000000ff, g = 0x0000ff00, b = 0x00ff0000, a = 0xff000000;
#else
  const Uint32 r = 0xff000000, g = 0x00ff0000, b = 0x0000ff00, a = 0x000000ff;
#endif
  SDL_Surface* icon = SDL_CreateRGBSurfaceFrom((void*)rgba, w, h, 32, w * 4, r, g, b, a);
  if (icon == nullptr) return;
  SDL_WM_SetIcon(icon, nullptr);
  SDL_FreeSurface(icon);  // the media layer keeps a copy of its own
}

void DesktopCompleteHandOff(const char* startupId) {
  if (startupId[0] != '\0' && !CompleteLaunch(startupId, 0, IsWaylandWindow())) {
    Logf("[desktop] launch feedback for %s could not be completed: no X display\n", startupId);
  }
}

int FileUrl(const char* path, char* out, size_t size) {
  static const char kKeep[] = "/-._~";
  size_t used = 0;
  if (size < 8) return 0;
  memcpy(out, "file://", 7);
  used = 7;
  for (const unsigned char* p = (const unsigned char*)path; *p; ++p) {
    int plain = (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') ||
                strchr(kKeep, *p) != nullptr;
    if (used + (plain ? 1 : 3) >= size) {
      out[0] = '\0';
      return 0;
    }
    if (plain) {
      out[used++] = (char)*p;
    } else {
      used += (size_t)snprintf(out + used, size - used, "%%%02X", *p);
    }
  }
  out[used] = '\0';
  return 1;
}

// --- The engine's window -------------------------------------------------------

extern "C" SDL_Surface* SDL_SetVideoMode(int width, int height, int bpp, Uint32 flags) {
  typedef SDL_Surface* (*SetModeFn)(int, int, int, Uint32);
  static SetModeFn real = (SetModeFn)dlsym(RTLD_NEXT, "SDL_SetVideoMode");
  if (real == nullptr) return nullptr;
  // SDL activates its first Wayland window with the launch's token, read
  // from the environment while the window is shown: it is there only then.
  const char* token = PlatformLaunchActivationToken();
  int lend = !s_windowShown && token[0] != '\0';
  if (lend) setenv("XDG_ACTIVATION_TOKEN", token, 1);
  ScaleBeforeWindow(width, height, flags);
  SDL_Surface* screen = real(width, height, bpp, flags);
  ScaleAfterWindow();
  if (lend) unsetenv("XDG_ACTIVATION_TOKEN");
  if (screen != nullptr && !s_windowShown) {
    s_windowShown = 1;
    unsigned long window = X11Window();
    char id[256];
    if (window != 0 && GameDesktopId(id, sizeof id)) PlatformSetX11DesktopFile(window, id);
    CompleteOwnStartup(window, window == 0 && IsWaylandWindow());
  }
  return screen;
}
