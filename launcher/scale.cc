// How large the game's window is shown.
//
// Games made for SDL 1.2 ask for windows of 640x480 and thereabouts, a
// postage stamp on today's screens. sdl12-compat can show such a window at
// a multiple of its size (SDL12COMPAT_WINDOW_SCALING, with the mouse mapped
// back) and with nearest-neighbour sampling (SDL12COMPAT_SCALE_METHOD), so
// the launcher only chooses the multiple: whole numbers keep every pixel
// the same size, and the window must fit the screen's work area.
#include "launcher/scale.h"

#include <SDL.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "launcher/desktop.h"
#include "launcher/launcher.h"
#include "platform/scale.h"

namespace {

const char kPreferenceKey[] = "WindowScale";
const char kScalingVariable[] = "SDL12COMPAT_WINDOW_SCALING";
const char kMethodVariable[] = "SDL12COMPAT_SCALE_METHOD";
const char kHighDpiVariable[] = "SDL12COMPAT_HIGHDPI";
const char kRendererVariable[] = "SDL_RENDER_DRIVER";
const char kFramebufferVariable[] = "SDL_FRAMEBUFFER_ACCELERATION";

// What the driver read before the media layer started, for this cycle.
struct ScaleState {
  int compat;
  int havePreference;
  char preference[64];
  double desktopScale;
  char desktopSource[64];
  int desktopWidth, desktopHeight;  // as the media layer started, before any window
  int softwareServer;
  char softwareWhy[96];
  int lent;  // a variable is lent for the current SDL_SetVideoMode
};
ScaleState s_state;

// sdl12-compat reports itself as 1.2.50 and later; classic SDL stopped at 1.2.15.
int MediaLayerIsCompat(void) {
  const SDL_version* v = SDL_Linked_Version();
  return v != nullptr && v->major == 1 && v->minor == 2 && v->patch >= 50;
}

// The multiple wanted before the screen's size is looked at; `why` says whose.
int WantedScale(const WindowScaleInput& in, char* why, size_t size) {
  char note[128] = "";
  if (in.preference != nullptr) {
    int scale = ParseWindowScale(in.preference);
    if (scale > 0) {
      snprintf(why, size, "the player's preference %s=%d", kPreferenceKey, scale);
      return scale;
    }
    snprintf(note, sizeof note, "the preference %s=\"%.20s\" is no whole number from 1 to %d; ", kPreferenceKey,
             in.preference, (int)kMaxWindowScale);
  }
  int bundle = ParseWindowScale(in.bundle);
  if (bundle > 0) {
    snprintf(why, size, "%sthe game's default window-scale=%d", note, bundle);
    return bundle;
  }
  int desktop = in.desktopScale >= 1 ? (int)in.desktopScale : 1;
  if (desktop > kMaxWindowScale) desktop = kMaxWindowScale;
  if (in.desktopScale > 0) {
    snprintf(why, size, "%sthe desktop's scale %g%s", note, in.desktopScale,
             (double)desktop != in.desktopScale ? ", taken down to a whole number" : "");
  } else {
    snprintf(why, size, "%sthe desktop's scale is unknown", note);
  }
  return desktop;
}

}  // namespace

int ChooseSoftwareDrawing(const WindowScaleInput& in) {
  return in.compat && in.x11 && in.softwareServer && !in.opengl && !in.playerRenderer;
}

int ParseWindowScale(const char* text) {
  if (text == nullptr || text[0] < '1' || text[0] > '0' + kMaxWindowScale || text[1] != '\0') return 0;
  return text[0] - '0';
}

void ChooseWindowScale(const WindowScaleInput& in, WindowScaleChoice* out) {
  out->scale = 1;
  out->why[0] = '\0';
  if (!in.compat) {
    snprintf(out->why, sizeof out->why, "%s",
             "not scaled: the media layer is classic SDL 1.2, which has no window scaling (sdl12-compat has)");
    return;
  }
  if (in.playerScaling) {
    out->scale = 0;
    snprintf(out->why, sizeof out->why, "%s", "the player's SDL12COMPAT_WINDOW_SCALING decides");
    return;
  }
  if (in.fullscreen) {
    snprintf(out->why, sizeof out->why, "%s",
             "fullscreen: the media layer scales the picture to the screen, aspect kept, the monitor's mode unchanged");
    return;
  }
  if (in.opengl) {
    snprintf(out->why, sizeof out->why, "%s", "not scaled: an OpenGL game draws at the size it chose");
    return;
  }
  if (in.resizable) {
    snprintf(out->why, sizeof out->why, "%s", "not scaled: the game's window is resizable, the game sizes it");
    return;
  }
  if (in.compositorScales) {
    snprintf(out->why, sizeof out->why, "%s",
             "not scaled by the launcher: on Wayland the window keeps its size in the compositor's units, drawn at its output's pixel density");
    return;
  }
  char wanted[200];
  int scale = WantedScale(in, wanted, sizeof wanted);
  // A window manager's work area spans all monitors; the window opens
  // centred on the media layer's first, which may be the smaller one.
  int areaWidth = in.areaWidth, areaHeight = in.areaHeight;
  if (in.displayWidth > 0 && in.displayHeight > 0) {
    if (areaWidth <= 0 || in.displayWidth < areaWidth) areaWidth = in.displayWidth;
    if (areaHeight <= 0 || in.displayHeight < areaHeight) areaHeight = in.displayHeight;
  }
  int fitted = scale;
  if (areaWidth > 0 && areaHeight > 0 && in.width > 0 && in.height > 0) {
    while (fitted > 1 && ((long)in.width * fitted > areaWidth || (long)in.height * fitted > areaHeight)) {
      --fitted;
    }
  }
  out->scale = fitted;
  if (fitted < scale) {
    snprintf(out->why, sizeof out->why, "%s; %d would not fit the work area %dx%d", wanted, scale, areaWidth,
             areaHeight);
  } else {
    snprintf(out->why, sizeof out->why, "%s", wanted);
  }
}

