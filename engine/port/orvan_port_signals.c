/* The porting kit: a game's own signal handlers beside the launcher's.
 *
 * A plain program's signal() or sigaction() replaces whatever handled the
 * signal before. Inside the launcher that would take away its quit requests
 * (SIGTERM, SIGINT, SIGHUP become one quit event each) and its crash reports
 * for the rest of the process, and leave the game's handler in place after
 * the game's cycle, while the launcher tears down. So the module's calls of
 * signal, sigaction and the signal masks reach the functions below (the
 * linker's wrapping, as for exit): the game sees and sets its own view of
 * each signal, and the kit installs one handler of its own that runs the
 * launcher's handler first, then the game's, only while the game's main
 * runs:
 *
 *  - quit signals: the launcher's request is counted first (one quit event
 *    each, asked again: ended); the game's handler then runs on the thread
 *    that runs main, wherever the signal landed;
 *  - crash signals: the report is written first; the game's handler then
 *    runs, and the crash ends the process as a crash whatever it does;
 *  - others: the game's handler alone, as the plain program has it.
 *
 * Blocking a quit or crash signal with sigprocmask holds only the game's
 * handler back until it is unblocked; the launcher still gets the signal.
 *
 * exit() from a handler of the game's ends the cycle as exit() from main
 * does, but only where that leaves no library lock held: the game's own
 * code was interrupted, or a wait in a system call, or the game raised the
 * signal itself. A handler that interrupted the allocator, stdio or the
 * media layer would otherwise leave their locks held for the launcher's
 * teardown (a deadlock in free). In that case the handler is left at once
 * (the rest of it does not run), the library call finishes, and a timer
 * (every 0.2 ms) ends the cycle as soon as the engine's thread is back in
 * game code or waiting in a system call. A thread still inside a library
 * two seconds later is taken out of it anyway. */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <dlfcn.h>
#include <errno.h>
#include <link.h>
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <stdint.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include "orvan_launcher.h"
#include "port/port_internal.h"

/* The originals, reached through the linker's wrapping. */
int __real_sigaction(int sig, const struct sigaction* act, struct sigaction* old);
int __real_pthread_sigmask(int how, const sigset_t* set, sigset_t* old);

/* The bounds of the kit's own code (KIT_CODE), from the linker. */
extern const char __start_orvan_kit_text[] KIT_LOCAL;
extern const char __stop_orvan_kit_text[] KIT_LOCAL;

enum {
  kMaxSignal = 65,      /* _NSIG */
  kMaxFrames = 8,       /* handlers of the game's nested on one thread */
  kMaxRanges = 8,       /* executable segments of the module */
  kTickMicroseconds = 200,
  kTicksBeforeGivingUp = 10000, /* two seconds */
};

#define TLS __thread __attribute__((tls_model("initial-exec")))

typedef struct {
  int touched;                 /* the game has set or asked */
  struct sigaction game;       /* what the game set: its view */
  struct sigaction launcher;   /* what handled it before the game's first call */
  volatile sig_atomic_t heldBack; /* arrived while the game blocked it */
} Signal;

static Signal s_signals[kMaxSignal];
static pthread_mutex_t s_lock = PTHREAD_MUTEX_INITIALIZER;

/* Quit and crash signals: the launcher keeps handling these. */
static int Managed(int sig) {
  switch (sig) {
    case SIGTERM: case SIGINT: case SIGHUP:
    case SIGSEGV: case SIGBUS: case SIGFPE: case SIGILL: case SIGABRT:
      return 1;
  }
  return 0;
}
static int Quit(int sig) { return sig == SIGTERM || sig == SIGINT || sig == SIGHUP; }
static int Crash(int sig) { return Managed(sig) && !Quit(sig); }

static int IsFunction(const struct sigaction* a) {
  return a->sa_handler != SIG_DFL && a->sa_handler != SIG_IGN && a->sa_handler != SIG_ERR;
}

/* The quit and crash signals the game blocked on the engine's thread (its
 * view; the thread never really blocks them). */
static sigset_t s_gameBlocked;

/* A handler of the game's running on this thread, on the kit handler's
 * stack. */
