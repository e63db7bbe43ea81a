/* The porting kit: the engine entry points around a game's own main.
 *
 * orvan_add_engine(... MAIN ...) compiles the game's sources with main
 * renamed orvan_game_main and links the module with the linker's symbol
 * wrapping for exit, atexit, on_exit and the media layer's start and stop
 * calls: the game's references to them reach the __wrap_ functions below,
 * and __real_ names reach the originals. Only the module's own objects are
 * affected; the launcher and every shared library keep the originals.
 *
 *   vokCreate  keeps a copy of the arguments
 *   vokRun     runs the game's main; exit() on this thread comes back here
 *              (siglongjmp), then the handlers the game registered run, newest
 *              first, each once
 *   vokClose   another cycle only when the module allows restarts and one
 *              was asked for
 *
 * The game's signal handlers and masks: orvan_port_signals.c.
 */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <pthread.h>
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "orvan_engine.h"
#include "orvan_launcher.h"
#include "orvan_port.h"
#include "port/port_internal.h"

/* The game's main, renamed at compile time. */
extern int orvan_game_main(int argc, char** argv);

/* What the module answers: defined by a source orvan_add_engine writes into
 * the module, or else by the kit's defaults (orvan_port_defaults.c, weak).
 * Declared only, here, so that the compiler cannot take a default's value. */
extern const char orvan_port_config_name[];
extern const char orvan_port_config_long_name[];
extern const char orvan_port_config_id[];
extern const int orvan_port_config_build;
extern const int orvan_port_config_restart;        /* 1: restarts allowed */
extern const int orvan_port_config_restart_status; /* exit status asking for one, or -1 */

/* The originals, reached through the linker's wrapping. Uint32 is unsigned
 * int in SDL 1.2; the kit needs no SDL header of its own. */
void __real_exit(int status) __attribute__((noreturn));
int __real_SDL_InitSubSystem(unsigned int flags);
void __real_SDL_QuitSubSystem(unsigned int flags);
unsigned int SDL_WasInit(unsigned int flags);

/* The launcher's exit status is the game's: absent in a launcher older than
 * the kit, which then keeps its own. */
extern void OrvanSetExitStatus(int status) __attribute__((weak));

enum { kSdlEverything = 0x0000FFFFu, kMessages = 32, kMessageSize = 4096 };

typedef struct {
  void (*plain)(void);            /* atexit */
  void (*withStatus)(int, void*); /* on_exit */
  void* arg;
} Handler;

static pthread_mutex_t s_lock = PTHREAD_MUTEX_INITIALIZER;

/* The cycle; written on the engine's thread, read by others under s_lock. */
static int s_inCycle;
static pthread_t s_engineThread;
static int s_argc;
static char** s_argv;
/* The signal mask is saved too: a game's own signal handler that calls
 * exit() must not leave its signal blocked for the rest of the process. */
static sigjmp_buf s_mainJump;     /* exit() while main runs */
static sigjmp_buf s_handlerJump;  /* exit() while a handler runs */
static int s_runningHandlers;
static volatile int s_exitStatus;
static volatile int s_exitSignal; /* exit() in a handler of this signal (< 0: forced) */
volatile sig_atomic_t g_portInMain;
pthread_t g_portEngineThread;
volatile sig_atomic_t g_portEngineTid;
static int s_restartAsked;
static int s_restartNext;
static unsigned int s_launcherOwned; /* media layer parts the launcher started */

/* Handlers the game registered, under s_lock. */
static Handler* s_handlers;
static int s_handlerCount;
static int s_handlerRoom;

/* Messages, under s_lock: a ring of the newest kMessages. */
static char s_messages[kMessages][kMessageSize];
static int s_messageFirst;
static int s_messageCount;

/* ------------------------------------------------------------------------
 * Engine entry points. */

int vokGetAppName(char* shortName, char* longName, char* appId, int* build) {
  /* Unnamed, the game is called as its executable is. */
  const char* name = orvan_port_config_name[0] != '\0' ? orvan_port_config_name : g_AppFilename;
  const char* longer = orvan_port_config_long_name[0] != '\0' ? orvan_port_config_long_name : name;
  snprintf(shortName, 256, "%s", name);
  snprintf(longName, 256, "%s", longer);
  /* Unnamed, the ID is the one orvan_add_bundle gives the bundle by default. */
  if (orvan_port_config_id[0] != '\0') {
    snprintf(appId, 256, "%s", orvan_port_config_id);
  } else {
    int n = snprintf(appId, 256, "com.brambleford.%s", g_AppFilename);
    if (n < 0 || n >= 256) snprintf(appId, 256, "%s", name);  /* never a cut name */
  }
  *build = orvan_port_config_build;
  return 1;
}