void ScaleBeforeMediaLayer(void) {
  memset(&s_state, 0, sizeof s_state);
  s_state.compat = MediaLayerIsCompat();
  const char* preference = GetSystemPreference(0, g_AppNameLong, kPreferenceKey, nullptr);
  if (preference != nullptr) {
    s_state.havePreference = 1;
    snprintf(s_state.preference, sizeof s_state.preference, "%.63s", preference);
  }
  s_state.desktopScale = PlatformDesktopScale(s_state.desktopSource, sizeof s_state.desktopSource);
  if (!s_state.compat) return;
  s_state.softwareServer = PlatformX11DrawsInSoftware(s_state.softwareWhy, sizeof s_state.softwareWhy);
  // The method is read once, as the media layer starts, before any window
  // is asked for, so before the launcher knows whether the game goes
  // fullscreen, where 480 rows fill 2160 at 4.5 times: nearest for every
  // picture the media layer scales. Smoothing would blur the game's edges
  // there; nearest keeps them sharp, its pixels one screen pixel apart in
  // size at most.
  PlatformLendScaleVariable(kMethodVariable, "nearest");
}

void ScaleAfterMediaLayer(int started) {
  PlatformForgetScaleVariables();
  const SDL_VideoInfo* info = started ? SDL_GetVideoInfo() : nullptr;
  if (info != nullptr) {
    s_state.desktopWidth = info->current_w;
    s_state.desktopHeight = info->current_h;
  }
}

// In a frame of its own: ScaleBeforeWindow runs under the game's own calls
// (SDL_SetVideoMode), and a log buffer in its frame would deepen the stack
// the game touches by its size (the compiler probes every page of a large
// frame).
static __attribute__((noinline)) void LogWindowScale(int width, int height, const WindowScaleChoice& choice) {
  char text[kLogTextSize];
  if (choice.scale == 0) {
    Logf("[screen] window %dx%d: %s\n", width, height, choice.why);
  } else if (choice.scale == 1) {
    Logf("[screen] window %dx%d at scale 1: %s (%s)\n", width, height, EscapeForLog(choice.why, text, sizeof text),
         s_state.desktopSource);
  } else {
    Logf("[screen] window %dx%d shown at scale %d (%dx%d): %s (%s)\n", width, height, choice.scale,
         width * choice.scale, height * choice.scale, EscapeForLog(choice.why, text, sizeof text),
         s_state.desktopSource);
  }
}

void ScaleBeforeWindow(int width, int height, unsigned flags) {
  char driver[32] = "";
  WindowScaleInput in = {};
  in.compat = s_state.compat;
  in.playerScaling = PlatformPlayerSetVariable(kScalingVariable);
  const int named = SDL_VideoDriverName(driver, sizeof driver) != nullptr;
  in.compositorScales = named && strcmp(driver, "wayland") == 0;
  in.x11 = named && strcmp(driver, "x11") == 0;
  in.softwareServer = s_state.softwareServer;
  in.playerRenderer = PlatformPlayerSetVariable(kRendererVariable) || PlatformPlayerSetVariable(kFramebufferVariable);
  in.fullscreen = (flags & SDL_FULLSCREEN) != 0;
  in.resizable = (flags & SDL_RESIZABLE) != 0;
  in.opengl = (flags & SDL_OPENGL) != 0;
  in.width = width;
  in.height = height;
  in.preference = s_state.havePreference ? s_state.preference : nullptr;
  in.bundle = TheBundleOptions()->windowScale;
  in.desktopScale = s_state.desktopScale;
  if (!in.fullscreen && !in.compositorScales) {
    PlatformWorkArea(&in.areaWidth, &in.areaHeight);
    in.displayWidth = s_state.desktopWidth;
    in.displayHeight = s_state.desktopHeight;
  }
  WindowScaleChoice choice;
  ChooseWindowScale(in, &choice);
  LogWindowScale(width, height, choice);
  // On Wayland the window keeps its size in the compositor's units, and
  // sdl12-compat draws it at the output's own pixel density (its HiDPI
  // switch), scaling the picture itself, nearest-neighbour: the compositor
  // would smooth it.
  if (in.compositorScales && !in.fullscreen && !in.opengl && !in.resizable && in.compat && !in.playerScaling) {
    s_state.lent = PlatformLendScaleVariable(kHighDpiVariable, "1");
  }
  // Read while this window is made (the framebuffer's once per start of the
  // media layer's video): both, or SDL2 puts the software renderer's picture
  // through OpenGL all the same.
  if (ChooseSoftwareDrawing(in)) {
    Logf("[screen] drawn by SDL's software renderer into a shared-memory X image: %s\n", s_state.softwareWhy);
    s_state.lent |= PlatformLendScaleVariable(kRendererVariable, "software");
    s_state.lent |= PlatformLendScaleVariable(kFramebufferVariable, "0");
  }
  if (choice.scale > 1) {
    char value[16];
    snprintf(value, sizeof value, "%d", choice.scale);
    s_state.lent |= PlatformLendScaleVariable(kScalingVariable, value);
  }
}

void ScaleAfterWindow(void) {
  if (s_state.lent) PlatformForgetScaleVariables();
  s_state.lent = 0;
}