typedef struct Frame {
  sigjmp_buf leave;  /* back into the kit's handler, which then returns */
  int sig;
  int unsafe;        /* it interrupted code other than the game's own */
} Frame;
/* The thread's frames, innermost last. Only pointers are kept here (the
 * thread-local data of a module that is loaded late must stay small), and a
 * frame that is gone is dropped by its address alone: its memory lies below
 * the stack pointer, free for whatever ran since. */
static TLS Frame* t_frames[kMaxFrames];
static TLS int t_depth;

/* The thread's handler frames that are still live: a handler of the game's
 * that left by siglongjmp (out of a SIGALRM wait, say) never came back to
 * take its frame off. Frames live on the stack above the caller's; one below
 * it, or on another stack altogether, is gone. */
__attribute__((noinline)) static Frame* LiveFrames(void) {
  uintptr_t here = (uintptr_t)__builtin_frame_address(0);
  while (t_depth > 0) {
    uintptr_t at = (uintptr_t)t_frames[t_depth - 1];
    if (at > here && at - here < ((uintptr_t)64 << 20)) break;
    --t_depth;
  }
  return t_depth > 0 ? t_frames[t_depth - 1] : NULL;
}

/* exit() was called in a handler where the cycle could not end at once: its
 * status, and the signal whose handler called it. */
static volatile sig_atomic_t s_exitPending;
static volatile sig_atomic_t s_exitStatus;
static volatile sig_atomic_t s_exitSignal;
static volatile sig_atomic_t s_ticks;
static timer_t s_ticker;
static int s_haveTicker;
static int s_tickSignal;

/* The game's own code: the module's executable segments. */
static uintptr_t s_rangeLow[kMaxRanges];
static uintptr_t s_rangeHigh[kMaxRanges];
static int s_rangeCount;

/* Marks a signal the kit passed on to the engine's thread. */
static const char s_forwardMark = 0;

/* ------------------------------------------------------------------------
 * Where a signal came in. */

static int FindRanges(struct dl_phdr_info* info, size_t size, void* data) {
  (void)size;
  uintptr_t self = (uintptr_t)data;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)* ph = &info->dlpi_phdr[i];
    if (ph->p_type != PT_LOAD) continue;
    uintptr_t low = info->dlpi_addr + ph->p_vaddr;
    if (self < low || self >= low + ph->p_memsz) continue;
    /* This module: every executable segment of it. */
    for (int k = 0; k < info->dlpi_phnum && s_rangeCount < kMaxRanges; ++k) {
      const ElfW(Phdr)* seg = &info->dlpi_phdr[k];
      if (seg->p_type != PT_LOAD || (seg->p_flags & PF_X) == 0) continue;
      s_rangeLow[s_rangeCount] = info->dlpi_addr + seg->p_vaddr;
      s_rangeHigh[s_rangeCount] = info->dlpi_addr + seg->p_vaddr + seg->p_memsz;
      ++s_rangeCount;
    }
    return 1;
  }
  return 0;
}

static uintptr_t InterruptedAt(void* context) {
  if (context == NULL) return 0;
  const ucontext_t* uc = (const ucontext_t*)context;
#if defined(__x86_64__)
  return (uintptr_t)uc->uc_mcontext.gregs[REG_RIP];
#elif defined(__aarch64__)
  return (uintptr_t)uc->uc_mcontext.pc;
#elif defined(__i386__)
  return (uintptr_t)uc->uc_mcontext.gregs[REG_EIP];
#else
  (void)uc;
  return 0; /* unknown: never taken for the game's code */
#endif
}

/* 1 when `pc` is in the game's own code: the module, not the kit. */
static int InGameCode(uintptr_t pc) {
  if (pc >= (uintptr_t)__start_orvan_kit_text && pc < (uintptr_t)__stop_orvan_kit_text) return 0;
  for (int i = 0; i < s_rangeCount; ++i) {
    if (pc >= s_rangeLow[i] && pc < s_rangeHigh[i]) return 1;
  }
  return 0;
}

