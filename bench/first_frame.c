/* Loaded with LD_PRELOAD into a game, under the launcher or as a plain
 * program: at the game's first frame on screen (its first SDL_Flip,
 * SDL_UpdateRect or SDL_UpdateRects) it appends the monotonic time in
 * microseconds to $ORVAN_FIRST_FRAME_FILE and ends the process at once, with
 * status 0. Both builds of a game end at the same point, so the time from
 * their start to that line is the figure bench/games.sh compares.
 *
 * The game's calls reach these definitions first (the preloaded object comes
 * first in the search order); nothing in the game or the launcher is changed. */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <SDL.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

static void FirstFrame(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  const char* path = getenv("ORVAN_FIRST_FRAME_FILE");
  if (path != NULL) {
    char line[32];
    int n = snprintf(line, sizeof line, "%lld\n", (long long)t.tv_sec * 1000000 + t.tv_nsec / 1000);
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || write(fd, line, (size_t)n) != n) _exit(3);
    close(fd);
  }
  _exit(0);
}

int SDL_Flip(SDL_Surface* screen) {
  (void)screen;
  FirstFrame();
  return 0;
}

void SDL_UpdateRect(SDL_Surface* screen, Sint32 x, Sint32 y, Uint32 w, Uint32 h) {
  (void)screen, (void)x, (void)y, (void)w, (void)h;
  FirstFrame();
}

void SDL_UpdateRects(SDL_Surface* screen, int count, SDL_Rect* rects) {
  (void)screen, (void)count, (void)rects;
  FirstFrame();
}
