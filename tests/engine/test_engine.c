/* Test engine module. A test chooses its behaviour through environment
 * variables and reads every call it received, one line each, from $TE_LOG.
 *
 *   TE_LOG       file the calls are appended to (required to record anything)
 *   TE_CREATE    what vokCreate returns (default 0)
 *   TE_CLOSE     what vokClose returns (default 0)
 *   TE_RESTARTS  vokClose returns 1 this many times, then TE_CLOSE
 *   TE_CLOSE_WAIT  vokClose, when it asks for a restart, waits (at most 60 s)
 *                until this file exists
 *   TE_CLOSE_SLEEP  vokClose waits this many milliseconds after recording
 *   TE_QUIT_SLEEP  the media layer's teardown after vokClose takes at least
 *                this many milliseconds: a timer whose callback sleeps, which
 *                SDL_Quit waits for
 *   TE_RUN       what vokRun does: "return" (default); "poll": poll SDL events
 *                until SDL_QUIT; "sleep:MS"; "crash": abort(); "wait:PATH":
 *                poll SDL events until SDL_QUIT or until PATH exists;
 *                "waitevent": block in SDL_WaitEvent until SDL_QUIT;
 *                "exit:N": exit(N), ending the process from inside the cycle;
 *                "_exit:N": _exit(N), no exit handlers; "raise:N": raise(N);
 *                "interleave:N": N lines "line I", written in turn to
 *                standard output and standard error
 *   TE_SAY       vokRun first writes this line to standard output (one write,
 *                no stdio buffer)
 *   TE_SAVE      vokRun first closes stdout and writes "saved game\n" with
 *                fopen/fprintf to this file (descriptor 1 again), left open
 *                and unflushed: exit flushes it
 *   TE_SPAWN     vokRun first starts /bin/sh -c with this text and does not
 *                wait for it (a program the game starts)
 *   TE_FRAMES    when 1, "poll" writes "frame N" to standard output each round
 *   TE_FDS       when 1, vokCreate records "fdN=TARGET" for descriptors 0-2
 *   TE_LONG, TE_SHORT, TE_APPID, TE_BUILD  answers of vokGetAppName
 *   TE_CRASH     crash on purpose: "segv", "bus", "ill", "fpe", "abort",
 *                "overflow" (the stack);
 *                "launcher": hand a bad pointer to the launcher's GetFileName;
 *                "threads": four threads fault at the same moment
 *   TE_CRASH_IN  the entry point that crashes: "run" (default) or "create"
 *   TE_HANDLER   when 1, vokCreate installs a SIGSEGV handler of the engine's
 *                own, which records "engine-handler" and exits with status 42
 *   TE_IPC_CONTEXT  when 1, "vokSendIPC" lines end in " [thread=main|other
 *                run=0|1]": whether the call came on vokCreate's thread and
 *                from inside vokRun
 *   TE_IPC_POLL  when 1, vokSendIPC polls SDL events itself; a call that
 *                arrives while another is still running records "reentered"
 *   TE_ENV       names separated by ',': vokCreate records "env NAME=value"
 *                or "env NAME unset" for each (what a child it starts inherits)
 *   TE_TIMES     when 1, every line begins with "SECONDS.NANOSECONDS PID " from
 *                the monotonic clock, so that tests can order the calls of
 *                several processes that share one $TE_LOG
 *
 * Lines: "vokGetAppName", "vokCreate argc=N", "argv[i]=...", "cwd=...",
 * "commandline=..." (the launcher's g_AppCommandLine), "pid=...", "vokRun",
 * "quit-event", "vokClose -> R", "vokSendIPC message".
 */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <SDL.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <stdint.h>
#include <sys/mman.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "orvan_engine.h"

static int s_closes;
static pthread_t s_createThread;
static int s_inRun;

static int EnvInt(const char* name, int fallback) {
  const char* v = getenv(name);
  return v != NULL && v[0] != '\0' ? atoi(v) : fallback;
}

static const char* EnvText(const char* name, const char* fallback) {
  const char* v = getenv(name);
  return v != NULL ? v : fallback;
}

