// The game's standard output and error, kept in a file when they are not a
// terminal: a game started from the desktop otherwise loses every message it
// prints, glibc's own last words before an abort among them.
//
// Each stream that is not a terminal is replaced by a pipe (one pipe for both
// when they went to the same place, so that their lines keep their order).
// A small process of our own reads the pipes, writes what comes into the
// file (up to a cap, then the file starts over with a note, so that it holds
// the newest output), passes it on to where the stream went before (a parent
// that reads the game's output still gets it) and keeps the last few
// kilobytes in memory it shares with the launcher, for the crash report.
//
// A process rather than a thread of the launcher: it outlives the launcher.
// What the game wrote just before it ended by a signal or _exit is still in
// the pipe then and reaches the file, and programs the game started, which
// write into the same pipes, are neither killed by SIGPIPE nor lose their
// output once the launcher has ended: the reader ends when the last of them
// has closed the pipes. It is not the launcher's child (a game that waits
// for all its children must not wait for it) and holds nothing of the
// launcher's but the pipes and where they lead.
//
// The launcher starts it before the libraries' constructors run
// (PlatformStartOutputReaderEarly), and it waits there for its pipes. A fork
// costs in proportion to the memory the process has written, and afterwards
// every page the launcher writes that the reader still shares is copied
// first: forked at the point the pipes are made (the media layer, the
// engine module and SQLite loaded) that was about 10 ms of processor time
// per launch, on the way to the game's first frame; forked before, a
// fraction of a millisecond. The pipes and the file reach it over its socket.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <new>

#include "platform/platform.h"

