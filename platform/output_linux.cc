// The game's standard output and error, kept in a file when they are not a
// terminal: a game started from the desktop otherwise loses every message it
// prints, glibc's own last words before an abort among them.
//
// Each stream that is not a terminal is replaced by a pipe; a thread of ours
// reads the pipes, writes what comes into the file (up to a cap, then the
// file starts over with a note, so that it holds the newest output), passes
// it on to where the stream went before (a parent that reads the game's
// output still gets it) and keeps the last few kilobytes in memory for the
// crash report.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "platform/platform.h"

namespace {

const size_t kTailBytes = 4096;
const long kMaxCap = 16L * 1024 * 1024;

// What the thread reads and where it goes, per stream (0: output, 1: error).
// Set up before the thread starts and taken down after it ended.
int s_pipe[2] = {-1, -1};
int s_before[2] = {-1, -1};  // where the stream went before; -1: nowhere
int s_file = -1;
long s_cap;
long s_written;
pthread_t s_thread;
int s_keeping;
std::atomic<int> s_stopping;

// The newest output, for the crash report: written by the thread only.
char s_tail[kTailBytes];
std::atomic<size_t> s_total;

int WriteAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t done = write(fd, data, n);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return 0;
    data += done;
    n -= (size_t)done;
  }
  return 1;
}

// Past the cap the file keeps its newest half, from a line's start, after a
// note: it then always holds at least half the cap of the latest output.
void ToFile(const char* data, size_t n) {
  static char kept[kMaxCap / 2];
  if ((long)n > s_cap - s_written) {
    size_t half = (size_t)(s_cap / 2);
    off_t from = s_written > (long)half ? s_written - (off_t)half : 0;
    ssize_t got = pread(s_file, kept, half, from);
    if (got < 0) got = 0;
    size_t skip = 0;
    while (skip < (size_t)got && kept[skip] != '\n') ++skip;
    skip = skip < (size_t)got ? skip + 1 : (size_t)got;
    char note[160];
    int length = snprintf(note, sizeof note,
                          "[earlier output dropped: this file keeps the last %ld to %ld bytes]\n", s_cap / 2,
                          s_cap);
    // Appending: after the cut, writing goes on at the start.
    if (ftruncate(s_file, 0) != 0) return;
    s_written = 0;
    if (length > 0 && WriteAll(s_file, note, (size_t)length)) s_written += length;
    if (WriteAll(s_file, kept + skip, (size_t)got - skip)) s_written += (long)((size_t)got - skip);
  }
  if (WriteAll(s_file, data, n)) s_written += (long)n;
}

void Remember(const char* data, size_t n) {
  size_t total = s_total.load(std::memory_order_relaxed);
  if (n > kTailBytes) {  // only the end of it can stay
    total += n - kTailBytes;
    data += n - kTailBytes;
    n = kTailBytes;
  }
  for (size_t i = 0; i < n; ++i) s_tail[(total + i) % kTailBytes] = data[i];
  s_total.store(total + n, std::memory_order_release);
}

void* Carry(void*) {
  static char buffer[65536];
  int open = (s_pipe[0] >= 0) + (s_pipe[1] >= 0);
  while (open > 0) {
    struct pollfd fds[2];
    for (int i = 0; i < 2; ++i) {
      fds[i].fd = s_pipe[i];  // -1 is skipped
      fds[i].events = POLLIN;
      fds[i].revents = 0;
    }
    int ready = poll(fds, 2, 50);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0 && s_stopping.load()) break;  // all read; writers may linger
    for (int i = 0; i < 2 && ready > 0; ++i) {
      if (fds[i].revents == 0) continue;
      ssize_t n = read(s_pipe[i], buffer, sizeof buffer);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {  // every writer gone
        close(s_pipe[i]);
        s_pipe[i] = -1;
        --open;
        continue;
      }
      Remember(buffer, (size_t)n);
      ToFile(buffer, (size_t)n);
      // A reader that went away (EPIPE; the signal is blocked here) is not
      // written to again.
      if (s_before[i] >= 0 && !WriteAll(s_before[i], buffer, (size_t)n)) {
        close(s_before[i]);
        s_before[i] = -1;
      }
    }
  }
  return nullptr;
}

int IsTerminal(int fd) { return isatty(fd); }

}  // namespace