/* A copy the game may change (getopt reorders it) and keep pointers into.
 * Each cycle's copy stays: a global the game set from argv in one cycle may
 * still be read in the next (ten cycles at most, a few hundred bytes each). */
/* The copies need only stay reachable, so nothing reads them: volatile
 * keeps the compiler from dropping the stores. */
static char** volatile s_kept[16];
static int s_keptCount;

static char** CopyArguments(int argc, char** argv) {
  char** copy = (char**)calloc((size_t)argc + 1, sizeof *copy);
  if (copy == NULL) return NULL;
  for (int i = 0; i < argc; ++i) {
    copy[i] = strdup(argv[i] != NULL ? argv[i] : "");
    if (copy[i] == NULL) {
      while (i > 0) free(copy[--i]);
      free(copy);
      return NULL;
    }
  }
  if (s_keptCount < (int)(sizeof s_kept / sizeof s_kept[0])) s_kept[s_keptCount++] = copy;
  return copy;
}

int vokCreate(int argc, char** argv) {
  s_argv = CopyArguments(argc, argv);
  if (s_argv == NULL) {
    OrvanLogf("[port] Out of memory for the game's arguments\n");
    return 1;
  }
  s_argc = argc;
  /* Output that is carried into a file (not a terminal) reaches it, and a
   * crash report's last lines, line by line, as a terminal would see it. */
  if (!isatty(STDOUT_FILENO)) setvbuf(stdout, NULL, _IOLBF, BUFSIZ);
  s_launcherOwned = SDL_WasInit(kSdlEverything);
  pthread_mutex_lock(&s_lock);
  s_restartAsked = 0;
  s_restartNext = 0;
  pthread_mutex_unlock(&s_lock);
  return 0;
}

/* Runs and forgets the handlers registered so far, newest first; each is
 * taken off the list before it runs, so an exit() inside one (which comes
 * back here) goes on with the next, and none runs twice. */
static int RunHandlers(int first, int onEngineThread) {
  volatile int status = first;
  /* Only the engine's thread comes back here from exit(); another thread's
   * exit() inside a handler runs the rest itself and ends the process. */
  s_runningHandlers = onEngineThread;
  for (;;) {
    pthread_mutex_lock(&s_lock);
    if (s_handlerCount == 0) {
      pthread_mutex_unlock(&s_lock);
      break;
    }
    Handler h = s_handlers[--s_handlerCount];
    pthread_mutex_unlock(&s_lock);
    if (onEngineThread) {
      if (sigsetjmp(s_handlerJump, 1) != 0) {
        OrvanLogf("[port] exit(%d) inside an exit handler: going on with the others\n",
                  (int)s_exitStatus);
        status = s_exitStatus;
        continue;
      }
    }
    if (h.plain != NULL) {
      h.plain();
    } else {
      h.withStatus(status, h.arg);
    }
  }
  s_runningHandlers = 0;
  return status;
}

void PortEndCycleFromSignal(int status, int sig) {
  s_exitStatus = status;
  s_exitSignal = sig;
  siglongjmp(s_mainJump, 2);
}

/* A signal's short name, as sigabbrev_np gives it from glibc 2.32 on: the
   kit also runs on older systems. */
static const char* SignalAbbrev(int sig) {
  static const struct {
    int sig;
    const char* name;
  } names[] = {
      {SIGHUP, "HUP"},   {SIGINT, "INT"},     {SIGQUIT, "QUIT"}, {SIGILL, "ILL"},     {SIGTRAP, "TRAP"},
      {SIGABRT, "ABRT"}, {SIGBUS, "BUS"},     {SIGFPE, "FPE"},   {SIGKILL, "KILL"},   {SIGUSR1, "USR1"},
      {SIGSEGV, "SEGV"}, {SIGUSR2, "USR2"},   {SIGPIPE, "PIPE"}, {SIGALRM, "ALRM"},   {SIGTERM, "TERM"},
      {SIGCHLD, "CHLD"}, {SIGCONT, "CONT"},   {SIGSTOP, "STOP"}, {SIGTSTP, "TSTP"},   {SIGTTIN, "TTIN"},
      {SIGTTOU, "TTOU"}, {SIGURG, "URG"},     {SIGXCPU, "XCPU"}, {SIGXFSZ, "XFSZ"},   {SIGVTALRM, "VTALRM"},
      {SIGPROF, "PROF"}, {SIGWINCH, "WINCH"}, {SIGIO, "IO"},     {SIGPWR, "PWR"},     {SIGSYS, "SYS"},
  };
  for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i) {
    if (names[i].sig == sig) return names[i].name;
  }
  return NULL;
}