namespace {

const size_t kTailBytes = 4096;
const long kMaxCap = 16L * 1024 * 1024;

// Shared between the launcher and the reader: the newest output, for the
// crash report. Written by the reader only.
struct Shared {
  std::atomic<size_t> total;
  // 1 from before the reader takes bytes out of a pipe until they are in
  // `tail`: a crash report waits for what has left the pipe, too.
  std::atomic<int> busy;
  char tail[kTailBytes];
};

// --- The reader's side: only system calls from here on, as in a child of
// a process with threads.

struct Reader {
  int in[2];   // the pipes' read ends; -1: none or closed
  int out[2];  // where each went before; -1: nowhere
  int file;
  long cap;
  long written;
  // The launcher's socket: a byte from it asks to catch up with what is in
  // the pipes now, a byte back says that is carried.
  int control;
  Shared* shared;
  char note[160];
  int noteLength;
};

// What the launcher sends a reader started early, with the descriptors of
// its pipes, where they went and the file (SCM_RIGHTS), in that order, each
// there when `present` says so.
struct Job {
  long cap;
  int noteLength;
  char note[160];
  int present[5];  // in[0], in[1], out[0], out[1], file
};
const int kJobFds = 5;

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
void ToFile(Reader* r, const char* data, size_t n) {
  static char kept[kMaxCap / 2];
  if ((long)n > r->cap - r->written) {
    size_t half = (size_t)(r->cap / 2);
    off_t from = r->written > (long)half ? r->written - (off_t)half : 0;
    ssize_t got = pread(r->file, kept, half, from);
    if (got < 0) got = 0;
    size_t skip = 0;
    while (skip < (size_t)got && kept[skip] != '\n') ++skip;
    skip = skip < (size_t)got ? skip + 1 : (size_t)got;
    // Appending: after the cut, writing goes on at the start.
    if (ftruncate(r->file, 0) != 0) return;
    r->written = 0;
    if (r->noteLength > 0 && WriteAll(r->file, r->note, (size_t)r->noteLength)) r->written += r->noteLength;
    if (WriteAll(r->file, kept + skip, (size_t)got - skip)) r->written += (long)((size_t)got - skip);
  }
  if (WriteAll(r->file, data, n)) r->written += (long)n;
}

void Remember(Shared* shared, const char* data, size_t n) {
  size_t total = shared->total.load(std::memory_order_relaxed);
  if (n > kTailBytes) {  // only the end of it can stay
    total += n - kTailBytes;
    data += n - kTailBytes;
    n = kTailBytes;
  }
  for (size_t i = 0; i < n; ++i) shared->tail[(total + i) % kTailBytes] = data[i];
  shared->total.store(total + n, std::memory_order_release);
}

void Carry(Reader* r) {
  static char buffer[65536];
  long owed[2] = {0, 0};  // bytes to carry before the launcher is told
  int catchingUp = 0;
  int open = (r->in[0] >= 0) + (r->in[1] >= 0);
  while (open > 0) {
    struct pollfd fds[3];
    for (int i = 0; i < 2; ++i) fds[i] = {r->in[i], POLLIN, 0};  // -1 is skipped
    fds[2] = {r->control, POLLIN, 0};
    int ready = poll(fds, 3, -1);
    if (ready < 0) {
      // EINTR, or no memory for the moment (ENOMEM): ask again, not at once.
      if (errno != EINTR) {
        struct timespec pause = {0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr);
      }
      continue;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      r->shared->busy.store(1);
      ssize_t n = read(r->in[i], buffer, sizeof buffer);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
        r->shared->busy.store(0);
        continue;
      }
      if (n <= 0) {  // every writer gone
        r->shared->busy.store(0);
        close(r->in[i]);
        r->in[i] = -1;
        owed[i] = 0;
        --open;
        continue;
      }
      Remember(r->shared, buffer, (size_t)n);
      r->shared->busy.store(0);
      owed[i] -= n;
      ToFile(r, buffer, (size_t)n);
      // A reader that went away (EPIPE; SIGPIPE is ignored here) is not
      // written to again.
      if (r->out[i] >= 0 && !WriteAll(r->out[i], buffer, (size_t)n)) {
        close(r->out[i]);
        r->out[i] = -1;
      }
    }
    if (fds[2].revents != 0) {
      char byte;
      ssize_t n = recv(r->control, &byte, 1, 0);
      if (n == 1) {
        // What is in the pipes now was written before the launcher asked.
        for (int i = 0; i < 2; ++i) {
          int waiting = 0;
          owed[i] = r->in[i] >= 0 && ioctl(r->in[i], FIONREAD, &waiting) == 0 ? waiting : 0;
        }
        catchingUp = 1;
      } else if (n == 0) {  // the launcher has ended
        close(r->control);
        r->control = -1;
      }
    }
    if (catchingUp && owed[0] <= 0 && owed[1] <= 0) {
      catchingUp = 0;
      char byte = 1;
      send(r->control, &byte, 1, MSG_NOSIGNAL);
    }
  }
}

#ifndef SYS_close_range
#define SYS_close_range 436  // one number on every architecture; C libraries before 2.34 do not name it
#endif

// Closes from..to. A kernel before 5.9 has no close_range: one at a time,
// up to the descriptor limit, then (the kernel's own ceiling is 2^20).
void CloseRange(unsigned from, unsigned to) {
  if (syscall(SYS_close_range, from, to, 0u) == 0) return;
  unsigned last = to;
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur - 1 < last) {
    last = (unsigned)(limit.rlim_cur - 1);
  }
  if (last > (1u << 20)) last = 1u << 20;
  for (unsigned fd = from; fd <= last; ++fd) close((int)fd);
}

// Closes every descriptor but those in `keep` (-1 entries are ignored).
void CloseAllBut(const int* keep, int count) {
  int sorted[16];
  int n = 0;
  for (int i = 0; i < count && n < 16; ++i) {
    if (keep[i] < 0) continue;
    int j = n++;
    for (; j > 0 && sorted[j - 1] > keep[i]; --j) sorted[j] = sorted[j - 1];
    sorted[j] = keep[i];
  }
  unsigned from = 0;
  for (int i = 0; i < n; ++i) {
    if ((unsigned)sorted[i] > from) CloseRange(from, (unsigned)sorted[i] - 1);
    from = (unsigned)sorted[i] + 1;
  }
  CloseRange(from, ~0u);
}

