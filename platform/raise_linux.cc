// Bringing the game's window to the front for a second launch, on X11.
//
// libX11 is loaded only when a raise happens, so that a launch that never
// raises loads nothing new. The window manager is asked as every desktop
// expects (EWMH _NET_ACTIVE_WINDOW), as a request of the player's: a second
// launch is the player asking for the game from a menu, a dock or a file
// manager, which the EWMH calls a pager's request (source 2). Window
// managers that keep applications from stealing the focus honour that kind
// across workspaces (openbox, mutter and KWin switch to the game's), where
// an application's own request (source 1) only marks the window as wanting
// attention. GNOME's mutter crosses workspaces for neither: like a pager,
// the raise first asks for the game's workspace (_NET_CURRENT_DESKTOP) when
// the player is on another one.
//
// The request carries a time stamp, which a window manager compares with the
// player's last input: the time the desktop started the launch, from the
// startup id's "_TIME<ms>", so that a player who went on to other work is
// not interrupted. A launch without one (an id without "_TIME", "_TIME0", no
// id at all) gets the X server's current time, read from a property change
// on a window of our own, since a window manager takes 0 for "too old". A
// time stamp later than the server's own is forged or from another server:
// the server's time replaces it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <stdlib.h>
#include <string.h>

#include "platform/platform.h"
#include "platform/x11_linux.h"

namespace {

// The server's current time: the time stamp of a PropertyNotify for a
// property we change on a window of our own (never mapped). 0 when none came.
unsigned long ServerTime(const X11& x, Display* d) {
  Window own = x.create(d, DefaultRootWindow(d), -100, -100, 1, 1, 0, 0, 0);
  x.select(d, own, PropertyChangeMask);
  Atom name = x.intern(d, "_ORVAN_TIME", False);
  x.change(d, own, name, name, 8, PropModeAppend, (const unsigned char*)"", 0);
  // After the round trip the event is in the queue: it is never waited for.
  x.sync(d, False);
  XEvent event;
  unsigned long time = 0;
  if (x.check(d, own, PropertyNotify, &event)) time = event.xproperty.time;
  x.destroy(d, own);
  return time;
}

// The CARDINAL `name` of `window`; 0 when it has none.
int Cardinal(const X11& x, Display* d, Window window, const char* name, unsigned long* out) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  int ok = x.get(d, window, x.intern(d, name, False), 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                 &data) == Success &&
           data != nullptr && format == 32 && count == 1;
  if (ok) *out = *(unsigned long*)data & 0xFFFFFFFFul;
  if (data != nullptr) x.free(data);
  return ok;
}

int SendToRoot(const X11& x, Display* d, Window window, const char* type, long a, long b) {
  XEvent event;
  memset(&event, 0, sizeof event);
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = x.intern(d, type, False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = a;
  event.xclient.data.l[1] = b;
  return x.send(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &event) != 0;
}

}  // namespace

unsigned long PlatformStartupIdTime(const char* startupId) {
  if (startupId == nullptr) return 0;
  // The last "_TIME", followed by decimal digits to the end of the id.
  const char* at = nullptr;
  for (const char* p = strstr(startupId, "_TIME"); p != nullptr; p = strstr(p + 1, "_TIME")) at = p;
  if (at == nullptr || at[5] == '\0') return 0;
  unsigned long long t = 0;
  for (const char* p = at + 5; *p; ++p) {
    if (*p < '0' || *p > '9') return 0;
    t = t * 10 + (unsigned)(*p - '0');
    if (t > 0xFFFFFFFFull) return 0;  // X time stamps are 32 bits
  }
  return (unsigned long)t;
}

unsigned long PlatformRaiseTime(unsigned long launchTime, unsigned long serverTime) {
  if (launchTime == 0) return serverTime;
  if (serverTime == 0) return launchTime;
  // X time wraps at 32 bits: "later" is less than half the range ahead.
  unsigned long ahead = (launchTime - serverTime) & 0xFFFFFFFFul;
  return ahead != 0 && ahead < 0x80000000ul ? serverTime : launchTime;
}

int PlatformRaiseWindow(unsigned long window, const char* startupId, const char* token) {
  (void)token;  // an xdg-activation token: Wayland's; X11 has the startup id
  if (window == 0) return 0;
  X11 x;
  if (!PlatformLoadX11(&x)) return 0;
  Display* display = x.open(nullptr);
  if (display == nullptr) return 0;
  unsigned long time = PlatformRaiseTime(PlatformStartupIdTime(startupId), ServerTime(x, display));
  // mutter under Wayland does not say which workspace is shown: then asked
  // all the same.
  unsigned long mine, current;
  if (Cardinal(x, display, (Window)window, "_NET_WM_DESKTOP", &mine) && mine != 0xFFFFFFFFul &&
      (!Cardinal(x, display, DefaultRootWindow(display), "_NET_CURRENT_DESKTOP", &current) || mine != current)) {
    SendToRoot(x, display, DefaultRootWindow(display), "_NET_CURRENT_DESKTOP", (long)mine, (long)time);
  }
  // The player's own request (source 2).
  int done = SendToRoot(x, display, (Window)window, "_NET_ACTIVE_WINDOW", 2, (long)time);
  x.flush(display);
  x.close(display);
  return done;
}