/* 1 when the thread was waiting in a system call that the signal broke
 * off: a library blocked there holds none of the locks a teardown needs
 * (the allocator never waits while it holds its own). Restarted, the call
 * is at its system call instruction again; not restarted, just after it
 * with EINTR. */
static int InBlockingCall(void* context) {
#if defined(__x86_64__)
  if (context == NULL) return 0;
  const ucontext_t* uc = (const ucontext_t*)context;
  const unsigned char* pc = (const unsigned char*)uc->uc_mcontext.gregs[REG_RIP];
  long result = (long)uc->uc_mcontext.gregs[REG_RAX];
  if (pc[0] == 0x0f && pc[1] == 0x05) return 1;
  return pc[-2] == 0x0f && pc[-1] == 0x05 && result == -EINTR;
#else
  (void)context;
  return 0;
#endif
}

/* 1 when the handler may end the cycle where it is: the game's own code was
 * interrupted, or a wait in a system call, or the game sent the signal to
 * itself (raise, kill), which comes when that call returns. */
static int SafeToLeave(const siginfo_t* info, void* context) {
  if (context == NULL) return 1;
  if (InGameCode(InterruptedAt(context)) || InBlockingCall(context)) return 1;
  return info != NULL && info->si_pid == getpid() && (info->si_code == SI_TKILL || info->si_code == SI_USER);
}

static int FramesSafe(void) {
  for (int i = 0; i < t_depth; ++i) {
    if (t_frames[i]->unsafe) return 0;
  }
  return 1;
}

static int OnEngineThread(void) { return (int)syscall(SYS_gettid) == g_portEngineTid; }

/* ------------------------------------------------------------------------
 * Running the handlers. */

static void Trampoline(int sig, siginfo_t* info, void* context);

static void CallAction(const struct sigaction* a, int sig, siginfo_t* info, void* context) {
  if ((a->sa_flags & SA_SIGINFO) != 0) {
    a->sa_sigaction(sig, info, context);
  } else {
    a->sa_handler(sig);
  }
}

/* What really handles `sig` now, from the game's view and the launcher's
 * handler. Called with every signal blocked on this thread. */
static void Apply(int sig) {
  Signal* s = &s_signals[sig];
  struct sigaction real;
  memset(&real, 0, sizeof real);
  if (IsFunction(&s->game)) {
    real.sa_sigaction = Trampoline;
    real.sa_flags = SA_SIGINFO | (s->game.sa_flags & (SA_RESTART | SA_NODEFER | SA_ONSTACK));
    real.sa_mask = s->game.sa_mask;
    if (IsFunction(&s->launcher)) {
      real.sa_flags |= s->launcher.sa_flags & (SA_RESTART | SA_ONSTACK);
      sigorset(&real.sa_mask, &real.sa_mask, &s->launcher.sa_mask);
    } else if ((s->game.sa_flags & SA_RESETHAND) != 0) {
      real.sa_flags |= SA_RESETHAND;
    }
    /* A crash handled by the game and the launcher both is handled once. */
    if (Crash(sig)) {
      real.sa_flags &= ~SA_NODEFER;
      sigaddset(&real.sa_mask, sig);
    }
  } else if (IsFunction(&s->launcher)) {
    real = s->launcher;
  } else {
    real = s->game;
  }
  __real_sigaction(sig, &real, NULL);
}

static void BlockAll(sigset_t* previous) {
  sigset_t all;
  sigfillset(&all);
  __real_pthread_sigmask(SIG_SETMASK, &all, previous);
}

static void Restore(const sigset_t* previous) { __real_pthread_sigmask(SIG_SETMASK, previous, NULL); }

/* Takes `sig` over at the game's first call: what handled it until now is
 * the launcher's, and the game's view starts as the plain program's. */
static void Touch(int sig) {
  Signal* s = &s_signals[sig];
  if (s->touched) return;
  __real_sigaction(sig, NULL, &s->launcher);
  memset(&s->game, 0, sizeof s->game);
  s->game.sa_handler = s->launcher.sa_handler == SIG_IGN ? SIG_IGN : SIG_DFL;
  if (!IsFunction(&s->launcher)) s->game = s->launcher;
  s->touched = 1;
}