// Fills `r` from the launcher's job; 0 when none came (the launcher has ended
// or did not carry its output).
int ReceiveJob(Reader* r) {
  Job job;
  union {
    char space[CMSG_SPACE(kJobFds * sizeof(int))];
    struct cmsghdr align;
  } control;
  struct iovec part = {&job, sizeof job};
  struct msghdr message;
  memset(&message, 0, sizeof message);
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control.space;
  message.msg_controllen = sizeof control.space;
  ssize_t n;
  do {
    n = recvmsg(r->control, &message, MSG_WAITALL | MSG_CMSG_CLOEXEC);
  } while (n < 0 && errno == EINTR);
  struct cmsghdr* header = CMSG_FIRSTHDR(&message);
  if (n != (ssize_t)sizeof job || (message.msg_flags & MSG_CTRUNC) != 0 || header == nullptr ||
      header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) {
    return 0;
  }
  int fds[kJobFds];
  int count = 0;
  for (int i = 0; i < kJobFds; ++i) count += job.present[i] != 0;
  if (header->cmsg_len != CMSG_LEN(count * sizeof(int)) || job.noteLength < 0 ||
      job.noteLength >= (int)sizeof job.note) {
    return 0;
  }
  memcpy(fds, CMSG_DATA(header), count * sizeof(int));
  int* slots[kJobFds] = {&r->in[0], &r->in[1], &r->out[0], &r->out[1], &r->file};
  for (int i = 0, next = 0; i < kJobFds; ++i) *slots[i] = job.present[i] ? fds[next++] : -1;
  r->cap = job.cap;
  memcpy(r->note, job.note, sizeof r->note);
  r->noteLength = job.noteLength;
  return r->file >= 0;
}

