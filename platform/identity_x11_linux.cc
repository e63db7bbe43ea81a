// The desktop entry id on the game's X11 window, beside its class.
//
// Most docks and task switchers tie an X11 window to its entry by WM_CLASS,
// which the media layer sets (platform/desktop_linux.cc). KDE's read the
// entry's name from _KDE_NET_WM_DESKTOP_FILE first (the id without
// ".desktop", as Qt sets it) and KWin's window rules and task manager name a
// window without it by guesswork. libX11 is loaded only now, as for the
// raise: a launch that hands over loads nothing new.
#include <X11/Xlib.h>
#include <string.h>

#include "platform/desktop.h"
#include "platform/x11_linux.h"

int PlatformSetX11DesktopFile(unsigned long window, const char* id) {
  if (window == 0 || !PlatformIsDesktopId(id)) return 0;
  X11 x;
  if (!PlatformLoadX11(&x)) return 0;
  Display* d = x.open(nullptr);
  if (d == nullptr) return 0;
  x.change(d, (Window)window, x.intern(d, "_KDE_NET_WM_DESKTOP_FILE", False), x.intern(d, "UTF8_STRING", False), 8,
           PropModeReplace, (const unsigned char*)id, (int)strlen(id));
  x.flush(d);
  x.close(d);
  return 1;
}