int PlatformKeepOutput(const char* path, const char* previousPath, long cap) {
  if (s_keeping || cap <= 0) return 0;
  if (cap > kMaxCap) cap = kMaxCap;
  int redirect[2] = {!IsTerminal(STDOUT_FILENO), !IsTerminal(STDERR_FILENO)};
  if (!redirect[0] && !redirect[1]) return 0;
  // The last launch's output is kept once; this launch's starts empty.
  if (previousPath != nullptr && rename(path, previousPath) != 0 && errno != ENOENT) unlink(path);
  int file = PlatformOpenOwnFile(path, O_RDWR | O_CREAT | O_APPEND);  // read back past the cap
  if (file < 0) return 0;
  if (ftruncate(file, 0) != 0) {
    close(file);
    return 0;
  }
  int pipes[2][2] = {{-1, -1}, {-1, -1}};
  for (int i = 0; i < 2; ++i) {
    if (redirect[i] && pipe2(pipes[i], O_CLOEXEC) != 0) {
      for (int j = 0; j < 2; ++j) {
        if (pipes[j][0] >= 0) close(pipes[j][0]);
        if (pipes[j][1] >= 0) close(pipes[j][1]);
      }
      close(file);
      return 0;
    }
  }
  fflush(stdout);
  fflush(stderr);
  s_file = file;
  s_cap = cap;
  s_written = 0;
  s_total.store(0);
  s_stopping.store(0);
  for (int i = 0; i < 2; ++i) {
    int stream = i == 0 ? STDOUT_FILENO : STDERR_FILENO;
    s_pipe[i] = pipes[i][0];
    s_before[i] = -1;
    if (!redirect[i]) continue;
    s_before[i] = fcntl(stream, F_DUPFD_CLOEXEC, 3);  // -1 when the stream was closed
    // Programs the game starts write into the pipe too, as they would have
    // into the stream.
    dup2(pipes[i][1], stream);
    close(pipes[i][1]);
  }
  // The thread takes no signals: a quit request or SIGPIPE is not its affair.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  int rc = pthread_create(&s_thread, nullptr, Carry, nullptr);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (rc != 0) {
    // Put the streams back: nobody would read the pipes.
    for (int i = 0; i < 2; ++i) {
      int stream = i == 0 ? STDOUT_FILENO : STDERR_FILENO;
      if (s_before[i] >= 0) dup2(s_before[i], stream);
      if (s_before[i] >= 0) close(s_before[i]);
      if (s_pipe[i] >= 0) close(s_pipe[i]);
      s_before[i] = s_pipe[i] = -1;
    }
    close(s_file);
    s_file = -1;
    return 0;
  }
  s_keeping = 1;
  return 1;
}

void PlatformStopKeepingOutput(void) {
  if (!s_keeping) return;
  s_keeping = 0;
  fflush(stdout);
  fflush(stderr);
  // The streams go back to where they went before; what is in the pipes is
  // still carried. Programs the game started may keep the pipes open, so the
  // thread is told to stop once they are empty, and waited for a second at
  // most.
  for (int i = 0; i < 2; ++i) {
    int stream = i == 0 ? STDOUT_FILENO : STDERR_FILENO;
    if (s_pipe[i] < 0) continue;
    if (s_before[i] >= 0) {
      dup2(s_before[i], stream);  // the copy is not close-on-exec
    } else {
      int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
      if (null >= 0) {
        dup2(null, stream);
        close(null);
      }
    }
  }
  s_stopping.store(1);
  struct timespec until;
  clock_gettime(CLOCK_REALTIME, &until);
  until.tv_sec += 1;
  if (pthread_timedjoin_np(s_thread, nullptr, &until) != 0) return;  // left running
  for (int i = 0; i < 2; ++i) {
    if (s_pipe[i] >= 0) close(s_pipe[i]);
    if (s_before[i] >= 0) close(s_before[i]);
    s_pipe[i] = s_before[i] = -1;
  }
  close(s_file);
  s_file = -1;
}

int PlatformOutputTail(char* out, int size) {
  if (!s_keeping || out == nullptr || size <= 0) return -1;
  // Give the thread a moment to take what the crashing code just wrote
  // (glibc's message before an abort): 200 ms at most.
  for (int round = 0; round < 40; ++round) {
    int waiting = 0;
    for (int i = 0; i < 2; ++i) {
      int n = 0;
      if (s_pipe[i] >= 0 && ioctl(s_pipe[i], FIONREAD, &n) == 0) waiting += n;
    }
    if (waiting == 0) break;
    struct timespec pause = {0, 5 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  size_t total = s_total.load(std::memory_order_acquire);
  size_t n = total < kTailBytes ? total : kTailBytes;
  if (n > (size_t)size) n = (size_t)size;
  for (size_t i = 0; i < n; ++i) out[i] = s_tail[(total - n + i) % kTailBytes];
  return (int)n;
}
