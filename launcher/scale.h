// How large the game's window is shown: a whole multiple of the size the
// game asks for, following the desktop's own scale, the player's preference
// or the bundle's default, and never larger than the screen's work area
// (launcher/scale.cc). The media layer (sdl12-compat) does the scaling.
#ifndef ORVAN_LAUNCHER_SCALE_H
#define ORVAN_LAUNCHER_SCALE_H

#include "launcher/internal.h"

enum { kMaxWindowScale = 8 };

struct WindowScaleInput {
  int compat;            // the media layer is sdl12-compat (classic SDL 1.2 cannot scale)
  int playerScaling;     // the player set SDL12COMPAT_WINDOW_SCALING
  int compositorScales;  // Wayland: the compositor scales windows to its outputs
  int fullscreen, resizable, opengl;  // what the game asks of its window
  int width, height;     // the window's size as the game asks for it
  const char* preference;  // the player's WindowScale preference; null: none
  const char* bundle;      // the bundle's window-scale: "" or "auto", or 1 to 8
  double desktopScale;     // 0: unknown
  int areaWidth, areaHeight;  // the work area of all monitors together; 0: unknown
  int displayWidth, displayHeight;  // the monitor the window opens on (the media layer's first); 0: unknown
  int x11;                 // the media layer draws through SDL2's X11 driver
  int softwareServer;      // ... to an X server that gives its clients no GPU
  int playerRenderer;      // the player set SDL_RENDER_DRIVER or SDL_FRAMEBUFFER_ACCELERATION
};

struct WindowScaleChoice {
  int scale;       // 0: the player's own setting stands; else 1 to kMaxWindowScale
  char why[256];   // for the log
};

// The decision alone, without a display, for the tests.
void ChooseWindowScale(const WindowScaleInput& in, WindowScaleChoice* out) ORVAN_HIDDEN;
// 1 when the window is better drawn by SDL2's software renderer straight
// into a shared-memory X image than through OpenGL, which on an X server
// without a GPU is Mesa's software rasterizer and a second copy.
int ChooseSoftwareDrawing(const WindowScaleInput& in) ORVAN_HIDDEN;
// 1 to kMaxWindowScale for a text that is exactly such a number, else 0.
int ParseWindowScale(const char* text) ORVAN_HIDDEN;

// The driver, around the media layer's start: reads the preference and the
// desktop's scale, and chooses the scaling method (nearest for whole
// multiples) for the media layer's start.
void ScaleBeforeMediaLayer(void) ORVAN_HIDDEN;
void ScaleAfterMediaLayer(int started) ORVAN_HIDDEN;
// Around each SDL_SetVideoMode of the engine's: lends the media layer the
// scale chosen for a window of that size and those flags, then takes it back.
void ScaleBeforeWindow(int width, int height, unsigned flags) ORVAN_HIDDEN;
void ScaleAfterWindow(void) ORVAN_HIDDEN;

#endif
