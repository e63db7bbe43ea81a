// The desktop's scale and work area on Linux, and sdl12-compat's scaling
// variables lent to the media layer.
//
// X11 has no per-window scale: desktops tell programs through GDK_SCALE
// (GTK) and the Xft.dpi resource, which GNOME's and KDE's scale factor set
// to 96 times the factor. On Wayland the compositor scales each window to
// its output by itself, so nothing here is asked there.
//
// sdl12-compat reads its variables from the environment at fixed moments:
// SDL12COMPAT_SCALE_METHOD in SDL_Init, SDL12COMPAT_WINDOW_SCALING in each
// SDL_SetVideoMode. They are set just around those calls and taken away
// again, like the window class (platform/desktop_linux.cc).
//
// An X server that gives its clients no GPU (Xvfb, Xvnc) leaves SDL2's
// OpenGL renderer to Mesa's software rasterizer, which then copies its
// picture to the server once more: several times the cost of SDL2's own
// software renderer writing to a shared-memory image. Mesa finds a GPU only through the server's DRI3 or
// DRI2 extension, NVIDIA's driver through NV-GLX; with none of them the
// drawing is in software whichever renderer does it.
#include "platform/scale.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

const int kMaxLent = 6;
char s_lent[kMaxLent][64];  // names this process set, to take back

// A whole number from 1 to 8, nothing else around it.
int SmallWholeNumber(const char* text) {
  if (text == nullptr || text[0] < '1' || text[0] > '8' || text[1] != '\0') return 0;
  return text[0] - '0';
}

struct X11 {
  void* lib;
  void* (*open)(const char*);
  int (*close)(void*);
  char* (*resources)(void*);
  unsigned long (*atom)(void*, const char*, int);
  int (*property)(void*, unsigned long, unsigned long, long, long, int, unsigned long, unsigned long*, int*,
                  unsigned long*, unsigned long*, unsigned char**);
  int (*release)(void*);
  unsigned long (*root)(void*);
  int (*query)(void*, const char*, int*, int*, int*);
};

// libX11, loaded once and kept: SDL2 has it loaded on X11 anyway.
const X11* LoadX11(void) {
  static X11 x;
  static int tried;
  if (tried) return x.lib != nullptr ? &x : nullptr;
  tried = 1;
  void* lib = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
  if (lib == nullptr) return nullptr;
  x.open = (void* (*)(const char*))dlsym(lib, "XOpenDisplay");
  x.close = (int (*)(void*))dlsym(lib, "XCloseDisplay");
  x.resources = (char* (*)(void*))dlsym(lib, "XResourceManagerString");
  x.atom = (unsigned long (*)(void*, const char*, int))dlsym(lib, "XInternAtom");
  x.property = (int (*)(void*, unsigned long, unsigned long, long, long, int, unsigned long, unsigned long*, int*,
                        unsigned long*, unsigned long*, unsigned char**))dlsym(lib, "XGetWindowProperty");
  x.release = (int (*)(void*))dlsym(lib, "XFree");
  x.root = (unsigned long (*)(void*))dlsym(lib, "XDefaultRootWindow");
  x.query = (int (*)(void*, const char*, int*, int*, int*))dlsym(lib, "XQueryExtension");
  if (x.open == nullptr || x.close == nullptr || x.resources == nullptr || x.atom == nullptr ||
      x.property == nullptr || x.release == nullptr || x.root == nullptr || x.query == nullptr) {
    dlclose(lib);
    return nullptr;
  }
  x.lib = lib;
  return &x;
}

void* OpenDisplay(const X11** x) {
  const char* name = getenv("DISPLAY");
  if (name == nullptr || name[0] == '\0') return nullptr;
  *x = LoadX11();
  return *x != nullptr ? (*x)->open(nullptr) : nullptr;
}

}  // namespace

