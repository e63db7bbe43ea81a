/* A plain SDL 1.2 program, built unchanged as an engine module with
 * orvan_add_engine(... MAIN ...) to try the porting kit (and as a plain
 * executable too, to show it is one). What it does comes from the
 * environment; each step is appended to $PG_LOG, one line each.
 *
 *   PG_MODE   "return" (default): main returns PG_STATUS
 *             "exit": exit(PG_STATUS) from a nested call
 *             "exit-in-handler": a handler calls exit(PG_STATUS + 1), then
 *                 main calls exit(PG_STATUS)
 *             "signal-exit": a SIGUSR1 handler of the game's calls exit()
 *                 (with 75 while PG_RESTARTS says so), raised in main
 *             "thread-exit": another thread calls exit(PG_STATUS) while
 *                 main waits for it
 *             "quit-then-poll": SDL_Quit, then 100 polls for events
 *             "wait-quit": polls events until SDL_QUIT, then returns
 *             "ignore-quit": polls events forever, throwing SDL_QUIT away
 *             "crash": writes PG_LINES lines to stderr, then a null write
 *             "crash-stdout": the same, the lines to stdout
 *             "double-free": frees a block twice (glibc says so on standard
 *                 error and aborts)
 *   PG_STATUS  the status above (default 0)
 *   PG_HANDLERS  how many atexit handlers to register (default 1); each
 *             counts its call, and the last to run logs the count
 *   PG_CURSOR  when 1, a cursor of the game's own is made and shown, and an
 *             atexit handler frees it (a double free once the media layer
 *             has gone, under a real display)
 *   PG_OUTPUT  bytes written to standard output before anything else
 *   PG_RESTARTS  main returns 75 (the status the test module restarts on)
 *             in this many cycles first; a global counts the cycles, and
 *             keeps counting across restarts
 *
 * Lines: "main cycle=N", "sdl-init rc=R", "handlers ran=N video=V" (V: 1
 * while the media layer's video part is still up), "quit-event",
 * "polled N". */
#include <SDL.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int s_handlersRan;
static int s_handlers;
static int s_status;
static int s_cycles; /* never reset: a restart keeps the module's globals */

static void Note(const char* format, int value) {
  const char* path = getenv("PG_LOG");
  if (path == NULL) return;
  FILE* f = fopen(path, "a");
  if (f == NULL) return;
  fprintf(f, format, value);
  fputc('\n', f);
  fclose(f);
}

static void Handler(void) {
  if (++s_handlersRan == s_handlers) {
    FILE* f = fopen(getenv("PG_LOG") ? getenv("PG_LOG") : "/dev/null", "a");
    if (f != NULL) {
      fprintf(f, "handlers ran=%d video=%d\n", s_handlersRan, SDL_WasInit(SDL_INIT_VIDEO) ? 1 : 0);
      fclose(f);
    }
  }
}

static SDL_Cursor* s_cursor;

static void FreeCursor(void) {
  SDL_FreeCursor(s_cursor);
  s_cursor = NULL;
}

static void ExitingHandler(void) { exit(s_status + 1); }

static void __attribute__((noinline)) LeaveDeeper(void) { exit(s_status); }

static void __attribute__((noinline)) Leave(void) {
  LeaveDeeper();
}

static int Env(const char* name, int fallback);

static void ExitFromSignal(int sig) {
  (void)sig;
  exit(s_cycles <= Env("PG_RESTARTS", 0) ? 75 : s_status);
}

static void* ExitFromThread(void* arg) {
  (void)arg;
  exit(s_status);
}

static int Env(const char* name, int fallback) {
  const char* v = getenv(name);
  return v != NULL ? atoi(v) : fallback;
}

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  const char* mode = getenv("PG_MODE") ? getenv("PG_MODE") : "return";
  s_status = Env("PG_STATUS", 0);
  s_handlers = Env("PG_HANDLERS", 1);
  s_handlersRan = 0;
  Note("main cycle=%d", ++s_cycles);

  long output = Env("PG_OUTPUT", 0);
  static char line[1024];
  memset(line, 'x', sizeof line - 1);
  line[sizeof line - 1] = '\n';
  for (long done = 0; done < output; done += (long)sizeof line) {
    fwrite(line, 1, sizeof line, stdout);
  }

  int rc = SDL_Init(SDL_INIT_VIDEO | SDL_INIT_TIMER);
  Note("sdl-init rc=%d", rc);
  atexit(SDL_Quit);
  for (int i = 0; i < s_handlers; ++i) atexit(Handler);
  if (SDL_SetVideoMode(64, 48, 0, 0) == NULL) Note("no video mode", 0);
  if (Env("PG_CURSOR", 0)) {
    static Uint8 data[32], mask[32];
    memset(mask, 0xff, sizeof mask);
    s_cursor = SDL_CreateCursor(data, mask, 16, 16, 0, 0);
    if (s_cursor != NULL) SDL_SetCursor(s_cursor);
    Note("cursor %d", s_cursor != NULL);
    atexit(FreeCursor);
  }

  if (strcmp(mode, "exit") == 0) Leave();
  if (strcmp(mode, "exit-in-handler") == 0) {
    atexit(ExitingHandler);
    exit(s_status);
  }
  if (strcmp(mode, "signal-exit") == 0) {
    signal(SIGUSR1, ExitFromSignal);
    raise(SIGUSR1);
    Note("signal not taken", 0);
  }
  if (strcmp(mode, "thread-exit") == 0) {
    pthread_t thread;
    pthread_create(&thread, NULL, ExitFromThread, NULL);
    pthread_join(thread, NULL);
  }
  if (strcmp(mode, "quit-then-poll") == 0) {
    SDL_Quit();
    SDL_Event event;
    int polled = 0;
    for (int i = 0; i < 100; ++i) {
      while (SDL_PollEvent(&event)) {
      }
      ++polled;
    }
    Note("polled %d", polled);
  }
  if (strcmp(mode, "wait-quit") == 0 || strcmp(mode, "ignore-quit") == 0) {
    int ignore = strcmp(mode, "ignore-quit") == 0;
    for (;;) {
      SDL_Event event;
      while (SDL_PollEvent(&event)) {
        if (event.type != SDL_QUIT) continue;
        Note("quit-event", 0);
        if (!ignore) return s_status;
      }
      SDL_Delay(5);
    }
  }
  if (strcmp(mode, "double-free") == 0) {
    char* volatile block = malloc(64);
    free(block);
    free(block);
  }
  if (strcmp(mode, "crash") == 0 || strcmp(mode, "crash-stdout") == 0) {
    FILE* to = strcmp(mode, "crash") == 0 ? stderr : stdout;
    for (int i = 0; i < Env("PG_LINES", 3); ++i) fprintf(to, "game line %d\n", i);
    volatile int* nowhere = NULL;
    *nowhere = 1;
  }
  if (s_cycles <= Env("PG_RESTARTS", 0)) return 75;
  return s_status;
}