[[noreturn]] void RunReader(Reader* r) {
  // Nothing of the launcher's: its handlers, its locks, its sockets.
  struct sigaction action;
  memset(&action, 0, sizeof action);
  sigemptyset(&action.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    // Quit requests are the game's affair: the reader ends with the last
    // writer, after carrying the game's last words. Past `ulimit -f` a
    // write fails (EFBIG) and the output still goes where it went.
    int ignored = sig == SIGPIPE || sig == SIGTERM || sig == SIGINT || sig == SIGHUP || sig == SIGQUIT ||
                  sig == SIGXFSZ;
    action.sa_handler = ignored ? SIG_IGN : SIG_DFL;
    sigaction(sig, &action, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  int keep[] = {r->in[0], r->in[1], r->out[0], r->out[1], r->file, r->control, 1, 2};
  CloseAllBut(keep, (int)(sizeof keep / sizeof keep[0]));
  int null = open("/dev/null", O_RDONLY | O_CLOEXEC);  // standard input: the lowest free number, 0
  (void)null;
  prctl(PR_SET_NAME, "orvan-output", 0, 0, 0);
  // Started early, it has no file yet: it waits for the launcher's job.
  if (r->file < 0 && !ReceiveJob(r)) _exit(0);
  Carry(r);
  _exit(0);
}

// --- The launcher's side.

int s_keeping;
Shared* s_shared;
int s_streamCount;           // pipes: 1 when both streams share one
int s_pipeOf[2] = {-1, -1};  // per stream (0: output, 1: error): its pipe's index; -1: not carried
int s_writer[2] = {-1, -1};  // per pipe: our own copy of its write end
struct stat s_pipeId[2];     // per pipe: to tell it from what the game put in its place
int s_before[2] = {-1, -1};  // per stream: where it went before; -1: nowhere
int s_control = -1;  // the socket to the reader
int s_early = -1;    // the socket to a reader started early, until it gets its job
pid_t s_earlyChild = -1;  // the child that started it, until reaped
// The output of the launch before last, renamed aside to be deleted when the
// game has ended; empty: none.
char s_stale[4096];

const int kStreams[2] = {STDOUT_FILENO, STDERR_FILENO};

int IsTerminal(int fd) { return isatty(fd); }

// Whether standard output and error lead to one place (`Game >f 2>&1`, one
// pipe or socket for both): then one pipe carries both, in order.
int SamePlace(void) {
  struct stat out, err;
  return fstat(STDOUT_FILENO, &out) == 0 && fstat(STDERR_FILENO, &err) == 0 && out.st_dev == err.st_dev &&
         out.st_ino == err.st_ino;
}

void CloseFd(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

int IsOurPipe(int fd, const struct stat& pipe) {
  struct stat st;
  return fstat(fd, &st) == 0 && st.st_dev == pipe.st_dev && st.st_ino == pipe.st_ino;
}

// 1 when the child `child` ended with status 0, or was reaped already
// (SIGCHLD ignored).
int Reap(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Starts the reader as a grandchild, which init (or the session's
// subreaper) takes over. 1 when it runs. With `pending`, the child in
// between is left for the caller to reap (Reap) and 1 says only that it
// started.
int StartReader(Reader* r, pid_t* pending) {
  pid_t child = fork();
  if (child < 0) return 0;
  if (child == 0) {
    pid_t reader = fork();
    if (reader == 0) RunReader(r);
    _exit(reader > 0 ? 0 : 1);
  }
  if (pending != nullptr) {
    *pending = child;
    return 1;
  }
  return Reap(child);
}

int MapShared(void) {
  if (s_shared != nullptr) return 1;
  void* shared = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) return 0;
  s_shared = new (shared) Shared();
  return 1;
}

// Hands the early reader its job. 1 when it took it.
int SendJob(int control, const Reader* r) {
  Job job;
  memset(&job, 0, sizeof job);
  job.cap = r->cap;
  job.noteLength = r->noteLength;
  memcpy(job.note, r->note, sizeof job.note);
  const int given[kJobFds] = {r->in[0], r->in[1], r->out[0], r->out[1], r->file};
  int fds[kJobFds];
  int count = 0;
  for (int i = 0; i < kJobFds; ++i) {
    job.present[i] = given[i] >= 0;
    if (given[i] >= 0) fds[count++] = given[i];
  }
  union {
    char space[CMSG_SPACE(kJobFds * sizeof(int))];
    struct cmsghdr align;
  } control_;
  memset(&control_, 0, sizeof control_);
  struct iovec part = {&job, sizeof job};
  struct msghdr message;
  memset(&message, 0, sizeof message);
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control_.space;
  message.msg_controllen = CMSG_SPACE(count * sizeof(int));
  struct cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(count * sizeof(int));
  memcpy(CMSG_DATA(header), fds, count * sizeof(int));
  ssize_t sent;
  do {
    sent = sendmsg(control, &message, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return sent == (ssize_t)sizeof job;
}

int KeepOutput(const char* path, const char* previousPath, long cap, int* early);

}  // namespace

int PlatformStartOutputReaderEarly(void) {
  if (s_early >= 0 || s_keeping) return 0;
  // The socket must not take the number of a missing standard descriptor.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) < 0) return 0;
  }
  if (IsTerminal(STDOUT_FILENO) && IsTerminal(STDERR_FILENO)) return 0;
  if (!MapShared()) return 0;
  int control[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, control) != 0) return 0;
  Reader r;
  memset(&r, 0, sizeof r);
  r.in[0] = r.in[1] = r.out[0] = r.out[1] = r.file = -1;
  r.control = control[1];
  r.shared = s_shared;
  // Not waited for here: on a busy machine the launch would wait its turn
  // behind other processes for each of the two forks. It is reaped before
  // the job is sent, by when it has long ended.
  int ok = StartReader(&r, &s_earlyChild);
  close(control[1]);
  if (!ok) {
    close(control[0]);
    return 0;
  }
  s_early = control[0];
  return 1;
}

int PlatformOpenStandardStreams(void) {
  int ok = 1;
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free number is this one: those below are open by now.
    int got = open("/dev/null", O_RDWR);
    // Without /dev/null (a bare chroot) the number is still taken, by a
    // descriptor that no read or write goes through.
    if (got < 0) got = open("/", O_PATH);
    if (got != fd) {
      if (got >= 0) close(got);
      ok = 0;
    }
  }
  return ok;
}

int PlatformKeepOutput(const char* path, const char* previousPath, long cap) {
  // The early reader is used here or let go: it ends when its socket closes.
  // Its parent is reaped first: a reader it could not start then holds
  // the socket's other end no more, and the job fails instead of waiting.
  int early = s_early;
  s_early = -1;
  if (s_earlyChild > 0 && !Reap(s_earlyChild)) CloseFd(&early);
  s_earlyChild = -1;
  int kept = KeepOutput(path, previousPath, cap, &early);
  CloseFd(&early);
  return kept;
}

namespace {

// PlatformKeepOutput, with the socket of a reader started early (-1: none),
// which it takes (sets to -1) when it uses it.
int KeepOutput(const char* path, const char* previousPath, long cap, int* early) {
  if (s_keeping || cap <= 0) return 0;
  if (cap > kMaxCap) cap = kMaxCap;
  int redirect[2] = {!IsTerminal(STDOUT_FILENO), !IsTerminal(STDERR_FILENO)};
  if (!redirect[0] && !redirect[1]) return 0;
  // The last launch's output is kept once; this launch's starts empty. The
  // output before that is deleted once the game has ended: deleting frees
  // its disk blocks, which can wait for the disk (launcher/log.cc).
  if (previousPath != nullptr) {
    int named = snprintf(s_stale, sizeof s_stale, "%s.old", previousPath);
    if (named <= 0 || (size_t)named >= sizeof s_stale || rename(previousPath, s_stale) != 0) s_stale[0] = '\0';
    if (rename(path, previousPath) != 0 && errno != ENOENT) unlink(path);
  }
  int file = PlatformOpenOwnFile(path, O_RDWR | O_CREAT | O_APPEND);  // read back past the cap
  if (file < 0) return 0;
  if (ftruncate(file, 0) != 0) {
    close(file);
    return 0;
  }
  if (!MapShared()) {
    close(file);
    return 0;
  }
  s_shared->total.store(0);
  s_shared->busy.store(0);

  Reader r;
  memset(&r, 0, sizeof r);
  r.file = file;
  r.cap = cap;
  r.shared = s_shared;
  r.noteLength = snprintf(r.note, sizeof r.note,
                          "[earlier output dropped: this file keeps the last %ld to %ld bytes]\n", cap / 2, cap);
  s_streamCount = redirect[0] && redirect[1] && SamePlace() ? 1 : redirect[0] + redirect[1];
  int pipes[2][2] = {{-1, -1}, {-1, -1}};
  // A socket, not a pipe: a reader that has ended is no SIGPIPE for us.
  int control[2] = {*early, -1};
  *early = -1;
  int ok = control[0] >= 0 || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, control) == 0;
  for (int i = 0; i < s_streamCount && ok; ++i) ok = pipe2(pipes[i], O_CLOEXEC) == 0;
  int next = 0;
  for (int s = 0; s < 2 && ok; ++s) {
    s_pipeOf[s] = -1;
    s_before[s] = -1;
    if (!redirect[s]) continue;
    s_pipeOf[s] = s_streamCount == 1 ? 0 : next++;
    s_before[s] = fcntl(kStreams[s], F_DUPFD_CLOEXEC, 3);
  }
  for (int i = 0; i < 2 && ok; ++i) {
    r.in[i] = pipes[i][0];
    r.out[i] = -1;
  }
  for (int s = 0; s < 2 && ok; ++s) {
    if (s_pipeOf[s] >= 0 && r.out[s_pipeOf[s]] < 0) r.out[s_pipeOf[s]] = s_before[s];
  }
  fflush(nullptr);
  if (ok && control[1] < 0 && !SendJob(control[0], &r)) {
    // The early reader is gone: one is started here instead.
    CloseFd(&control[0]);
    ok = socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, control) == 0;
  }
  r.control = control[1];
  if (ok && control[1] >= 0) ok = StartReader(&r, nullptr);
  // The reader has its own copies of what it needs.
  for (int i = 0; i < 2; ++i) CloseFd(&pipes[i][0]);
  CloseFd(&control[1]);
  close(file);
  if (!ok) {
    for (int i = 0; i < 2; ++i) {
      CloseFd(&pipes[i][1]);
      CloseFd(&s_before[i]);
      s_pipeOf[i] = -1;
    }
    CloseFd(&control[0]);
    return 0;
  }
  for (int i = 0; i < s_streamCount; ++i) {
    s_writer[i] = pipes[i][1];
    fstat(s_writer[i], &s_pipeId[i]);
  }
  s_control = control[0];
  // Programs the game starts write into the pipes too, as they would have
  // into the streams.
  for (int s = 0; s < 2; ++s) {
    if (s_pipeOf[s] >= 0) dup2(s_writer[s_pipeOf[s]], kStreams[s]);
  }
  s_keeping = 1;
  return 1;
}

}  // namespace

