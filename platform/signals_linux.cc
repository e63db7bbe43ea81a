// Quit requests on Linux: SIGTERM, SIGINT and SIGHUP.
//
// A signal handler may do almost nothing safely, and the media layer's queue
// must not be touched from one: its push takes a lock that the interrupted
// code may hold. So the handler only writes one byte to a pipe. A watcher
// thread reads the pipe and hands each request on under a lock that the main
// thread also takes while it starts and stops the media layer; a request
// that arrives while the media layer is down is counted and handed on when
// it is up again, so it is neither lost nor pushed into a queue that is
// being torn down.
//
// Installing our handlers before the media layer starts also keeps SDL from
// installing its own (it only takes signals left at their default), so each
// signal becomes exactly one request.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "platform/platform.h"

namespace {

const int kQuitSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Written once, before any handler is installed; the handler only reads it.
volatile sig_atomic_t s_wakeFd = -1;
int s_readFd = -1;

pthread_mutex_t s_lock = PTHREAD_MUTEX_INITIALIZER;
PlatformQuitFunction s_deliver;  // all under s_lock
int s_accepting;
int s_held;
// Written under s_lock, read without it: the count is asked for by code that
// may run while the watcher holds s_lock to end an unanswered game.
std::atomic<int> s_received;
PlatformUnansweredQuitFunction s_endUnanswered;
// Whether, and when, the first request of this accepting period was handed on.
int s_handedOn;
struct timespec s_firstHandedOn;

// How long a game has to act on a quit request before the next one ends it.
const long kAnswerNanoseconds = 1000L * 1000 * 1000;

void OnQuitSignal(int sig) {
  int saved = errno;
  // The signal's number travels in the byte: the process may have to end
  // by it.
  unsigned char byte = (unsigned char)sig;
  // Non-blocking: with the pipe full (tens of thousands of requests nobody
  // read) the request is dropped rather than the handler stuck.
  ssize_t n = write(s_wakeFd, &byte, 1);
  (void)n;
  errno = saved;
}

long ElapsedNanoseconds(const struct timespec& since) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (now.tv_sec - since.tv_sec) * 1000L * 1000 * 1000 + (now.tv_nsec - since.tv_nsec);
}

// Ends the process by `sig` after `end` has had its say. Called under
// s_lock, which stays held: the main thread cannot leave the game and tidy
// up at the same time.
[[noreturn]] void EndUnanswered(int sig) {
  s_endUnanswered(sig);
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(sig, &action, nullptr);
  // This thread blocks every signal; the process-wide one reaches a thread
  // that does not, and its default action ends them all.
  kill(getpid(), sig);
  struct timespec wait = {2, 0};
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
  _exit(128 + sig);  // only if the signal could not end it
}

void TakeRequest(int sig) {
  ++s_received;
  if (s_accepting && s_deliver != nullptr) {
    if (s_endUnanswered != nullptr && s_handedOn && ElapsedNanoseconds(s_firstHandedOn) >= kAnswerNanoseconds) {
      EndUnanswered(sig);
    }
    if (!s_handedOn) clock_gettime(CLOCK_MONOTONIC, &s_firstHandedOn);
    s_handedOn = 1;
    s_deliver();
  } else {
    ++s_held;
  }
}

void* WatchRequests(void*) {
  for (;;) {
    unsigned char bytes[64];
    ssize_t n = read(s_readFd, bytes, sizeof bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return nullptr;
    pthread_mutex_lock(&s_lock);
    for (ssize_t i = 0; i < n; ++i) TakeRequest(bytes[i]);
    pthread_mutex_unlock(&s_lock);
  }
}

// The pipe and the watcher, once per process. Called under s_lock.
int StartWatcher(void) {
  if (s_readFd >= 0) return 1;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return 0;
  if (fcntl(fds[1], F_SETFL, O_NONBLOCK) != 0) {
    close(fds[0]);
    close(fds[1]);
    return 0;
  }
  s_readFd = fds[0];
  s_wakeFd = fds[1];

  // The watcher takes no signals itself: they go to the threads that run
  // the launcher and the game, where the handler's write is all that happens.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, WatchRequests, nullptr);
  pthread_attr_destroy(&attr);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (rc != 0) {
    close(fds[0]);
    close(fds[1]);
    s_readFd = -1;
    s_wakeFd = -1;
    return 0;
  }
  return 1;
}

void OnFileSizeLimit(int) {}

}  // namespace

void PlatformResetInheritedSignals(void) {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  sigemptyset(&action.sa_mask);
  // A parent that ignores SIGCHLD makes our children reap themselves: no
  // dialog tool's answer could be read.
  action.sa_handler = SIG_DFL;
  sigaction(SIGCHLD, &action, nullptr);
  // Past `ulimit -f` a write fails with EFBIG instead of ending the process.
  // A handler rather than SIG_IGN: programs the engine starts get the default.
  action.sa_handler = OnFileSizeLimit;
  action.sa_flags = SA_RESTART;
  sigaction(SIGXFSZ, &action, nullptr);
  // Signals the parent blocked would never arrive: quit requests and the end
  // of a child among them.
  sigset_t set;
  sigemptyset(&set);
  const int kWanted[] = {SIGCHLD, SIGXFSZ, SIGTERM, SIGINT, SIGHUP};
  for (int sig : kWanted) sigaddset(&set, sig);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

int PlatformWatchQuitRequests(PlatformQuitFunction deliver) {
  pthread_mutex_lock(&s_lock);
  s_deliver = deliver;
  int ok = StartWatcher();
  pthread_mutex_unlock(&s_lock);
  if (!ok) return 0;  // signals keep their default; SDL's own handling applies

  for (int sig : kQuitSignals) {
    struct sigaction current;
    if (sigaction(sig, nullptr, &current) != 0) continue;
    // A signal ignored at start stays ignored (nohup, background jobs), and
    // one that already has a handler keeps it.
    if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) continue;
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = OnQuitSignal;
    sigemptyset(&action.sa_mask);
    // Restarted calls: the launcher's and the game's own reads and writes
    // must not fail because a quit request came in.
    action.sa_flags = SA_RESTART;
    sigaction(sig, &action, nullptr);
  }
  return 1;
}

void PlatformAcceptQuitRequests(int accept) {
  pthread_mutex_lock(&s_lock);
  s_accepting = accept != 0;
  s_handedOn = 0;  // a new period: the game has not had a request yet
  if (s_accepting && s_deliver != nullptr && s_held > 0) {
    clock_gettime(CLOCK_MONOTONIC, &s_firstHandedOn);
    s_handedOn = 1;
    for (; s_held > 0; --s_held) s_deliver();
  }
  pthread_mutex_unlock(&s_lock);
}

int PlatformQuitRequestCount(void) { return s_received.load(); }

void PlatformOnUnansweredQuit(PlatformUnansweredQuitFunction end) {
  pthread_mutex_lock(&s_lock);
  s_endUnanswered = end;
  pthread_mutex_unlock(&s_lock);
}
