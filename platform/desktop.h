// The game on the player's desktop: the name and icon docks and task
// switchers show for its window, and the launch feedback (busy cursor,
// "starting" entry) that ends when the window is up. Implemented in
// platform/desktop_linux.cc (identity, icon) and platform/startup_linux.cc
// (launch feedback and the desktop's one-shot launch variables).
//
// Same contract as platform/platform.h: 1 for success, 0 for failure, texts
// in caller buffers, nothing written past `size`.
#ifndef ORVAN_PLATFORM_DESKTOP_H
#define ORVAN_PLATFORM_DESKTOP_H

// --- Identity ------------------------------------------------------------------
// 1 when `id` can name a desktop entry and a window class: 1 to 255 bytes of
// ASCII letters, digits, '.', '_', '-' and '+' (what a bundle's ID may hold),
// not starting with '.' or '-', and no empty element between dots.
int PlatformIsDesktopId(const char* id);
// Tells the media layer, before it starts, that the game's windows belong to
// the desktop entry `id`: the X11 window class (WM_CLASS) and the Wayland
// app_id. A value the player set for the media layer is kept. Call
// PlatformForgetWindowClass once the media layer has started, so that no
// program the game starts inherits it.
int PlatformSetWindowClass(const char* id);
void PlatformForgetWindowClass(void);

// Reads a PNG file of at most kPlatformIconMax pixels a side into a buffer
// of the platform's own, four bytes a pixel in the order R, G, B, A, rows
// from the top; valid until the next call. libpng is loaded only now.
// 0 when the file cannot be read, is no PNG, or is larger.
enum { kPlatformIconMax = 256 };
int PlatformReadIcon(const char* path, const unsigned char** rgba, int* width, int* height);

// --- Launch feedback ---------------------------------------------------------
// The desktop gives a launch two one-shot variables: DESKTOP_STARTUP_ID (X11
// startup notification) and XDG_ACTIVATION_TOKEN (Wayland activation). Taken
// out of the process environment here, first thing in main, so that nothing
// this process starts inherits them; their values stay readable below. A
// value longer than kPlatformMaxLaunchId bytes, or holding a control
// character or '|', is not kept (PlatformLaunchTokenProblem says so).
enum { kPlatformMaxLaunchId = 1024 };
void PlatformTakeLaunchTokens(void);
const char* PlatformLaunchStartupId(void);        // "" when none
const char* PlatformLaunchActivationToken(void);  // "" when none
const char* PlatformLaunchTokenProblem(void);     // "" when both were fine

// The text that completes the startup sequence `id`: "remove: ID=" and the id,
// quoted when it holds a blank, '"' or '\' (those two then escaped with '\').
// 0 when it does not fit.
int PlatformStartupRemoveMessage(const char* id, char* out, int size);
// Completes the startup sequence `id` on the X display of $DISPLAY: the
// remove message goes to the root window. With `window` nonzero, the window
// carries the id as _NET_STARTUP_ID first. libX11 is loaded only now.
// 0 when there is no id, no display, or the message could not be sent.
int PlatformCompleteStartup(const char* id, unsigned long window);

#endif