/* Runs the game's handler for `sig` on this thread. `context` is the
 * interrupted code's, or null where the kit itself calls (an unblock). */
KIT_CODE static void RunGameHandler(int sig, siginfo_t* info, void* context) {
  Signal* s = &s_signals[sig];
  struct sigaction game = s->game;
  LiveFrames();
  if (!IsFunction(&game) || t_depth >= kMaxFrames) return;
  if ((game.sa_flags & SA_RESETHAND) != 0) {
    /* Once, as the game asked. */
    memset(&s->game, 0, sizeof s->game);
    s->game.sa_handler = SIG_DFL;
    if (IsFunction(&s->launcher)) Apply(sig);
  }
  Frame f;
  f.sig = sig;
  f.unsafe = !SafeToLeave(info, context);
  int depth = t_depth;
  if (sigsetjmp(f.leave, 0) == 0) {
    t_frames[depth] = &f;
    t_depth = depth + 1;
    CallAction(&game, sig, info, context);
  }
  t_depth = depth;
}

static void Forward(int sig) {
  union sigval mark;
  mark.sival_ptr = (void*)&s_forwardMark;
  pthread_sigqueue(g_portEngineThread, sig, mark);
}

KIT_CODE static void Trampoline(int sig, siginfo_t* info, void* context) {
  int saved = errno;
  Signal* s = &s_signals[sig];
  int forwarded = info != NULL && info->si_code == SI_QUEUE && info->si_pid == getpid() &&
                  info->si_value.sival_ptr == (void*)&s_forwardMark;
  if (!forwarded && IsFunction(&s->launcher)) CallAction(&s->launcher, sig, info, context);
  if (g_portInMain && !s_exitPending) {
    if (Quit(sig) && !forwarded && !OnEngineThread()) {
      Forward(sig);
    } else if (Managed(sig) && OnEngineThread() && sigismember(&s_gameBlocked, sig)) {
      s->heldBack = 1;
    } else {
      RunGameHandler(sig, info, context);
    }
  }
  if (Crash(sig)) {
    /* Whatever the game's handler did, this was a crash: with the
     * launcher's reports off, end as the plain default would. */
    struct sigaction dfl;
    memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    __real_sigaction(sig, &dfl, NULL);
    if (info == NULL || info->si_code <= 0) syscall(SYS_tgkill, getpid(), syscall(SYS_gettid), sig);
  }
  errno = saved;
}

/* ------------------------------------------------------------------------
 * exit() in a handler. */

static void StopTicker(void) {
  if (!s_haveTicker) return;
  struct itimerspec off;
  memset(&off, 0, sizeof off);
  timer_settime(s_ticker, 0, &off, NULL);
}

static void OnTick(int sig, siginfo_t* info, void* context) {
  (void)sig;
  (void)info;
  if (!s_exitPending) return;
  LiveFrames();
  int giveUp = ++s_ticks >= kTicksBeforeGivingUp;
  if (!InGameCode(InterruptedAt(context)) && !InBlockingCall(context) && !giveUp) return;
  if (t_depth > 0 && !giveUp) {
    /* Inside a handler of the game's that itself interrupted a library:
     * leave that handler first. */
    siglongjmp(t_frames[t_depth - 1]->leave, 1);
  }
  StopTicker();
  t_depth = 0;
  s_exitPending = 0;
  PortEndCycleFromSignal(s_exitStatus, giveUp ? -s_exitSignal : s_exitSignal);
}

static void StartTicker(void) {
  if (!s_haveTicker) return;
  s_ticks = 0;
  struct itimerspec every;
  memset(&every, 0, sizeof every);
  every.it_value.tv_nsec = kTickMicroseconds * 1000L;
  every.it_interval.tv_nsec = kTickMicroseconds * 1000L;
  timer_settime(s_ticker, 0, &every, NULL);
}

