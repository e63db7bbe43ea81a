/*
 * Loads libX11 at run time and fills the X11 table with its functions by name, so callers reach
 * the X server without linking against the library.
 */
#include "platform/x11_linux.h"

#include <dlfcn.h>

namespace {

template <typename T>
int Find(void* lib, const char* name, T* out) {
  *out = (T)dlsym(lib, name);
  return *out != nullptr;
}

}  // namespace

int PlatformLoadX11(X11* x) {
  void* lib = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
  if (lib == nullptr) return 0;
  // Bitwise & instead of && runs every look-up even after one fails, so every member is assigned
  // (null where missing); the result is 1 only when all thirteen are found.
  return Find(lib, "XOpenDisplay", &x->open) & Find(lib, "XInternAtom", &x->intern) &
         Find(lib, "XSendEvent", &x->send) & Find(lib, "XFlush", &x->flush) & Find(lib, "XCloseDisplay", &x->close) &
         Find(lib, "XCreateSimpleWindow", &x->create) & Find(lib, "XDestroyWindow", &x->destroy) &
         Find(lib, "XSelectInput", &x->select) & Find(lib, "XChangeProperty", &x->change) &
         Find(lib, "XSync", &x->sync) & Find(lib, "XCheckTypedWindowEvent", &x->check) &
         Find(lib, "XGetWindowProperty", &x->get) & Find(lib, "XFree", &x->free);
}
