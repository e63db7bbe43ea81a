// The desktop entry id on the game's X11 window, beside its class.
//
// Most docks and task switchers tie an X11 window to its entry by WM_CLASS,
// which the media layer sets (platform/desktop_linux.cc). KDE's read the
// entry's name from _KDE_NET_WM_DESKTOP_FILE first (the id without
// ".desktop", as Qt sets it) and KWin's window rules and task manager name a
// window without it by guesswork. libX11 is loaded only now, as for the
// raise: a launch that hands over loads nothing new.
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <string.h>

#include "platform/desktop.h"

int PlatformSetX11DesktopFile(unsigned long window, const char* id) {
  typedef Display* (*OpenFn)(const char*);
  typedef Atom (*InternFn)(Display*, const char*, Bool);
  typedef int (*ChangeFn)(Display*, Window, Atom, Atom, int, int, const unsigned char*, int);
  typedef int (*DisplayFn)(Display*);
  if (window == 0 || !PlatformIsDesktopId(id)) return 0;
  void* lib = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
  if (lib == nullptr) return 0;
  OpenFn open = (OpenFn)dlsym(lib, "XOpenDisplay");
  InternFn intern = (InternFn)dlsym(lib, "XInternAtom");
  ChangeFn change = (ChangeFn)dlsym(lib, "XChangeProperty");
  DisplayFn flush = (DisplayFn)dlsym(lib, "XFlush");
  DisplayFn close = (DisplayFn)dlsym(lib, "XCloseDisplay");
  // libX11 stays loaded: unloading it is not safe once it has run.
  if (!open || !intern || !change || !flush || !close) return 0;
  Display* d = open(nullptr);
  if (d == nullptr) return 0;
  change(d, (Window)window, intern(d, "_KDE_NET_WM_DESKTOP_FILE", False), intern(d, "UTF8_STRING", False), 8,
         PropModeReplace, (const unsigned char*)id, (int)strlen(id));
  flush(d);
  close(d);
  return 1;
}
