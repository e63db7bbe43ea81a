// The game's presence on the player's desktop, as the launcher decides it:
// which desktop entry its window belongs to, its icon, the launch feedback,
// and the bundle's own choices about them (launcher/desktop.cc).
#ifndef ORVAN_LAUNCHER_DESKTOP_H
#define ORVAN_LAUNCHER_DESKTOP_H

#include <stddef.h>

#include "launcher/internal.h"

// The bundle's choices, from Contents/Resources/orvan-bundle.conf (written by
// orvan_add_bundle): lines "key=value", '#' starts a comment line.
//   id=<desktop entry id>     default: com.brambleford.<executable's name>
//   crash-notice=yes|no       default: yes
//   window-scale=auto|1..8    default: auto (launcher/scale.h)
struct BundleOptions {
  char id[256];      // empty: none given, or not a desktop id
  int crashNotice;   // 1: tell the player of a crash on the next launch
  char windowScale[8];  // "" or "auto": follow the desktop's scale
  char problem[256]; // the first line that was not understood, for the log
};
// Reads `text` (the file's contents) into `options`, defaults first.
void ParseBundleOptions(const char* text, BundleOptions* options) ORVAN_HIDDEN;
// The options of the running bundle, read once per process.
const BundleOptions* TheBundleOptions(void) ORVAN_HIDDEN;
// The game's desktop entry id: the bundle's, else the default above. 0 when
// neither is a desktop id (an executable name with other characters).
int GameDesktopId(char* out, size_t size) ORVAN_HIDDEN;

// Called first thing in main: takes the desktop's one-shot launch variables
// out of the environment, and makes sure this launch's startup sequence is
// completed when the process ends without a window, unless the launch
// handed over (the running game then completes it once it is in front).
void DesktopLaunchBegins(void) ORVAN_HIDDEN;

// The game's window icon, Contents/Resources/orvan-icon.png: 1 with its
// path when the file is there.
int GameIconFile(char* out, size_t size) ORVAN_HIDDEN;

// The driver, around the media layer's start: the window class before, the
// icon after, once it has `started` (a game's own SDL_WM_SetIcon before its
// window replaces the icon).
void DesktopBeforeMediaLayer(void) ORVAN_HIDDEN;
void DesktopAfterMediaLayer(int started) ORVAN_HIDDEN;

// The running game, for a second launch's "Activate|" message: that launch's
// startup sequence ends once the window was raised (or could not be).
void DesktopCompleteHandOff(const char* startupId) ORVAN_HIDDEN;

// "file://" and `path` with every byte outside letters, digits and "/-._~"
// written as %XX. 0 when it does not fit.
int FileUrl(const char* path, char* out, size_t size) ORVAN_HIDDEN;

#endif