static void Record(const char* format, ...) {
  const char* path = getenv("TE_LOG");
  char line[8192];
  va_list args;
  int fd;
  int n = 0;
  int body;
  if (path == NULL || path[0] == '\0') return;
  if (EnvInt("TE_TIMES", 0) == 1) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    n = snprintf(line, sizeof line, "%lld.%09ld %d ", (long long)now.tv_sec, now.tv_nsec, (int)getpid());
  }
  va_start(args, format);
  body = vsnprintf(line + n, sizeof line - 1 - (size_t)n, format, args);
  va_end(args);
  if (body < 0) return;
  n += body;
  if (n > (int)sizeof line - 2) n = (int)sizeof line - 2;
  line[n++] = '\n';
  /* One write per line with O_APPEND: lines of racing processes never mix. */
  fd = open(path, O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0) return;
  if (write(fd, line, (size_t)n) < 0) { /* nothing more to do */ }
  close(fd);
}

int vokGetAppName(char* shortName, char* longName, char* appId, int* build) {
  Record("vokGetAppName");
  snprintf(shortName, 256, "%s", EnvText("TE_SHORT", "TestGame"));
  snprintf(longName, 256, "%s", EnvText("TE_LONG", "Test Game"));
  snprintf(appId, 256, "%s", EnvText("TE_APPID", "test-game"));
  *build = EnvInt("TE_BUILD", 7);
  return 1;
}

/* One function per way of crashing, kept out of line so that a report's
 * frames name them. */
__attribute__((noinline)) static void CrashBySegv(void) {
  int* volatile bad = (int*)(uintptr_t)16;
  *bad = 1;
}

__attribute__((noinline)) static void CrashByBus(void) {
  /* A shared mapping past the end of its (empty) file. */
  int fd = memfd_create("test-engine-bus", 0);
  volatile char* page = (volatile char*)mmap(NULL, 4096, PROT_READ, MAP_SHARED, fd, 0);
  if (page != MAP_FAILED) (void)page[0];
}

__attribute__((noinline)) static void CrashByIll(void) {
  __builtin_trap();
}

static volatile int s_quotient;

__attribute__((noinline)) static void CrashByFpe(void) {
  volatile int one = 1;
  volatile int zero = 0;
  s_quotient = one / zero;
}

static volatile int s_deeper = 1;

__attribute__((noinline)) static int CrashByOverflow(int depth) {
  volatile char frame[512];
  frame[0] = (char)depth;
  return (s_deeper ? CrashByOverflow(depth + 1) : 0) + frame[0];
}

__attribute__((noinline)) static void CrashByAbort(void) {
  abort();
}

__attribute__((noinline)) static void CrashInLauncher(void) {
  typedef const char* (*GetFileNameFunction)(const char*);
  void* self = dlopen(NULL, RTLD_LAZY);
  GetFileNameFunction getFileName = self ? (GetFileNameFunction)dlsym(self, "_Z11GetFileNamePKc") : NULL;
  if (getFileName != NULL) Record("launcher-returned %s", getFileName((const char*)(uintptr_t)16));
}

static pthread_barrier_t s_together;

static void* FaultingThread(void* unused) {
  (void)unused;
  pthread_barrier_wait(&s_together);
  CrashBySegv();
  return NULL;
}

__attribute__((noinline)) static void CrashInThreads(void) {
  pthread_t threads[4];
  int i;
  pthread_barrier_init(&s_together, NULL, 4);
  for (i = 0; i < 4; ++i) pthread_create(&threads[i], NULL, FaultingThread, NULL);
  for (i = 0; i < 4; ++i) pthread_join(threads[i], NULL);
}

static void CrashIfAskedIn(const char* entry) {
  const char* how = EnvText("TE_CRASH", "");
  if (how[0] == '\0' || strcmp(EnvText("TE_CRASH_IN", "run"), entry) != 0) return;
  Record("crashing %s", how);
  if (strcmp(how, "segv") == 0) CrashBySegv();
  if (strcmp(how, "bus") == 0) CrashByBus();
  if (strcmp(how, "ill") == 0) CrashByIll();
  if (strcmp(how, "fpe") == 0) CrashByFpe();
  if (strcmp(how, "abort") == 0) CrashByAbort();
  if (strcmp(how, "overflow") == 0) CrashByOverflow(0);
  if (strcmp(how, "launcher") == 0) CrashInLauncher();
  if (strcmp(how, "threads") == 0) CrashInThreads();
}

