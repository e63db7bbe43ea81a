// Bringing the game's window to the front for a second launch, on X11.
//
// libX11 is loaded only when a raise happens, so that a launch that never
// raises loads nothing new. The window manager is asked, as every desktop
// expects (EWMH _NET_ACTIVE_WINDOW), with the time stamp of the launch that
// asked for it: a window manager that prevents focus stealing compares it
// with the player's last input and lets a fresh launch through.
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

#include "platform/platform.h"

namespace {

typedef Display* (*OpenFn)(const char*);
typedef Atom (*InternFn)(Display*, const char*, Bool);
typedef Status (*SendFn)(Display*, Window, Bool, long, XEvent*);
typedef int (*DisplayFn)(Display*);

// The X server time at which the desktop started the launch: a startup id
// ends in "_TIME<ms>", the desktop's own convention for launch ids; 0 when unknown.
unsigned long StartupTime(const char* startupId) {
  const char* at = startupId != nullptr ? strstr(startupId, "_TIME") : nullptr;
  if (at == nullptr) return 0;
  char* end = nullptr;
  unsigned long t = strtoul(at + 5, &end, 10);
  return end != at + 5 ? t : 0;
}

}  // namespace

int PlatformRaiseWindow(unsigned long window, const char* startupId, const char* token) {
  (void)token;  // an xdg-activation token: Wayland's; X11 has the startup id
  if (window == 0) return 0;
  void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
  if (x11 == nullptr) return 0;
  OpenFn open = (OpenFn)dlsym(x11, "XOpenDisplay");
  InternFn intern = (InternFn)dlsym(x11, "XInternAtom");
  SendFn send = (SendFn)dlsym(x11, "XSendEvent");
  DisplayFn flush = (DisplayFn)dlsym(x11, "XFlush");
  DisplayFn close = (DisplayFn)dlsym(x11, "XCloseDisplay");
  int done = 0;
  Display* display = open && intern && send && flush && close ? open(nullptr) : nullptr;
  if (display != nullptr) {
    XEvent event;
    memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = intern(display, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 1;  // asked for by an application
    event.xclient.data.l[1] = (long)StartupTime(startupId);
    Window root = DefaultRootWindow(display);
    done = send(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event) != 0;
    flush(display);
    close(display);
  }
  // libX11 stays loaded: unloading it is not safe once it has run.
  return done;
}
