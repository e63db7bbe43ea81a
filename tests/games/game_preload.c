/* Loaded with LD_PRELOAD into a real game under the launcher by
 * games_test.cc, so that an unchanged game can be watched and kept inside the
 * test's folders:
 *
 *   - each cycle's first frame on screen (the first SDL_Flip, SDL_UpdateRect
 *     or SDL_UpdateRects after an SDL_SetVideoMode) appends "frame" to
 *     $GAME_PRELOAD_EVENTS, so the test knows the game is up and drawing;
 *   - getpwuid() answers $HOME as the home folder: games that keep their
 *     files in the password database's home would write into the real one;
 *   - with GAME_PRELOAD_RESTART=1, the first frame asks the porting kit for
 *     another cycle (orvan_port_request_restart, found in the loaded
 *     zizuzo.so), as a game that wants a restart would;
 *   - with GAME_PRELOAD_CLICK=1, the first frame is followed by a click (a
 *     mouse button released), as a player who skips an intro; the first
 *     SDL_WaitEvent after it appends "waiting" to $GAME_PRELOAD_EVENTS, so
 *     the test knows the game is blocked in a menu waiting for input.
 *
 * The preloaded definitions come first in the search order, for the
 * launcher and the module alike, and call the real ones. */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <SDL.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int drawn;   /* the current window has shown a frame */
static int asked;   /* the restart was asked for */
static int clicked; /* the click was sent */
static int waited;  /* SDL_WaitEvent was called after the click */

static void Event(const char* text) {
  const char* path = getenv("GAME_PRELOAD_EVENTS");
  if (path == NULL) return;
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  size_t n = strlen(text);
  if (write(fd, text, n) != (ssize_t)n) {
    /* The test waits for the line and says so when it never comes. */
  }
  close(fd);
}

static int FindModule(struct dl_phdr_info* info, size_t size, void* data) {
  (void)size;
  size_t n = strlen(info->dlpi_name);
  if (n >= 10 && strcmp(info->dlpi_name + n - 10, "/zizuzo.so") == 0) {
    snprintf((char*)data, 4096, "%s", info->dlpi_name);
    return 1;
  }
  return 0;
}

static void AskRestart(void) {
  const char* want = getenv("GAME_PRELOAD_RESTART");
  if (asked || want == NULL || strcmp(want, "1") != 0) return;
  asked = 1;
  char path[4096] = "";
  dl_iterate_phdr(FindModule, path);
  void* module = path[0] ? dlopen(path, RTLD_LAZY | RTLD_NOLOAD) : NULL;
  int (*request)(void) = module ? (int (*)(void))dlsym(module, "orvan_port_request_restart") : NULL;
  Event(request != NULL && request() == 1 ? "restart asked\n" : "restart refused\n");
  if (module != NULL) dlclose(module);
}

static void Click(void) {
  const char* want = getenv("GAME_PRELOAD_CLICK");
  if (clicked || want == NULL || strcmp(want, "1") != 0) return;
  clicked = 1;
  SDL_Event click;
  memset(&click, 0, sizeof click);
  click.type = SDL_MOUSEBUTTONUP;
  click.button.button = SDL_BUTTON_LEFT;
  click.button.state = SDL_RELEASED;
  if (SDL_PushEvent(&click) != 0) Event("click refused\n");
}

static void Drawn(void) {
  if (drawn) return;
  drawn = 1;
  Event("frame\n");
  AskRestart();
  Click();
}

#define REAL(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

SDL_Surface* SDL_SetVideoMode(int width, int height, int bpp, Uint32 flags) {
  drawn = 0;
  return REAL(SDL_SetVideoMode)(width, height, bpp, flags);
}

int SDL_Flip(SDL_Surface* screen) {
  int rc = REAL(SDL_Flip)(screen);
  Drawn();
  return rc;
}

void SDL_UpdateRect(SDL_Surface* screen, Sint32 x, Sint32 y, Uint32 w, Uint32 h) {
  REAL(SDL_UpdateRect)(screen, x, y, w, h);
  Drawn();
}

void SDL_UpdateRects(SDL_Surface* screen, int count, SDL_Rect* rects) {
  REAL(SDL_UpdateRects)(screen, count, rects);
  Drawn();
}

int SDL_WaitEvent(SDL_Event* event) {
  if (clicked && !waited) {
    waited = 1;
    Event("waiting\n");
  }
  return REAL(SDL_WaitEvent)(event);
}

struct passwd* getpwuid(uid_t uid) {
  static struct passwd entry;
  struct passwd* real = REAL(getpwuid)(uid);
  const char* home = getenv("HOME");
  if (real == NULL || home == NULL || uid != getuid()) return real;
  entry = *real;
  entry.pw_dir = (char*)home;
  return &entry;
}