double PlatformXftScale(const char* resources) {
  static const char kKey[] = "Xft.dpi:";
  for (const char* line = resources; line != nullptr && *line != '\0';) {
    if (strncmp(line, kKey, sizeof kKey - 1) == 0) {
      char* end;
      double dpi = strtod(line + sizeof kKey - 1, &end);
      while (*end == ' ' || *end == '\t') ++end;
      if (end != line + sizeof kKey - 1 && (*end == '\n' || *end == '\0') && dpi >= 48 && dpi <= 960) {
        return dpi / 96.0;
      }
      return 0;
    }
    line = strchr(line, '\n');
    if (line != nullptr) ++line;
  }
  return 0;
}

double PlatformDesktopScale(char* source, int size) {
  int gdk = SmallWholeNumber(getenv("GDK_SCALE"));
  if (gdk > 0) {
    snprintf(source, size, "GDK_SCALE=%d", gdk);
    return gdk;
  }
  const X11* x = nullptr;
  void* display = OpenDisplay(&x);
  if (display == nullptr) {
    snprintf(source, size, "%s", "no X display");
    return 0;
  }
  double scale = PlatformXftScale(x->resources(display));
  x->close(display);
  if (scale > 0) {
    snprintf(source, size, "Xft.dpi %g", scale * 96.0);
  } else {
    snprintf(source, size, "%s", "no Xft.dpi");
  }
  return scale;
}

int PlatformWorkArea(int* width, int* height) {
  const X11* x = nullptr;
  void* display = OpenDisplay(&x);
  if (display == nullptr) return 0;
  unsigned long type = 0, count = 0, after = 0;
  int format = 0;
  unsigned char* data = nullptr;
  const unsigned long kCardinal = 6;  // XA_CARDINAL
  unsigned long workarea = x->atom(display, "_NET_WORKAREA", 1);
  int ok = 0;
  // The first desktop's area: x, y, width, height, as longs.
  if (workarea != 0 &&
      x->property(display, x->root(display), workarea, 0, 4, 0, kCardinal, &type, &format, &count, &after, &data) == 0 &&
      data != nullptr && format == 32 && count >= 4) {
    const long* area = (const long*)data;
    if (area[2] > 0 && area[3] > 0 && area[2] <= 1 << 16 && area[3] <= 1 << 16) {
      *width = (int)area[2];
      *height = (int)area[3];
      ok = 1;
    }
  }
  if (data != nullptr) x->release(data);
  x->close(display);
  return ok;
}

int PlatformX11DrawsInSoftware(char* why, int size) {
  const char* forced = getenv("LIBGL_ALWAYS_SOFTWARE");
  if (forced != nullptr && forced[0] != '\0' && strcmp(forced, "0") != 0) {
    snprintf(why, size, "%s", "LIBGL_ALWAYS_SOFTWARE is set");
    return 1;
  }
  const X11* x = nullptr;
  void* display = OpenDisplay(&x);
  if (display == nullptr) {
    snprintf(why, size, "%s", "no X display");
    return 0;
  }
  static const char* const kGpuExtensions[] = {"DRI3", "DRI2", "NV-GLX"};
  int found = 0;
  for (const char* name : kGpuExtensions) {
    int opcode = 0, event = 0, error = 0;
    if (x->query(display, name, &opcode, &event, &error)) {
      snprintf(why, size, "the X server offers %s", name);
      found = 1;
      break;
    }
  }
  x->close(display);
  if (!found) snprintf(why, size, "%s", "the X server has no GPU for its clients (no DRI3, DRI2 or NV-GLX)");
  return !found;
}

int PlatformPlayerSetVariable(const char* name) {
  for (const char* lent : s_lent) {
    if (strcmp(lent, name) == 0) return 0;  // ours, not the player's
  }
  const char* value = getenv(name);
  return value != nullptr && value[0] != '\0';
}

int PlatformLendScaleVariable(const char* name, const char* value) {
  if (PlatformPlayerSetVariable(name)) return 0;
  for (char* lent : s_lent) {
    if (lent[0] == '\0' || strcmp(lent, name) == 0) {
      if (setenv(name, value, 1) != 0) return 0;
      snprintf(lent, sizeof s_lent[0], "%s", name);
      return 1;
    }
  }
  return 0;
}

void PlatformForgetScaleVariables(void) {
  for (char* lent : s_lent) {
    if (lent[0] != '\0') unsetenv(lent);
    lent[0] = '\0';
  }
}
