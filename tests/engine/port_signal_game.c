/* A plain SDL 1.2 program with signal handlers of its own, made an engine
 * module by the porting kit. What it does comes from the environment; each
 * step is appended to $PG_LOG, one line each ("ready", "handler N",
 * "quit-event", "unblocked").
 *
 *   SG_SIGNAL  the signal its handler is for (a number; default SIGTERM)
 *   SG_API     "signal" (default), "sigaction", or "sysv" (the handler is
 *              reset by each signal and installs itself again)
 *   SG_HANDLER "note" (default): notes the signal; "exit": exit(SG_STATUS);
 *              "jump": siglongjmp back into main, which then calls
 *              exit(SG_STATUS) (SG_MODE "raise")
 *   SG_MODE    "wait-quit" (default): polls events until SDL_QUIT, then
 *                  returns SG_STATUS
 *              "spin": polls events forever, throwing SDL_QUIT away
 *              "allocate": allocates and frees in a loop forever (the
 *                  handler interrupts the allocator sooner or later)
 *              "block": blocks the signal with sigprocmask, waits for
 *                  SDL_QUIT, unblocks it, then returns
 *              "ignore": SIG_IGN for the signal, then as "wait-quit"
 *              "crash": writes through a null pointer
 *              "raise": raises the signal itself
 *   SG_TIMER   1: an interval timer sends SIGALRM every 10 ms;
 *   SG_CHILD   1: children that end at once are started every 10 ms
 *              (SIGCHLD)
 *   SG_STATUS  the status above (default 0) */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <SDL.h>
#include <setjmp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

static int s_status;
static int s_signal;
static int s_exit;
static int s_sysv;
static int s_jump;
static sigjmp_buf s_back;

static int Env(const char* name, int fallback) {
  const char* v = getenv(name);
  return v != NULL ? atoi(v) : fallback;
}

static const char* Text(const char* name, const char* fallback) {
  const char* v = getenv(name);
  return v != NULL ? v : fallback;
}

static void Note(const char* line) {
  const char* path = getenv("PG_LOG");
  if (path == NULL) return;
  FILE* f = fopen(path, "a");
  if (f == NULL) return;
  fprintf(f, "%s\n", line);
  fclose(f);
}

static void OnSignal(int sig) {
  if (s_sysv) signal(sig, OnSignal); /* the old way: the handler is reset each time */
  if (s_exit) exit(s_status);
  if (s_jump) siglongjmp(s_back, 1);
  char line[64];
  snprintf(line, sizeof line, "handler %d", sig);
  Note(line);
}

static void OnSignalInfo(int sig, siginfo_t* info, void* context) {
  (void)info;
  (void)context;
  OnSignal(sig);
}

static void Install(const char* api) {
  if (strcmp(api, "sigaction") == 0) {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = OnSignalInfo;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(s_signal, &action, NULL);
  } else if (strcmp(api, "sysv") == 0) {
    s_sysv = 1;
    sysv_signal(s_signal, OnSignal);
  } else {
    signal(s_signal, OnSignal);
  }
}

static int WaitForQuit(int forever) {
  for (;;) {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
      if (event.type != SDL_QUIT) continue;
      Note("quit-event");
      if (!forever) return 1;
    }
    SDL_Delay(5);
  }
}

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  s_status = Env("SG_STATUS", 0);
  s_signal = Env("SG_SIGNAL", SIGTERM);
  s_exit = strcmp(Text("SG_HANDLER", "note"), "exit") == 0;
  s_jump = strcmp(Text("SG_HANDLER", "note"), "jump") == 0;
  const char* mode = Text("SG_MODE", "wait-quit");
  SDL_Init(SDL_INIT_VIDEO);
  atexit(SDL_Quit);
  SDL_SetVideoMode(64, 48, 0, 0);
  Install(Text("SG_API", "signal"));
  if (strcmp(mode, "ignore") == 0) signal(s_signal, SIG_IGN);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, s_signal);
  if (strcmp(mode, "block") == 0) sigprocmask(SIG_BLOCK, &only, NULL);
  if (Env("SG_TIMER", 0)) {
    struct itimerval every = {{0, 10000}, {0, 10000}};
    setitimer(ITIMER_REAL, &every, NULL);
  }
  Note("ready");

  if (strcmp(mode, "allocate") == 0 || Env("SG_CHILD", 0)) {
    unsigned int seed = 1;
    for (unsigned long round = 0;; ++round) {
      if (Env("SG_CHILD", 0) && round % 2000 == 0) {
        pid_t child = fork();
        if (child == 0) _exit(0);
      }
      void* blocks[64];
      for (int i = 0; i < 64; ++i) blocks[i] = malloc((size_t)(rand_r(&seed) % 4096) + 1);
      for (int i = 0; i < 64; ++i) free(blocks[i]);
    }
  }
  if (strcmp(mode, "raise") == 0) {
    if (sigsetjmp(s_back, 1) != 0) {
      Note("back in main");
      exit(s_status);
    }
    raise(s_signal);
    Note("raised");
    return s_status;
  }
  if (strcmp(mode, "crash") == 0) {
    volatile int* nowhere = NULL;
    *nowhere = 1;
  }
  WaitForQuit(strcmp(mode, "spin") == 0);
  if (strcmp(mode, "block") == 0) {
    Note("unblocking");
    sigprocmask(SIG_UNBLOCK, &only, NULL);
  }
  return s_status;
}
