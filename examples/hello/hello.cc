// Hello Orvan: the smallest game that uses what the launcher offers. It
// counts its starts in a preference, writes to the launcher's log, draws a
// square that bounces, restarts on R and ends on Escape or the window's
// close button. "-frames N" ends each run after N frames (for a headless
// check: SDL_VIDEODRIVER=dummy).
#include <SDL.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "orvan_engine.h"
#include "orvan_launcher.h"

namespace {

// The preferences domain "com.brambleford.HelloOrvan". Values are kept per
// user and per machine.
const char kDomain[] = "HelloOrvan";

SDL_Surface* screen;
int frames = -1;  // -frames N; -1: until the player ends the game
int restart;

// The number of earlier starts on this machine, plus this one, stored back.
int CountStart() {
  // The text lives in a buffer the launcher reuses at its next call: read it
  // (or copy it) before calling anything else.
  int starts = atoi(GetSystemPreference(0, kDomain, "Starts", "0")) + 1;
  char value[16];
  snprintf(value, sizeof value, "%d", starts);
  if (!SetSystemPreference(0, kDomain, "Starts", value)) {
    Logf("[hello] could not store the start count\n");
  }
  return starts;
}

void Draw(int frame, int starts) {
  SDL_FillRect(screen, nullptr, SDL_MapRGB(screen->format, 16, 24, 48));
  int x = frame * 3 % (2 * (screen->w - 32));
  if (x > screen->w - 32) x = 2 * (screen->w - 32) - x;
  SDL_Rect square = {static_cast<Sint16>(x), static_cast<Sint16>(screen->h / 2 - 16), 32, 32};
  SDL_FillRect(screen, &square, SDL_MapRGB(screen->format, 250, 200, 60));
  // One small mark per start.
  for (int i = 0; i < starts && i < 40; ++i) {
    SDL_Rect mark = {static_cast<Sint16>(8 + i * 8), 8, 6, 6};
    SDL_FillRect(screen, &mark, SDL_MapRGB(screen->format, 120, 220, 140));
  }
  SDL_Flip(screen);
}

}  // namespace

int vokGetAppName(char* shortName, char* longName, char* appId, int* build) {
  // 256 bytes each: at most 255 characters and the terminator.
  snprintf(shortName, 256, "%s", "HelloOrvan");
  snprintf(longName, 256, "%s", "Hello Orvan");
  snprintf(appId, 256, "%s", "hello-orvan");
  *build = 1;
  return 1;
}

int vokCreate(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (strcmp(argv[i], "-frames") == 0) frames = atoi(argv[i + 1]);
  }
  int starts = CountStart();
  Logf("[hello] start %d on launcher %s\n", starts, ORVAN_LAUNCHER_VERSION);
  // The video subsystem is up; the window must be opened again every cycle.
  screen = SDL_SetVideoMode(320, 240, 0, SDL_SWSURFACE);
  if (screen == nullptr) {
    Logf("[hello] no window: %s\n", SDL_GetError());
    return 1;  // leave at once; vokClose still follows
  }
  SDL_WM_SetCaption("Hello Orvan", nullptr);
  Draw(0, starts);
  return 0;
}

int vokRun(void) {
  restart = 0;
  int starts = atoi(GetSystemPreference(0, kDomain, "Starts", "1"));
  for (int frame = 0; frames < 0 || frame < frames; ++frame) {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
      if (event.type == SDL_QUIT) return 0;  // close button, or the desktop's quit request
      if (event.type == SDL_KEYDOWN && event.key.keysym.sym == SDLK_ESCAPE) return 0;
      if (event.type == SDL_KEYDOWN && event.key.keysym.sym == SDLK_r) {
        restart = 1;
        return 0;
      }
    }
    Draw(frame, starts);
    SDL_Delay(16);
  }
  return 0;
}

int vokClose(void) {
  Logf("[hello] closing%s\n", restart ? " for a restart" : "");
  return restart;
}

int vokSendIPC(const char* message) {
  // Valid only during this call.
  Logf("[hello] message: %s\n", message);
  return 1;
}