int PortSignalsExit(int status) {
  Frame* innermost = LiveFrames();
  if (innermost == NULL) return 0;
  int sig = innermost->sig;
  if (Crash(sig) || !g_portInMain) {
    /* The crash goes on once the handler is left (the kit's handler ends
     * the process by it). */
    siglongjmp(innermost->leave, 1);
  }
  if (OnEngineThread() && FramesSafe() && !s_exitPending) {
    t_depth = 0;
    PortEndCycleFromSignal(status, sig);
  }
  /* Not here: on the engine's thread once it is back in the game's code. */
  if (!s_exitPending) {
    s_exitStatus = status;
    s_exitSignal = sig;
    s_exitPending = 1;
    StartTicker();
  }
  siglongjmp(innermost->leave, 1);
}

/* ------------------------------------------------------------------------
 * The cycle. */

void PortSignalsCycleBegins(void) {
  sigset_t previous;
  BlockAll(&previous);
  if (s_rangeCount == 0) dl_iterate_phdr(FindRanges, (void*)(uintptr_t)&FindRanges);
  if (!s_haveTicker) {
    s_tickSignal = SIGRTMAX - 1;
    struct sigaction tick;
    memset(&tick, 0, sizeof tick);
    tick.sa_sigaction = OnTick;
    tick.sa_flags = SA_SIGINFO | SA_RESTART;
    sigfillset(&tick.sa_mask);
    struct sigevent event;
    memset(&event, 0, sizeof event);
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = s_tickSignal;
    event._sigev_un._tid = g_portEngineTid;
    if (__real_sigaction(s_tickSignal, &tick, NULL) == 0 &&
        timer_create(CLOCK_MONOTONIC, &event, &s_ticker) == 0) {
      s_haveTicker = 1;
    }
  } else {
    /* A restart may run on another thread. */
    timer_delete(s_ticker);
    struct sigevent event;
    memset(&event, 0, sizeof event);
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = s_tickSignal;
    event._sigev_un._tid = g_portEngineTid;
    s_haveTicker = timer_create(CLOCK_MONOTONIC, &event, &s_ticker) == 0;
  }
  s_exitPending = 0;
  /* Handlers the launcher installed after the game's first call (crash
   * reports come after the module's static constructors) are the
   * launcher's; the game's stay in front of them. */
  pthread_mutex_lock(&s_lock);
  for (int sig = 1; sig < kMaxSignal; ++sig) {
    Signal* s = &s_signals[sig];
    if (!s->touched) continue;
    struct sigaction now;
    if (__real_sigaction(sig, NULL, &now) != 0) continue;
    if ((now.sa_flags & SA_SIGINFO) != 0 && now.sa_sigaction == Trampoline) continue;
    if (IsFunction(&now) && now.sa_handler != s->game.sa_handler) {
      s->launcher = now;
      Apply(sig);
    }
  }
  pthread_mutex_unlock(&s_lock);
  Restore(&previous);
}

void PortSignalsCycleEnds(void) {
  StopTicker();
  s_exitPending = 0;
  sigemptyset(&s_gameBlocked);
  for (int sig = 1; sig < kMaxSignal; ++sig) s_signals[sig].heldBack = 0;
}

/* ------------------------------------------------------------------------
 * The wrapped calls. */

static int Valid(int sig) { return sig > 0 && sig < kMaxSignal && sig != SIGKILL && sig != SIGSTOP; }

KIT_LOCAL int __wrap_sigaction(int sig, const struct sigaction* act, struct sigaction* old) {
  if (!Valid(sig) || sig == s_tickSignal) return __real_sigaction(sig, act, old);
  sigset_t previous;
  BlockAll(&previous);
  pthread_mutex_lock(&s_lock);
  Touch(sig);
  if (old != NULL) *old = s_signals[sig].game;
  if (act != NULL) {
    s_signals[sig].game = *act;
    Apply(sig);
  }
  pthread_mutex_unlock(&s_lock);
  Restore(&previous);
  return 0;
}

/* signal() as glibc has it: BSD semantics (the handler stays, calls are
 * restarted); the System V one resets the handler after one signal. */
static __sighandler_t SetHandler(int sig, __sighandler_t handler, int flags) {
  struct sigaction act, old;
  memset(&act, 0, sizeof act);
  act.sa_handler = handler;
  act.sa_flags = flags;
  sigemptyset(&act.sa_mask);
  if (Valid(sig) && handler != SIG_ERR && (flags & SA_NODEFER) == 0) sigaddset(&act.sa_mask, sig);
  if (!Valid(sig) || handler == SIG_ERR) {
    errno = EINVAL;
    return SIG_ERR;
  }
  if (__wrap_sigaction(sig, &act, &old) != 0) return SIG_ERR;
  return old.sa_handler;
}

