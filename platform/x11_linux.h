// libX11 for the few requests the launcher makes of the X server itself (the
// raise, the end of a startup sequence, the window's desktop entry). It is
// opened at the first such request, so that a launch that makes none loads
// nothing new, and never closed: unloading it is not safe once it has run.
#ifndef ORVAN_PLATFORM_X11_LINUX_H
#define ORVAN_PLATFORM_X11_LINUX_H

#include <X11/Xlib.h>

struct X11 {
  Display* (*open)(const char*);
  Atom (*intern)(Display*, const char*, Bool);
  Status (*send)(Display*, Window, Bool, long, XEvent*);
  int (*flush)(Display*);
  int (*close)(Display*);
  Window (*create)(Display*, Window, int, int, unsigned, unsigned, unsigned, unsigned long, unsigned long);
  int (*destroy)(Display*, Window);
  int (*select)(Display*, Window, long);
  int (*change)(Display*, Window, Atom, Atom, int, int, const unsigned char*, int);
  int (*sync)(Display*, Bool);
  Bool (*check)(Display*, Window, int, XEvent*);
  int (*get)(Display*, Window, Atom, long, long, Bool, Atom, Atom*, int*, unsigned long*, unsigned long*,
             unsigned char**);
  int (*free)(void*);
};

// Fills `x` with libX11's functions: 1, or 0 when the library or one of them
// is missing.
int PlatformLoadX11(X11* x);

#endif
