// Bringing the game's window to the front on a Wayland compositor, for a
// launch the desktop started with an activation token (XDG_ACTIVATION_TOKEN),
// through the compositor's xdg-activation-v1. Implemented in
// platform/activation_linux.cc.
//
// Same contract as platform/platform.h: 1 for success, 0 for failure, texts
// in caller buffers, nothing written past `size`.
#ifndef ORVAN_PLATFORM_ACTIVATION_H
#define ORVAN_PLATFORM_ACTIVATION_H

// How long the compositor may take to list what it offers; the game's frame
// waits that long at most.
enum { kPlatformActivationWaitMs = 250 };

// 1 when `sdl2Window` (the SDL2 window under the media layer, null when
// there is none) is a window on a Wayland compositor.
int PlatformIsWaylandWindow(void* sdl2Window);

// Asks the compositor to activate `sdl2Window` with `token`. 1 when it was
// asked: whether it grants the request is the compositor's choice, and the
// protocol gives no answer. 0, with the reason in `why`, when it could not
// be asked: no token, not a Wayland window, a compositor without
// xdg-activation-v1 or one that did not answer in time. Never waits longer
// than kPlatformActivationWaitMs; the connection stays the media layer's.
int PlatformActivateWindow(void* sdl2Window, const char* token, char* why, int whySize);

#endif