KIT_LOCAL __sighandler_t __wrap_signal(int sig, __sighandler_t handler) {
  return SetHandler(sig, handler, SA_RESTART);
}
KIT_LOCAL __sighandler_t __wrap_bsd_signal(int sig, __sighandler_t handler) {
  return SetHandler(sig, handler, SA_RESTART);
}
KIT_LOCAL __sighandler_t __wrap_sysv_signal(int sig, __sighandler_t handler) {
  return SetHandler(sig, handler, SA_RESETHAND | SA_NODEFER);
}
KIT_LOCAL __sighandler_t __wrap___sysv_signal(int sig, __sighandler_t handler) {
  return SetHandler(sig, handler, SA_RESETHAND | SA_NODEFER);
}

/* The masks: quit and crash signals are never really blocked on the
 * engine's thread, and on no other thread of the game's; the game's view of
 * them holds its handler back until it unblocks them, where it then runs, as
 * a held signal is delivered on its unblocking. */
KIT_CODE static int SetMask(int (*real)(int, const sigset_t*, sigset_t*), int how, const sigset_t* set, sigset_t* old) {
  if (set != NULL && how != SIG_BLOCK && how != SIG_UNBLOCK && how != SIG_SETMASK) {
    return real(how, set, old);  /* the error */
  }
  int engine = OnEngineThread() && g_portInMain;
  sigset_t previous;
  BlockAll(&previous);
  sigset_t wasBlocked = s_gameBlocked;
  if (old != NULL) {
    *old = previous;
    if (engine) sigorset(old, old, &s_gameBlocked);
  }
  sigset_t next = previous;
  if (set != NULL) {
    if (how == SIG_BLOCK) sigorset(&next, &previous, set);
    if (how == SIG_SETMASK) next = *set;
    if (how == SIG_UNBLOCK) {
      for (int sig = 1; sig < kMaxSignal; ++sig) {
        if (sigismember(set, sig)) sigdelset(&next, sig);
      }
    }
    if (engine) {
      sigset_t game = s_gameBlocked;
      if (how == SIG_SETMASK) sigemptyset(&game);
      for (int sig = 1; sig < kMaxSignal; ++sig) {
        if (!Managed(sig)) continue;
        int in = sigismember(set, sig);
        if (how == SIG_UNBLOCK && in) sigdelset(&game, sig);
        if (how != SIG_UNBLOCK && in) sigaddset(&game, sig);
      }
      s_gameBlocked = game;
    }
    for (int sig = 1; sig < kMaxSignal; ++sig) {
      if (Managed(sig)) sigdelset(&next, sig);
    }
  }
  /* The kit's own timer is never blocked on the engine's thread. */
  if (s_tickSignal != 0) sigdelset(&next, s_tickSignal);
  Restore(&next);
  if (engine) {
    for (int sig = 1; sig < kMaxSignal; ++sig) {
      if (!sigismember(&wasBlocked, sig) || sigismember(&s_gameBlocked, sig) || !s_signals[sig].heldBack) continue;
      s_signals[sig].heldBack = 0;
      siginfo_t info;
      memset(&info, 0, sizeof info);
      info.si_signo = sig;
      info.si_code = SI_USER;
      RunGameHandler(sig, &info, NULL);
    }
  }
  return 0;
}

KIT_LOCAL int __wrap_sigprocmask(int how, const sigset_t* set, sigset_t* old) {
  int rc = SetMask(__real_pthread_sigmask, how, set, old);
  if (rc == 0) return 0;
  errno = rc;
  return -1;
}

KIT_LOCAL int __wrap_pthread_sigmask(int how, const sigset_t* set, sigset_t* old) {
  int saved = errno;
  int rc = SetMask(__real_pthread_sigmask, how, set, old) != 0 ? EINVAL : 0;
  errno = saved;
  return rc;
}