static void OnEngineSegv(int sig) {
  static const char line[] = "engine-handler\n";
  const char* path = getenv("TE_LOG");
  int fd = path != NULL ? open(path, O_WRONLY | O_CREAT | O_APPEND, 0644) : -1;
  (void)sig;
  if (fd >= 0 && write(fd, line, sizeof line - 1) < 0) { /* nothing more to do */ }
  _exit(42);
}

int vokCreate(int argc, char** argv) {
  char cwd[4096];
  void* self = dlopen(NULL, RTLD_LAZY);
  const char* commandLine = self ? (const char*)dlsym(self, "g_AppCommandLine") : NULL;
  int i;
  s_createThread = pthread_self();
  Record("vokCreate argc=%d", argc);
  for (i = 0; i < argc; ++i) Record("argv[%d]=%s", i, argv[i]);
  Record("cwd=%s", getcwd(cwd, sizeof cwd) ? cwd : "?");
  Record("commandline=%s", commandLine ? commandLine : "(none)");
  Record("pid=%d", (int)getpid());
  {
    char names[512];
    char* name;
    char* rest = NULL;
    snprintf(names, sizeof names, "%s", EnvText("TE_ENV", ""));
    for (name = strtok_r(names, ",", &rest); name != NULL; name = strtok_r(NULL, ",", &rest)) {
      const char* value = getenv(name);
      if (value != NULL) {
        Record("env %s=%s", name, value);
      } else {
        Record("env %s unset", name);
      }
    }
  }
  if (EnvInt("TE_FDS", 0) == 1) {
    for (i = 0; i <= 2; ++i) {
      char link[64];
      char target[512];
      ssize_t n;
      snprintf(link, sizeof link, "/proc/self/fd/%d", i);
      n = readlink(link, target, sizeof target - 1);
      target[n > 0 ? n : 0] = '\0';
      Record("fd%d=%s", i, n > 0 ? target : "closed");
    }
  }
  if (EnvInt("TE_HANDLER", 0) == 1) signal(SIGSEGV, OnEngineSegv);
  CrashIfAskedIn("create");
  return EnvInt("TE_CREATE", 0);
}

/* Polls the media layer's events until SDL_QUIT, or until `until` exists. */
static void PollUntilQuit(const char* until) {
  int frame = 0;
  for (;;) {
    SDL_Event event;
    if (EnvInt("TE_FRAMES", 0) == 1) {
      char line[64];
      int n = snprintf(line, sizeof line, "frame %d\n", frame++);
      if (write(1, line, (size_t)n) < 0) { /* a closed output is the test's affair */ }
    }
    while (SDL_PollEvent(&event)) {
      if (event.type == SDL_QUIT) {
        Record("quit-event");
        return;
      }
    }
    if (until != NULL && access(until, F_OK) == 0) return;
    SDL_Delay(5);
  }
}

static void WaitUntilQuit(void) {
  SDL_Event event;
  while (SDL_WaitEvent(&event)) {
    if (event.type == SDL_QUIT) {
      Record("quit-event");
      return;
    }
  }
}

/* What a game does before it ends: see TE_SAY, TE_SAVE, TE_SPAWN. */
static void DoBeforeRun(void) {
  const char* say = getenv("TE_SAY");
  const char* save = getenv("TE_SAVE");
  const char* spawn = getenv("TE_SPAWN");
  if (spawn != NULL) {
    extern char** environ;
    pid_t pid;
    char* argv[4];
    argv[0] = (char*)"sh";
    argv[1] = (char*)"-c";
    argv[2] = (char*)spawn;
    argv[3] = NULL;
    if (posix_spawn(&pid, "/bin/sh", NULL, NULL, argv, environ) == 0) Record("spawned %d", (int)pid);
  }
  if (say != NULL) {
    char line[1024];
    int n = snprintf(line, sizeof line, "%s\n", say);
    if (write(1, line, (size_t)n) < 0) { /* nothing more to do */ }
  }
  if (save != NULL) {
    FILE* f;
    fclose(stdout);
    f = fopen(save, "w");
    if (f != NULL) {
      Record("save fd=%d", fileno(f));
      fprintf(f, "saved game\n");
    }
  }
}

