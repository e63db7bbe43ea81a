/* A Wayland compositor without one protocol, for tests: listens as
 * $XDG_RUNTIME_DIR/<name> and passes every client's connection on to the
 * compositor at $XDG_RUNTIME_DIR/<upstream>, unchanged (file descriptors
 * too), except that the registry never lists the global <interface>.
 * Prints "ready" once it listens; one process per connection after that.
 *
 *   wayland_filter <upstream> <name> <interface> */
#define _GNU_SOURCE /* accept4 */
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

enum { kBuffer = 65536, kMaxFds = 28, kMaxRegistries = 64 };

struct Direction {
  unsigned char data[kBuffer];
  size_t used;
  int fds[kMaxFds * 4];
  int nfds;
};

static uint32_t s_registries[kMaxRegistries];
static int s_nregistries;
static const char* s_hidden;

static int Connect(const char* path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_un a;
  memset(&a, 0, sizeof a);
  a.sun_family = AF_UNIX;
  snprintf(a.sun_path, sizeof a.sun_path, "%s", path);
  if (fd < 0 || connect(fd, (struct sockaddr*)&a, sizeof a) != 0) return -1;
  return fd;
}

static uint32_t Word(const unsigned char* p) {
  uint32_t w;
  memcpy(&w, p, 4);
  return w;
}

static int IsRegistry(uint32_t id) {
  for (int i = 0; i < s_nregistries; ++i) {
    if (s_registries[i] == id) return 1;
  }
  return 0;
}

/* 0 when the message is to be dropped: a registry's global event for the
 * hidden interface. A client's get_registry is noted on the way. */
static int Keep(const unsigned char* m, uint32_t size, int toServer) {
  uint32_t object = Word(m), opcode = Word(m + 4) & 0xffff;
  if (toServer) {
    if (object == 1 && opcode == 1 && size >= 12 && s_nregistries < kMaxRegistries) {
      s_registries[s_nregistries++] = Word(m + 8);
    }
    return 1;
  }
  if (!IsRegistry(object) || opcode != 0 || size < 16) return 1;
  uint32_t length = Word(m + 12);
  if (16 + (size_t)length > size || length == 0) return 1;
  return strcmp((const char*)m + 16, s_hidden) != 0;
}

/* Reads what `from` has and passes the whole messages on to `to`.
 * 0 when either side is gone. */
static int Pass(int from, int to, struct Direction* d, int toServer) {
  char control[CMSG_SPACE(sizeof(int) * kMaxFds)];
  struct iovec in = {d->data + d->used, kBuffer - d->used};
  struct msghdr msg;
  memset(&msg, 0, sizeof msg);
  msg.msg_iov = &in;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t n = recvmsg(from, &msg, MSG_CMSG_CLOEXEC);
  if (n <= 0) return 0;
  d->used += (size_t)n;
  for (struct cmsghdr* c = CMSG_FIRSTHDR(&msg); c != NULL; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    int count = (int)((c->cmsg_len - CMSG_LEN(0)) / sizeof(int));
    for (int i = 0; i < count && d->nfds < kMaxFds * 4; ++i) memcpy(&d->fds[d->nfds++], CMSG_DATA(c) + i * sizeof(int), sizeof(int));
  }
  static unsigned char out[kBuffer];
  size_t kept = 0, at = 0;
  while (d->used - at >= 8) {
    uint32_t size = Word(d->data + at + 4) >> 16;
    if (size < 8 || size > d->used - at) break;
    if (Keep(d->data + at, size, toServer)) {
      memcpy(out + kept, d->data + at, size);
      kept += size;
    }
    at += size;
  }
  memmove(d->data, d->data + at, d->used - at);
  d->used -= at;
  if (kept == 0) return 1;
  /* The descriptors go with the next bytes, as the peer reads them in order. */
  size_t sent = 0;
  while (sent < kept) {
    struct iovec o = {out + sent, kept - sent};
    struct msghdr m;
    memset(&m, 0, sizeof m);
    m.msg_iov = &o;
    m.msg_iovlen = 1;
    char outControl[CMSG_SPACE(sizeof(int) * kMaxFds)];
    int nfds = d->nfds > kMaxFds ? kMaxFds : d->nfds;
    if (nfds > 0) {
      m.msg_control = outControl;
      m.msg_controllen = CMSG_SPACE(sizeof(int) * nfds);
      struct cmsghdr* c = CMSG_FIRSTHDR(&m);
      c->cmsg_level = SOL_SOCKET;
      c->cmsg_type = SCM_RIGHTS;
      c->cmsg_len = CMSG_LEN(sizeof(int) * nfds);
      memcpy(CMSG_DATA(c), d->fds, sizeof(int) * nfds);
    }
    ssize_t w = sendmsg(to, &m, MSG_NOSIGNAL);
    if (w < 0) {
      if (errno == EINTR) continue;
      return 0;
    }
    for (int i = 0; i < nfds; ++i) close(d->fds[i]);
    memmove(d->fds, d->fds + nfds, sizeof(int) * (d->nfds - nfds));
    d->nfds -= nfds;
    sent += (size_t)w;
  }
  return 1;
}

static void Serve(int client, const char* upstream) {
  int server = Connect(upstream);
  if (server < 0) _exit(1);
  static struct Direction up, down;
  for (;;) {
    struct pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    if (poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (p[0].revents && !Pass(client, server, &up, 1)) break;
    if (p[1].revents && !Pass(server, client, &down, 0)) break;
  }
  _exit(0);
}

int main(int argc, char** argv) {
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  if (argc != 4 || runtime == NULL) {
    fprintf(stderr, "usage: wayland_filter <upstream> <name> <interface> (in $XDG_RUNTIME_DIR)\n");
    return 2;
  }
  s_hidden = argv[3];
  char upstream[108], path[108];
  snprintf(upstream, sizeof upstream, "%s/%s", runtime, argv[1]);
  snprintf(path, sizeof path, "%s/%s", runtime, argv[2]);
  signal(SIGCHLD, SIG_IGN); /* connections' processes are not waited for */
  int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_un a;
  memset(&a, 0, sizeof a);
  a.sun_family = AF_UNIX;
  snprintf(a.sun_path, sizeof a.sun_path, "%s", path);
  unlink(path);
  if (listener < 0 || bind(listener, (struct sockaddr*)&a, sizeof a) != 0 || listen(listener, 16) != 0) {
    perror("wayland_filter");
    return 1;
  }
  printf("ready\n");
  fflush(stdout);
  for (;;) {
    int client = accept4(listener, NULL, NULL, SOCK_CLOEXEC);
    if (client < 0) continue;
    pid_t pid = fork();
    if (pid == 0) {
      close(listener);
      Serve(client, upstream);
    }
    close(client);
  }
}