void PlatformStopKeepingOutput(void) {
  // A launch that never kept its output (one that handed over) lets the
  // early reader go, and leaves no child unreaped to whoever inherits it.
  CloseFd(&s_early);
  if (s_earlyChild > 0) Reap(s_earlyChild);
  s_earlyChild = -1;
  if (s_stale[0] != '\0') unlink(s_stale);
  s_stale[0] = '\0';
  if (!s_keeping) return;
  s_keeping = 0;
  // Every stream: the game may have closed stdout, whose FILE is then no
  // longer one to flush.
  fflush(nullptr);
  // The streams go back to where they went before, unless the game has put
  // something else in their place (a save file that got descriptor 1 after
  // the game closed stdout is the game's).
  for (int s = 0; s < 2; ++s) {
    if (s_pipeOf[s] < 0 || !IsOurPipe(kStreams[s], s_pipeId[s_pipeOf[s]])) continue;
    if (s_before[s] >= 0) {
      dup2(s_before[s], kStreams[s]);  // the copy is not close-on-exec
    } else {
      int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
      if (null >= 0) {
        dup2(null, kStreams[s]);
        close(null);
      }
    }
  }
  for (int i = 0; i < 2; ++i) CloseFd(&s_writer[i]);
  // The file is complete when the launcher has ended: the reader is asked to
  // carry what is in the pipes now and says when it has, a second at most
  // (where the output went may not be read). Programs the game started may
  // write on; the reader carries that after the launcher has gone.
  char byte = 1;
  ssize_t sent;
  do {
    sent = send(s_control, &byte, 1, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  struct timespec start, now;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (int left = 1000; sent == 1 && left > 0;) {
    struct pollfd answer = {s_control, POLLIN, 0};
    int ready = poll(&answer, 1, left);
    if (ready > 0) break;  // the byte, or the reader is gone
    if (ready < 0 && errno != EINTR) break;
    clock_gettime(CLOCK_MONOTONIC, &now);
    left = 1000 - (int)((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000);
  }
  CloseFd(&s_control);
  for (int s = 0; s < 2; ++s) {
    CloseFd(&s_before[s]);
    s_pipeOf[s] = -1;
  }
}

int PlatformOutputTail(char* out, int size) {
  if (!s_keeping || out == nullptr || size <= 0) return -1;
  // Give the reader a moment to take what the crashing code just wrote
  // (glibc's message before an abort): 200 ms at most.
  for (int round = 0; round < 40; ++round) {
    int waiting = 0;
    for (int i = 0; i < 2; ++i) {
      int n = 0;
      // FIONREAD on a write end tells what waits in the pipe.
      if (s_writer[i] >= 0 && ioctl(s_writer[i], FIONREAD, &n) == 0) waiting += n;
    }
    if (waiting == 0 && s_shared->busy.load() == 0) break;
    struct timespec pause = {0, 5 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  size_t total = s_shared->total.load(std::memory_order_acquire);
  size_t n = total < kTailBytes ? total : kTailBytes;
  if (n > (size_t)size) n = (size_t)size;
  for (size_t i = 0; i < n; ++i) out[i] = s_shared->tail[(total - n + i) % kTailBytes];
  return (int)n;
}
