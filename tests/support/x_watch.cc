// Watches an X display the way a desktop's launch feedback and a dock do, and
// writes what it sees, one line each, with the wall-clock time in
// milliseconds (so that scripts can compare it with `date +%s%3N`):
//   <ms> ready                       watching has begun
//   <ms> startup <message>           a whole startup-notification message
//                                    (_NET_STARTUP_INFO_BEGIN, _NET_STARTUP_INFO)
//   <ms> map 0x<window>              a window (or its frame) was mapped
//   <ms> active 0x<window>           the window manager made a window active
// Usage: x_watch <seconds>; ends after that many seconds, or on SIGTERM.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <map>
#include <string>

namespace {

volatile sig_atomic_t s_stop;

void OnTerm(int) { s_stop = 1; }

long long NowMs() {
  struct timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

void Say(const std::string& line) {
  printf("%lld %s\n", NowMs(), line.c_str());
  fflush(stdout);
}

Window ActiveWindow(Display* d, Atom active) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  Window w = 0;
  if (XGetWindowProperty(d, DefaultRootWindow(d), active, 0, 1, False, XA_WINDOW, &type, &format, &count, &after,
                         &data) == Success &&
      data != nullptr && count == 1) {
    w = *(Window*)data;
  }
  if (data != nullptr) XFree(data);
  return w;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = argc > 1 ? atoi(argv[1]) : 60;
  signal(SIGTERM, OnTerm);
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) {
    fprintf(stderr, "x_watch: cannot open the display\n");
    return 1;
  }
  Window root = DefaultRootWindow(d);
  Atom begin = XInternAtom(d, "_NET_STARTUP_INFO_BEGIN", False);
  Atom more = XInternAtom(d, "_NET_STARTUP_INFO", False);
  Atom active = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
  XSelectInput(d, root, PropertyChangeMask | SubstructureNotifyMask);
  XSync(d, False);
  Say("ready");

  std::map<Window, std::string> pending;  // messages by the window that sends them
  long long end = NowMs() + seconds * 1000LL;
  while (!s_stop && NowMs() < end) {
    if (XPending(d) == 0) {
      struct pollfd p = {ConnectionNumber(d), POLLIN, 0};
      poll(&p, 1, 50);
      continue;
    }
    XEvent e;
    XNextEvent(d, &e);
    if (e.type == ClientMessage && e.xclient.format == 8 &&
        (e.xclient.message_type == begin || e.xclient.message_type == more)) {
      std::string& text = pending[e.xclient.window];
      if (e.xclient.message_type == begin) text.clear();
      const char* b = e.xclient.data.b;
      size_t n = strnlen(b, 20);
      text.append(b, n);
      if (n < 20) {  // the zero byte ends the message
        Say("startup " + text);
        pending.erase(e.xclient.window);
      }
    } else if (e.type == MapNotify) {
      char line[64];
      snprintf(line, sizeof line, "map 0x%lx", e.xmap.window);
      Say(line);
    } else if (e.type == PropertyNotify && e.xproperty.atom == active) {
      char line[64];
      snprintf(line, sizeof line, "active 0x%lx", ActiveWindow(d, active));
      Say(line);
    }
  }
  XCloseDisplay(d);
  return 0;
}
