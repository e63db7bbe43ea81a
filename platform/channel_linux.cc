// The second-launch channel on Linux: a Unix seqpacket socket per game in a
// folder private to the user.
//
// Seqpacket keeps each message whole (no framing to get wrong) and lets the
// reader see an oversized one as truncated. A listener thread serves up to
// kMaxPeers peers at once, each bounded in silence, time and bytes, so that
// neither silent connections nor a peer that keeps sending can keep a real
// second launch out; a stop pipe ends any wait at once.
// Both sides ask the kernel (SO_PEERCRED) who the other is: the folder is
// private, but a runtime folder can be misconfigured, and the check costs
// nothing.
#include <errno.h>
#ifndef _GNU_SOURCE
#define _GNU_SOURCE  // POLLRDHUP
#endif
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include "platform/platform.h"

namespace {

const int kMaxMessage = 4095;
const int kPeerWaitMs = 1000;  // a peer that says nothing for this long is dropped
const int kPeerLifeMs = 5000;  // longer than any sender waits for its answers
const long kPeerMaxBytes = 256L * (kMaxMessage + 1);  // as much as the game's queue holds
const int kMaxPeers = 16;      // served at once; beyond that the longest silent goes
const int kNoteEveryMs = 1000;  // silent peers dropped are told of at most this often
const char kTaken = 'K';
const char kRefused = 'R';

pthread_mutex_t s_lock = PTHREAD_MUTEX_INITIALIZER;  // the listener's fields
int s_listenFd = -1;
int s_stopPipe[2] = {-1, -1};
pthread_t s_thread;
char s_path[sizeof(sockaddr_un::sun_path)];
char s_name[256];
dev_t s_dev;
ino_t s_ino;
PlatformChannelReceive s_receive;

int Say(char* why, int size, const char* format, const char* detail) {
  if (why != nullptr && size > 0) snprintf(why, (size_t)size, format, detail);
  return 0;
}

// A folder only this user can enter: a real folder (not a link), owned by
// the user, with no access for group or others.
int IsPrivateFolder(const char* path) {
  struct stat st;
  return lstat(path, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() &&
         (st.st_mode & 077) == 0;
}

// FNV-1a: a short, stable name for a game whose name makes the path too long.
uint64_t Hash(const char* text) {
  uint64_t h = 1469598103934665603ull;
  for (const unsigned char* p = (const unsigned char*)text; *p != '\0'; ++p) {
    h = (h ^ *p) * 1099511628211ull;
  }
  return h;
}

// `path` when it is a private folder of this user's, made (0700) when it is
// missing and `make` says so. A folder someone else made first, or a link
// or file in its place, is passed over.
int UseFolder(const char* path, int make, char* out, int size) {
  if (make && mkdir(path, 0700) != 0 && errno != EEXIST) return 0;
  if (!IsPrivateFolder(path)) return 0;
  int n = snprintf(out, (size_t)size, "%s", path);
  return n > 0 && n < size;
}

// A folder that no other user can write: a place where ours may be made.
int OwnParent(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() &&
         (st.st_mode & 022) == 0;
}

int RuntimeFolder(char* out, int size) {
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  return runtime != nullptr && runtime[0] == '/' && UseFolder(runtime, 0, out, size);
}

// 1 when every folder from / down to the real folder `path` can be changed
// only by root and this user: nobody else can swap a folder on the way (in
// a sticky folder such as /tmp others can add names, not take ours).
int NobodyElseOnTheWay(const char* path) {
  char walk[4096];
  int n = snprintf(walk, sizeof walk, "%s", path);
  if (n <= 0 || n >= (int)sizeof walk || walk[0] != '/') return 0;
  for (int end = 1; end <= n; ++end) {
    if (walk[end] != '/' && walk[end] != '\0') continue;
    char saved = walk[end];
    walk[end] = '\0';
    struct stat st;
    int ok = lstat(walk, &st) == 0 && S_ISDIR(st.st_mode) && (st.st_uid == 0 || st.st_uid == getuid()) &&
             ((st.st_mode & 022) == 0 || (st.st_mode & S_ISVTX) != 0);
    walk[end] = saved;
    if (!ok) return 0;
  }
  return 1;
}

// The folder Flatpak shares between the instances of one app. Never made
// here: one made inside the sandbox would be the instance's alone.
// Flatpak makes $XDG_RUNTIME_DIR/app a link (to ../../flatpak/app, where the
// app's folder is mounted); a link there is followed, and where it leads is
// held to what the folder itself would be: this user's, on a way nobody else
// can change.
int FlatpakFolder(const PlatformSandbox& box, char* out, int size) {
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  if (box.appId[0] == '\0' || runtime == nullptr || runtime[0] != '/') return 0;
  char app[4096], real[PATH_MAX], folder[4096 + 256];
  int n = snprintf(app, sizeof app, "%s/app", runtime);
  if (n <= 0 || n >= (int)sizeof app) return 0;
  // The link lives in the runtime folder: only this user could have put it.
  if (!OwnParent(runtime) || realpath(app, real) == nullptr) return 0;
  if (!NobodyElseOnTheWay(real) || !OwnParent(real)) return 0;
  // The real path, so that the socket stays where it was checked to be.
  n = snprintf(folder, sizeof folder, "%s/%s", real, box.appId);
  if (n <= 0 || n >= (int)sizeof folder) return 0;
  return UseFolder(folder, 0, out, size);
}

// Both launches name it alike and it is shared wherever /tmp is.
int TmpFolder(char* out, int size) {
  char folder[64];
  snprintf(folder, sizeof folder, "/tmp/orvan-%u", (unsigned)getuid());
  return UseFolder(folder, 1, out, size);
}

// The last resort, in the user's own cache folder, which every layout that
// shares the home shares too. The host's name is in the folder's, hashed
// short: a home shared by several machines must not lead one machine's
// launch to another machine's socket, which it would take for stale.
int CacheFolder(char* out, int size) {
  char base[4096];
  const char* cache = getenv("XDG_CACHE_HOME");
  int n;
  if (cache != nullptr && cache[0] == '/') {
    n = snprintf(base, sizeof base, "%s", cache);
  } else {
    char home[2048];
    if (!PlatformHomeFolder(home, sizeof home)) return 0;
    n = snprintf(base, sizeof base, "%s/.cache", home);
  }
  if (n <= 0 || n >= (int)sizeof base) return 0;
  if (mkdir(base, 0700) != 0 && errno != EEXIST) return 0;
  if (!OwnParent(base)) return 0;
  char host[256] = "";
  gethostname(host, sizeof host - 1);
  char folder[4200];
  n = snprintf(folder, sizeof folder, "%s/orvan-%08x", base, (unsigned)(Hash(host) & 0xffffffffu));
  return n > 0 && n < (int)sizeof folder && UseFolder(folder, 1, out, size);
}

// Where the channel lives, by the sandbox this launch runs in: the first
// place of its list that is a private folder of this user's. Launches of
// one game in one layout see the same places and so choose the same.
int ChannelFolder(char* out, int size, char* why, int whySize) {
  PlatformSandbox box;
  PlatformSandboxFind(nullptr, &box);
  switch (box.kind) {
    case kSandboxFlatpak:
      if (FlatpakFolder(box, out, size)) return 1;
      break;
    case kSandboxSteamRuntime:  // its $XDG_RUNTIME_DIR is the container's alone
      if (TmpFolder(out, size)) return 1;
      break;
    default:  // a snap's $XDG_RUNTIME_DIR and /tmp are shared by the snap's instances
      if (RuntimeFolder(out, size)) return 1;
      if (TmpFolder(out, size)) return 1;
      break;
  }
  if (CacheFolder(out, size)) return 1;
  return Say(why, whySize, "no private folder for the channel (in a %s sandbox)",
             PlatformSandboxName(box.kind));
}

int FillAddress(const char* path, sockaddr_un* address) {
  memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  int n = snprintf(address->sun_path, sizeof address->sun_path, "%s", path);
  return n > 0 && n < (int)sizeof address->sun_path;
}

int PeerIsUs(int fd) {
  struct ucred cred;
  socklen_t length = sizeof cred;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) == 0 && cred.uid == getuid();
}

// Waits for `events` on `fd`, or for the stop pipe when `stop` >= 0; a
// negative `timeoutMs` waits without end. 1 ready, 0 timed out, -1 stopped
// or failed.
int WaitFor(int fd, short events, int stop, int timeoutMs, short* got = nullptr) {
  struct pollfd fds[2] = {{fd, events, 0}, {stop, POLLIN, 0}};
  for (;;) {
    int rc = poll(fds, stop >= 0 ? 2 : 1, timeoutMs);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return -1;
    if (rc == 0) return 0;
    if (stop >= 0 && fds[1].revents != 0) return -1;
    if (got != nullptr) *got = fds[0].revents;
    return 1;
  }
}

void Note(const char* format, const char* detail) {
  char text[256];
  snprintf(text, sizeof text, format, detail);
  if (s_receive != nullptr) s_receive(nullptr, text);
}

// A connected peer: when it came, when it last sent, and how much.
struct Peer {
  int fd;
  long long since;
  long long last;
  long bytes;
};

// One message from a peer that poll found ready. 1 while the peer may send
// another, 0 once it is done with: hung up, refused, or over its bound.
int ServeOne(Peer* peer, short events) {
  // A sender that gave up waiting (the game was stopped, say) has told its
  // player so: what it left behind is not handed on.
  if ((events & (POLLHUP | POLLRDHUP | POLLERR)) != 0) {
    char peek;
    if (recv(peer->fd, &peek, 1, MSG_PEEK | MSG_DONTWAIT) > 0) {
      Note("dropped a message whose sender gave up waiting%s", "");
    }
    return 0;
  }
  char buffer[kMaxMessage + 1];
  struct iovec io = {buffer, kMaxMessage};
  struct msghdr header;
  memset(&header, 0, sizeof header);
  header.msg_iov = &io;
  header.msg_iovlen = 1;
  ssize_t n = recvmsg(peer->fd, &header, MSG_DONTWAIT);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return 1;
  if (n <= 0) return 0;  // hung up
  peer->bytes += n;
  peer->last = PlatformNowMs();
  char answer = kRefused;
  if ((header.msg_flags & MSG_TRUNC) != 0) {
    Note("refused a message longer than 4095 bytes%s", "");
  } else if (memchr(buffer, '\0', (size_t)n) != nullptr) {
    Note("refused a message with a zero byte%s", "");
  } else if (peer->bytes > kPeerMaxBytes) {
    Note("refused a peer that sent more than the game's queue holds%s", "");
  } else {
    buffer[n] = '\0';
    if (s_receive != nullptr && s_receive(buffer, nullptr)) answer = kTaken;
  }
  return send(peer->fd, &answer, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1 && answer == kTaken;
}

// When `peer` has had its time: silent too long, or connected too long.
long long PeerEnds(const Peer& peer) {
  long long silent = peer.last + kPeerWaitMs;
  long long life = peer.since + kPeerLifeMs;
  return silent < life ? silent : life;
}

// The listener's peers, and the silent ones it dropped but has not yet
// told of: a flood of connections makes one note a second, not one each,
// so that notes cannot fill the game's queue ahead of real messages.
struct Peers {
  Peer at[kMaxPeers];
  int count;
  int silentDropped;
  long long notedAt;
};

void Drop(Peers* peers, int i) {
  close(peers->at[i].fd);
  peers->at[i] = peers->at[--peers->count];
}

void DropSilent(Peers* peers, int i) {
  ++peers->silentDropped;
  Drop(peers, i);
}

void NoteSilentDropped(Peers* peers, long long now) {
  if (peers->silentDropped == 0 || now - peers->notedAt < kNoteEveryMs) return;
  char text[64];
  snprintf(text, sizeof text, "%d peers", peers->silentDropped);
  Note("dropped %s that sent nothing", peers->silentDropped == 1 ? "a peer" : text);
  peers->silentDropped = 0;
  peers->notedAt = now;
}

// A new connection: another user's is refused; when every place is taken,
// the peer that has been silent longest makes room, so that connections
// that only wait cannot keep out one that has something to say.
void Accept(Peers* peers) {
  int fd = accept4(s_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return;
  if (!PeerIsUs(fd)) {
    Note("refused a connection from another user%s", "");
    close(fd);
    return;
  }
  if (peers->count == kMaxPeers) {
    int oldest = 0;
    for (int i = 1; i < peers->count; ++i) {
      if (peers->at[i].last < peers->at[oldest].last) oldest = i;
    }
    DropSilent(peers, oldest);
  }
  long long now = PlatformNowMs();
  peers->at[peers->count++] = Peer{fd, now, now, 0};
}

// Serves every peer at once, each with its own deadlines, until the stop
// pipe speaks. Ready peers are served before a new one is let in, so a
// message already sent is read before its sender could be made room for.
void* Listen(void*) {
  Peers peers;
  memset(&peers, 0, sizeof peers);
  peers.notedAt = PlatformNowMs() - kNoteEveryMs;
  for (;;) {
    long long now = PlatformNowMs();
    for (int i = peers.count - 1; i >= 0; --i) {
      if (now < PeerEnds(peers.at[i])) continue;
      if (now >= peers.at[i].since + kPeerLifeMs) {
        Note("dropped a peer that stayed connected past its time%s", "");
        Drop(&peers, i);
      } else {
        DropSilent(&peers, i);
      }
    }
    NoteSilentDropped(&peers, now);
    long long wake = peers.silentDropped > 0 ? peers.notedAt + kNoteEveryMs : -1;
    for (int i = 0; i < peers.count; ++i) {
      if (wake < 0 || PeerEnds(peers.at[i]) < wake) wake = PeerEnds(peers.at[i]);
    }
    int timeout = wake < 0 ? -1 : wake > now ? (int)(wake - now) : 0;
    struct pollfd fds[kMaxPeers + 2];
    fds[0] = {s_stopPipe[0], POLLIN, 0};
    fds[1] = {s_listenFd, POLLIN, 0};
    for (int i = 0; i < peers.count; ++i) fds[i + 2] = {peers.at[i].fd, POLLIN | POLLRDHUP, 0};
    int rc = poll(fds, (nfds_t)peers.count + 2, timeout);
    if (rc < 0 && errno != EINTR) break;
    if (rc <= 0) continue;
    if (fds[0].revents != 0) break;
    for (int i = peers.count - 1; i >= 0; --i) {
      if (fds[i + 2].revents != 0 && !ServeOne(&peers.at[i], fds[i + 2].revents)) Drop(&peers, i);
    }
    if (fds[1].revents != 0) Accept(&peers);
  }
  while (peers.count > 0) Drop(&peers, peers.count - 1);
  return nullptr;
}

// 1 when a process answers at `path`: connecting is enough (a stopped game's
// kernel still accepts), refusal or no file means nobody listens.
int SomeoneListens(const char* path) {
  sockaddr_un address;
  if (!FillAddress(path, &address)) return 0;
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return 0;
  int rc = connect(fd, (sockaddr*)&address, sizeof address);
  int busy = rc != 0 && errno == EAGAIN;  // a full backlog is a live listener
  close(fd);
  return rc == 0 || busy;
}

int StartThread(void) {
  if (pipe2(s_stopPipe, O_CLOEXEC) != 0) return 0;
  // The listener takes no signals: they belong to the game's threads.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  int rc = pthread_create(&s_thread, nullptr, Listen, nullptr);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (rc == 0) return 1;
  close(s_stopPipe[0]);
  close(s_stopPipe[1]);
  s_stopPipe[0] = s_stopPipe[1] = -1;
  return 0;
}

int ListenLocked(const char* name, PlatformChannelReceive receive, char* why, int whySize) {
  if (s_listenFd >= 0) {
    if (strcmp(name, s_name) == 0) return 1;
    return Say(why, whySize, "already listening for %s", s_name);
  }
  char path[sizeof s_path];
  if (!PlatformChannelPath(name, path, sizeof path, why, whySize)) return 0;
  sockaddr_un address;
  FillAddress(path, &address);
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return Say(why, whySize, "no socket: %s", strerror(errno));
  int rc = bind(fd, (sockaddr*)&address, sizeof address);
  if (rc != 0 && errno == EADDRINUSE) {
    if (SomeoneListens(path)) {
      close(fd);
      return -1;
    }
    unlink(path);  // left by a game that ended without removing it
    rc = bind(fd, (sockaddr*)&address, sizeof address);
  }
  struct stat st;
  if (rc != 0 || listen(fd, 64) != 0 || stat(path, &st) != 0) {
    Say(why, whySize, "cannot listen at %s", path);
    close(fd);
    return 0;
  }
  s_listenFd = fd;
  s_receive = receive;
  s_dev = st.st_dev;
  s_ino = st.st_ino;
  snprintf(s_path, sizeof s_path, "%s", path);
  snprintf(s_name, sizeof s_name, "%s", name);
  if (!StartThread()) {
    PlatformChannelStop();
    return Say(why, whySize, "no listener thread%s", "");
  }
  return 1;
}

}  // namespace

long long PlatformNowMs(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

int PlatformChannelPath(const char* name, char* out, int size, char* why, int whySize) {
  char folder[4096];
  if (!ChannelFolder(folder, sizeof folder, why, whySize)) return 0;
  int limit = size < (int)sizeof s_path ? size : (int)sizeof s_path;
  // The game's own name where it fits, a hash of it where it does not.
  int n = snprintf(out, (size_t)limit, "%s/orvan-%s.sock", folder, name);
  if (n > 0 && n < limit && strchr(name, '/') == nullptr) return 1;
  n = snprintf(out, (size_t)limit, "%s/orvan-%016llx.sock", folder, (unsigned long long)Hash(name));
  if (n > 0 && n < limit) return 1;
  out[0] = '\0';
  return Say(why, whySize, "the folder %s is too long a path for a socket", folder);
}

int PlatformChannelListen(const char* name, PlatformChannelReceive receive, char* why, int whySize) {
  pthread_mutex_lock(&s_lock);
  int rc = ListenLocked(name, receive, why, whySize);
  pthread_mutex_unlock(&s_lock);
  return rc;
}

void PlatformChannelStop(void) {
  if (s_stopPipe[1] >= 0) {
    char byte = 1;
    if (write(s_stopPipe[1], &byte, 1) == 1) pthread_join(s_thread, nullptr);
    close(s_stopPipe[0]);
    close(s_stopPipe[1]);
    s_stopPipe[0] = s_stopPipe[1] = -1;
  }
  if (s_listenFd < 0) return;
  // Only our own socket file: after a takeover it may be a newer game's.
  struct stat st;
  if (stat(s_path, &st) == 0 && st.st_dev == s_dev && st.st_ino == s_ino) unlink(s_path);
  close(s_listenFd);
  s_listenFd = -1;
  s_name[0] = '\0';
}

int PlatformChannelListening(void) {
  pthread_mutex_lock(&s_lock);
  int on = s_listenFd >= 0;
  pthread_mutex_unlock(&s_lock);
  return on;
}

int PlatformChannelConnect(const char* name, long long deadlineMs, int* fd, char* why, int whySize) {
  *fd = -1;
  char path[sizeof s_path];
  if (!PlatformChannelPath(name, path, sizeof path, why, whySize)) return kChannelUnusable;
  sockaddr_un address;
  FillAddress(path, &address);
  int s = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s < 0) return kChannelUnusable;
  for (;;) {
    if (connect(s, (sockaddr*)&address, sizeof address) == 0) break;
    // A full backlog: the game is there but slow to accept; try again.
    if (errno == EAGAIN && PlatformNowMs() < deadlineMs) {
      usleep(5000);
      continue;
    }
    int e = errno;
    close(s);
    if (e == EAGAIN) return kChannelBusy;
    return kChannelAbsent;  // no file, nobody listening, or not a socket
  }
  if (!PeerIsUs(s)) {
    close(s);
    return kChannelForeign;
  }
  *fd = s;
  return kChannelTaken;
}

int PlatformChannelSend(int fd, const char* message, long long deadlineMs) {
  size_t length = strlen(message);
  if (length == 0 || length > (size_t)kMaxMessage) return kChannelRefused;
  for (;;) {
    ssize_t n = send(fd, message, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n == (ssize_t)length) break;
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      int wait = (int)(deadlineMs - PlatformNowMs());
      if (wait <= 0 || WaitFor(fd, POLLOUT, -1, wait) <= 0) return kChannelBusy;
      continue;
    }
    return n < 0 && (errno == EPIPE || errno == ECONNRESET) ? kChannelAbsent : kChannelBusy;
  }
  for (;;) {
    int wait = (int)(deadlineMs - PlatformNowMs());
    if (wait <= 0 || WaitFor(fd, POLLIN, -1, wait) <= 0) return kChannelBusy;
    char answer;
    ssize_t n = recv(fd, &answer, 1, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    // Hung up without an answer: the game stopped listening, it is ending.
    if (n == 0 || (n < 0 && errno == ECONNRESET)) return kChannelAbsent;
    if (n != 1) return kChannelBusy;
    return answer == kTaken ? kChannelTaken : kChannelRefused;
  }
}

void PlatformChannelClose(int fd) {
  if (fd >= 0) close(fd);
}

int PlatformProcessIsOwn(const PlatformProcessId* id) {
  uint32_t pid;
  memcpy(&pid, id->bytes, 4);
  char path[64];
  snprintf(path, sizeof path, "/proc/%u", (unsigned)pid);
  struct stat st;
  return stat(path, &st) == 0 && st.st_uid == getuid();
}
