// The game's identity on a Linux desktop: the window class and app_id that tie
// its windows to its desktop entry, and the icon its window carries.
//
// Docks and task switchers find a window's desktop entry by its X11 class
// (WM_CLASS) or Wayland app_id: equal to the entry's id, the window shows the
// entry's name and icon. The media layer (SDL2 under sdl12-compat) reads
// both from its environment when its video part starts:
// SDL_VIDEO_X11_WMCLASS and SDL_VIDEO_WAYLAND_WMCLASS (SDL 2.26, Debian 12).
// They are set just for that moment and taken away again, so that a program
// the game starts does not claim the game's entry.
//
// The icon is read with libpng's simplified API, loaded only when an icon is
// set: a launch that hands over loads nothing new.
#include <dlfcn.h>
#include <png.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "platform/desktop.h"

namespace {

const char* const kClassVariables[] = {"SDL_VIDEO_X11_WMCLASS", "SDL_VIDEO_WAYLAND_WMCLASS"};
int s_classSet[2];  // which of them this process set (and so takes back)

unsigned char s_icon[kPlatformIconMax * kPlatformIconMax * 4];

int IsIdChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '+';
}

}  // namespace

int PlatformIsDesktopId(const char* id) {
  size_t n = id != nullptr ? strlen(id) : 0;
  if (n == 0 || n > 255 || id[0] == '-') return 0;
  char last = '.';  // an element may not be empty: no leading, trailing or doubled dot
  for (const char* p = id; *p; ++p) {
    if (*p == '.') {
      if (last == '.') return 0;
    } else if (!IsIdChar(*p)) {
      return 0;
    }
    last = *p;
  }
  return last != '.';
}

int PlatformSetWindowClass(const char* id) {
  if (!PlatformIsDesktopId(id)) return 0;
  int ok = 1;
  for (int i = 0; i < 2; ++i) {
    const char* mine = getenv(kClassVariables[i]);
    if (mine != nullptr && mine[0] != '\0') continue;  // the player's choice
    s_classSet[i] = setenv(kClassVariables[i], id, 1) == 0;
    ok &= s_classSet[i];
  }
  return ok;
}

void PlatformForgetWindowClass(void) {
  for (int i = 0; i < 2; ++i) {
    if (s_classSet[i]) unsetenv(kClassVariables[i]);
    s_classSet[i] = 0;
  }
}

int PlatformReadIcon(const char* path, const unsigned char** rgba, int* width, int* height) {
  typedef int (*BeginFn)(png_imagep, const char*);
  typedef int (*FinishFn)(png_imagep, png_const_colorp, void*, png_int_32, void*);
  typedef void (*FreeFn)(png_imagep);
  static void* lib = dlopen("libpng16.so.16", RTLD_LAZY | RTLD_LOCAL);
  if (lib == nullptr) return 0;
  BeginFn begin = (BeginFn)dlsym(lib, "png_image_begin_read_from_file");
  FinishFn finish = (FinishFn)dlsym(lib, "png_image_finish_read");
  FreeFn release = (FreeFn)dlsym(lib, "png_image_free");
  if (begin == nullptr || finish == nullptr || release == nullptr) return 0;

  // Only a regular file: a FIFO planted in its place would block the read.
  struct stat st;
  if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  png_image image;
  memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!begin(&image, path)) return 0;
  if (image.width == 0 || image.height == 0 || image.width > kPlatformIconMax || image.height > kPlatformIconMax) {
    release(&image);
    return 0;
  }
  image.format = PNG_FORMAT_RGBA;
  if (!finish(&image, nullptr, s_icon, 0, nullptr)) {
    release(&image);
    return 0;
  }
  *rgba = s_icon;
  *width = (int)image.width;
  *height = (int)image.height;
  return 1;
}
