/* A plain SDL 1.2 program with no launcher: a 640x480 software window that
 * draws and flips like the demo (about 60 frames a second, the whole
 * screen each frame) until it is ended. bench/scale.sh runs it with
 * orvan_frame_time.so preloaded, as the reference the demo's frames under
 * the launcher are measured against; sdl12-compat's variables set by hand
 * scale it the same way the launcher would. `-fullscreen`: a fullscreen
 * window, as the demo's. */
#include <SDL.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
  Uint32 flags = SDL_SWSURFACE;
  if (argc > 1 && strcmp(argv[1], "-fullscreen") == 0) flags |= SDL_FULLSCREEN;
  if (SDL_Init(SDL_INIT_VIDEO) < 0) {
    fprintf(stderr, "plain window: %s\n", SDL_GetError());
    return 1;
  }
  SDL_Surface* screen = SDL_SetVideoMode(640, 480, 32, flags);
  if (screen == NULL) {
    fprintf(stderr, "plain window: %s\n", SDL_GetError());
    SDL_Quit();
    return 1;
  }
  SDL_WM_SetCaption("Plain Window", "Plain Window");
  Uint32 background = SDL_MapRGB(screen->format, 16, 20, 32);
  Uint32 bar = SDL_MapRGB(screen->format, 40, 60, 110);
  Uint32 box = SDL_MapRGB(screen->format, 240, 180, 40);
  for (int frame = 0;; ++frame) {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
      if (event.type == SDL_QUIT) {
        SDL_Quit();
        return 0;
      }
    }
    SDL_FillRect(screen, NULL, background);
    SDL_Rect top = {0, 0, 640, 88};
    SDL_FillRect(screen, &top, bar);
    SDL_Rect moving = {(Sint16)(frame * 4 % 600), 300, 40, 12};
    SDL_FillRect(screen, &moving, box);
    SDL_Flip(screen);
    SDL_Delay(16);
  }
}
