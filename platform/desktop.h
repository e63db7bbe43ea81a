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
// Names the desktop entry `id` on the X11 `window` as KDE reads it
// (_KDE_NET_WM_DESKTOP_FILE). 0 when `id` is no desktop id or there is no
// X display (platform/identity_x11_linux.cc).
int PlatformSetX11DesktopFile(unsigned long window, const char* id);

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
const char* PlatformLaunchActivationToken(void);  // "" when none, see below
const char* PlatformLaunchTokenProblem(void);     // "" when both were fine

// The launch's Wayland activation token. XDG_ACTIVATION_TOKEN when the
// desktop gave one (even one not kept: its launcher knew the name, so its
// DESKTOP_STARTUP_ID is no token). Otherwise DESKTOP_STARTUP_ID when the
// launch came from a Wayland session (WAYLAND_DISPLAY set): launchers from
// before that name (GLib before 2.76, GNOME Shell 43) pass the compositor's
// token as the startup id. In an X11 session the startup id is only that. A
// compositor ignores a token it did not issue, so an X11 id taken for one
// costs nothing. `tokenGiven`: XDG_ACTIVATION_TOKEN was set.
const char* PlatformChooseActivationToken(int tokenGiven, const char* token, const char* startupId,
                                          int waylandSession);

// The text that completes the startup sequence `id`: "remove: ID=" and the id,
// quoted when it holds a blank, '"' or '\' (those two then escaped with '\').
// 0 when it does not fit.
int PlatformStartupRemoveMessage(const char* id, char* out, int size);
// Completes the startup sequence `id` on the X display of $DISPLAY: the
// remove message goes to the root window. With `window` nonzero, the window
// carries the id as _NET_STARTUP_ID first. libX11 is loaded only now.
// 0 when there is no id, no display, or the message could not be sent.
int PlatformCompleteStartup(const char* id, unsigned long window);
// Completes the launch `id` on the Wayland compositor of $WAYLAND_DISPLAY
// that keeps launches in a list of its own (GNOME's, through gtk_shell1), for
// a game whose window is not on Wayland or that has none: the X11 message
// above never reaches that list. libwayland-client is loaded only now
// (platform/startup_wayland_linux.cc). 0 when the compositor offers no such
// request, or there is none.
int PlatformCompleteWaylandStartup(const char* id);

#endif
