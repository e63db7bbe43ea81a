// The desktop's own scale, the room a window has on it, and the media
// layer's settings that show an old game's window larger (sdl12-compat's
// SDL12COMPAT_* variables). Implemented in platform/scale_linux.cc.
//
// Same contract as platform/platform.h: 1 for success, 0 for failure, texts
// in caller buffers, nothing written past `size`.
#ifndef ORVAN_PLATFORM_SCALE_H
#define ORVAN_PLATFORM_SCALE_H

// The scale the player chose for the desktop, as X11 programs read it:
// GDK_SCALE (a whole number), else Xft.dpi of the X server's resources
// divided by 96 (what GNOME's and KDE's scale factors set). `source` says
// where it came from, for the log. 0 when neither gives a sane value.
double PlatformDesktopScale(char* source, int size);
// The part of the screen that windows may take (the window manager's
// _NET_WORKAREA on X11). 0 when unknown; libX11 is loaded only now.
int PlatformWorkArea(int* width, int* height);

// 1 when an X11 client of this display draws in software whatever it uses
// (the server offers no DRI3, DRI2 or NV-GLX, or LIBGL_ALWAYS_SOFTWARE is
// set); `why` says which, for the log. 0 with a GPU or without a display.
int PlatformX11DrawsInSoftware(char* why, int size);

// Xft.dpi in the text of an X server's resources (RESOURCE_MANAGER), as
// a scale: the dpi divided by 96. 0 when absent or outside 48..960 dpi.
double PlatformXftScale(const char* resources);

// 1 when the player set `name` (SDL12COMPAT_WINDOW_SCALING, ...) for the
// media layer: then the launcher leaves it alone.
int PlatformPlayerSetVariable(const char* name);
// Sets `name` to `value` for the moment the media layer reads it, unless the
// player set it; PlatformForgetScaleVariables takes back what was set, so
// that no program the game starts inherits it.
int PlatformLendScaleVariable(const char* name, const char* value);
void PlatformForgetScaleVariables(void);

#endif