int vokRun(void) {
  int status;
  s_engineThread = pthread_self();
  g_portEngineThread = s_engineThread;
  g_portEngineTid = (sig_atomic_t)syscall(SYS_gettid);
  PortSignalsCycleBegins();
  optind = 1;  /* getopt starts over in every cycle */
  pthread_mutex_lock(&s_lock);
  s_inCycle = 1;
  pthread_mutex_unlock(&s_lock);
  /* The jump's value says how main ended: 0 not yet, 1 exit(), 2 exit()
   * in a signal handler of the game's. */
  switch (sigsetjmp(s_mainJump, 1)) {
    case 0:
      g_portInMain = 1;
      status = orvan_game_main(s_argc, s_argv);
      g_portInMain = 0;
      OrvanLogf("[port] The game's main returned %d\n", status);
      break;
    case 1:
      g_portInMain = 0;
      status = s_exitStatus;
      OrvanLogf("[port] The game called exit(%d): the cycle ends\n", status);
      break;
    default: {
      g_portInMain = 0;
      status = s_exitStatus;
      int sig = s_exitSignal < 0 ? -s_exitSignal : s_exitSignal;
      const char* name = SignalAbbrev(sig);
      OrvanLogf("[port] The game called exit(%d) in its SIG%s handler: the cycle ends%s\n", status,
                name != NULL ? name : "?",
                s_exitSignal < 0 ? " (its main was still inside a library call two seconds later)" : "");
      break;
    }
  }
  PortSignalsCycleEnds();
  int last = RunHandlers(status, 1);
  if (last != status) OrvanLogf("[port] The cycle ends with status %d\n", last);
  status = last;
  /* What a plain program's exit would have written out. */
  fflush(NULL);
  pthread_mutex_lock(&s_lock);
  s_inCycle = 0;
  s_restartNext = orvan_port_config_restart &&
                  (s_restartAsked || (orvan_port_config_restart_status >= 0 &&
                                      (status & 0xff) == orvan_port_config_restart_status));
  pthread_mutex_unlock(&s_lock);
  /* What the plain program's parent would see: the low eight bits. */
  if (OrvanSetExitStatus != NULL) OrvanSetExitStatus(status & 0xff);
  return status;
}

int vokClose(void) {
  pthread_mutex_lock(&s_lock);
  int restart = s_restartNext;
  pthread_mutex_unlock(&s_lock);
  if (restart) OrvanLogf("[port] The game asks for a restart\n");
  return restart;
}

int vokSendIPC(const char* message) {
  /* Logged as plain text on one line: outside text never adds lines. */
  char shown[512];
  size_t n = 0;
  for (const char* p = message; *p != '\0' && n < sizeof shown - 1; ++p) {
    unsigned char c = (unsigned char)*p;
    shown[n++] = (c < 0x20 || c == 0x7f) ? '?' : (char)c;
  }
  shown[n] = '\0';
  pthread_mutex_lock(&s_lock);
  int dropped = s_messageCount == kMessages;
  if (dropped) {
    s_messageFirst = (s_messageFirst + 1) % kMessages;
    --s_messageCount;
  }
  snprintf(s_messages[(s_messageFirst + s_messageCount) % kMessages], kMessageSize, "%s", message);
  ++s_messageCount;
  pthread_mutex_unlock(&s_lock);
  OrvanLogf("[port] Message for the game: %s%s\n", shown, strlen(message) >= sizeof shown ? "..." : "");
  if (dropped) OrvanLogf("[port] %d messages unread: the oldest was dropped\n", (int)kMessages);
  return 1;
}

/* ------------------------------------------------------------------------
 * The kit's header. */