static void Interleave(int lines) {
  int i;
  for (i = 0; i < lines; ++i) {
    char line[64];
    int n = snprintf(line, sizeof line, "line %d\n", i);
    if (write(i % 2 == 0 ? 1 : 2, line, (size_t)n) < 0) { /* nothing more to do */ }
  }
}

int vokRun(void) {
  const char* run = EnvText("TE_RUN", "return");
  Record("vokRun");
  s_inRun = 1;
  DoBeforeRun();
  CrashIfAskedIn("run");
  if (strcmp(run, "poll") == 0) PollUntilQuit(NULL);
  if (strcmp(run, "waitevent") == 0) WaitUntilQuit();
  if (strncmp(run, "wait:", 5) == 0) PollUntilQuit(run + 5);
  if (strncmp(run, "sleep:", 6) == 0) SDL_Delay((Uint32)atoi(run + 6));
  if (strncmp(run, "exit:", 5) == 0) exit(atoi(run + 5));
  if (strncmp(run, "_exit:", 6) == 0) _exit(atoi(run + 6));
  if (strncmp(run, "raise:", 6) == 0) raise(atoi(run + 6));
  if (strncmp(run, "interleave:", 11) == 0) Interleave(atoi(run + 11));
  if (strcmp(run, "crash") == 0) abort();
  s_inRun = 0;
  return 0;
}

static volatile int s_quitTimerStarted;

static Uint32 SleepInTimer(Uint32 interval) {
  (void)interval;
  s_quitTimerStarted = 1;
  SDL_Delay((Uint32)EnvInt("TE_QUIT_SLEEP", 0));
  return 0;
}

/* SDL_Quit waits for a timer callback that is running: the callback is made
 * to be running when vokClose returns. */
static void SlowTeardown(void) {
  int waited;
  if (SDL_InitSubSystem(SDL_INIT_TIMER) != 0 || SDL_SetTimer(1, SleepInTimer) != 0) return;
  for (waited = 0; waited < 5000 && !s_quitTimerStarted; ++waited) SDL_Delay(1);
  Record("teardown slowed");
}

int vokClose(void) {
  int result = s_closes < EnvInt("TE_RESTARTS", 0) ? 1 : EnvInt("TE_CLOSE", 0);
  ++s_closes;
  Record("vokClose -> %d", result);
  if (result != 0 && getenv("TE_CLOSE_WAIT") != NULL) {
    int waited;
    for (waited = 0; waited < 60000 && access(getenv("TE_CLOSE_WAIT"), F_OK) != 0; waited += 5) SDL_Delay(5);
  }
  if (EnvInt("TE_CLOSE_SLEEP", 0) > 0) SDL_Delay((Uint32)EnvInt("TE_CLOSE_SLEEP", 0));
  if (EnvInt("TE_QUIT_SLEEP", 0) > 0) SlowTeardown();
  return result;
}

#ifndef TEST_ENGINE_WITHOUT_SENDIPC
static int s_inSendIPC;

int vokSendIPC(const char* message) {
  if (s_inSendIPC) Record("reentered");
  ++s_inSendIPC;
  if (EnvInt("TE_IPC_CONTEXT", 0) == 1) {
    Record("vokSendIPC %s [thread=%s run=%d]", message,
           pthread_equal(pthread_self(), s_createThread) ? "main" : "other", s_inRun);
  } else {
    Record("vokSendIPC %s", message);
  }
  if (EnvInt("TE_IPC_POLL", 0) == 1) {
    SDL_Event event;
    int i;
    for (i = 0; i < 20; ++i) {
      SDL_PumpEvents();
      while (SDL_PeepEvents(&event, 1, SDL_PEEKEVENT, SDL_ALLEVENTS) > 0 && event.type != SDL_QUIT &&
             SDL_PollEvent(&event)) {
      }
      SDL_Delay(1);
    }
  }
  --s_inSendIPC;
  return 1;
}
#endif