KIT_CODE int orvan_port_next_message(char* text, int size) {
  if (text == NULL || size <= 0) return 0;
  pthread_mutex_lock(&s_lock);
  int have = s_messageCount > 0;
  if (have) {
    snprintf(text, (size_t)size, "%s", s_messages[s_messageFirst]);
    s_messageFirst = (s_messageFirst + 1) % kMessages;
    --s_messageCount;
  }
  pthread_mutex_unlock(&s_lock);
  return have;
}

KIT_CODE int orvan_port_request_restart(void) {
  pthread_mutex_lock(&s_lock);
  s_restartAsked = 1;
  pthread_mutex_unlock(&s_lock);
  return orvan_port_config_restart != 0;
}

KIT_CODE int orvan_port_in_cycle(void) {
  pthread_mutex_lock(&s_lock);
  int in = s_inCycle;
  pthread_mutex_unlock(&s_lock);
  return in;
}

/* ------------------------------------------------------------------------
 * exit and its handlers. */

KIT_CODE static int Register(Handler h) {
  pthread_mutex_lock(&s_lock);
  if (s_handlerCount == s_handlerRoom) {
    int room = s_handlerRoom > 0 ? 2 * s_handlerRoom : 64;
    Handler* grown = (Handler*)realloc(s_handlers, (size_t)room * sizeof *grown);
    if (grown == NULL) {
      pthread_mutex_unlock(&s_lock);
      return -1;  /* what atexit answers when it has no room */
    }
    s_handlers = grown;
    s_handlerRoom = room;
  }
  s_handlers[s_handlerCount++] = h;
  pthread_mutex_unlock(&s_lock);
  return 0;
}

KIT_LOCAL int __wrap_atexit(void (*function)(void)) {
  if (function == NULL) return -1;
  Handler h = {function, NULL, NULL};
  return Register(h);
}

KIT_LOCAL int __wrap_on_exit(void (*function)(int, void*), void* arg) {
  if (function == NULL) return -1;
  Handler h = {NULL, function, arg};
  return Register(h);
}

KIT_LOCAL void __wrap_exit(int status) __attribute__((noreturn));
KIT_CODE void __wrap_exit(int status) {
  /* From a signal handler of the game's: not from here (never returns). */
  PortSignalsExit(status);
  pthread_mutex_lock(&s_lock);
  int inCycle = s_inCycle;
  pthread_mutex_unlock(&s_lock);
  if (inCycle && pthread_equal(pthread_self(), s_engineThread)) {
    s_exitStatus = status;
    if (s_runningHandlers) siglongjmp(s_handlerJump, 1);
    siglongjmp(s_mainJump, 1);
  }
  if (inCycle) {
    /* Another thread of the game's: the process ends, as a plain program's
     * would. The game's handlers run here first; the launcher then logs the
     * exit and releases what it holds from its own exit handler. */
    OrvanLogf("[port] The game called exit(%d) on a thread of its own: the process ends\n", status);
    RunHandlers(status, 0);
  }
  __real_exit(status);
}

/* ------------------------------------------------------------------------
 * The media layer: the launcher started it before vokCreate and stops it
 * after vokClose. The game's own calls start and stop only the parts the
 * launcher did not start (sound, joystick, timers, ...); the parts the
 * launcher owns stay up, so a game that stops everything and then still
 * polls for events keeps working. */

KIT_LOCAL int __wrap_SDL_InitSubSystem(unsigned int flags) {
  unsigned int wanted = flags & kSdlEverything & ~s_launcherOwned;
  return wanted != 0 ? __real_SDL_InitSubSystem(wanted) : 0;
}

KIT_LOCAL int __wrap_SDL_Init(unsigned int flags) {
  /* Never SDL_Init itself: it would also install the media layer's own
   * handlers for fatal signals over the launcher's crash reports. */
  return __wrap_SDL_InitSubSystem(flags);
}

KIT_LOCAL void __wrap_SDL_QuitSubSystem(unsigned int flags) {
  unsigned int gone = flags & ~s_launcherOwned & SDL_WasInit(kSdlEverything);
  if (gone != 0) __real_SDL_QuitSubSystem(gone);
}

KIT_LOCAL void __wrap_SDL_Quit(void) { __wrap_SDL_QuitSubSystem(kSdlEverything); }
