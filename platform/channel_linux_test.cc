// The second-launch channel: where it lives, what it takes and what it
// refuses, with real sockets in a temporary runtime folder.
#include <gtest/gtest.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "tests/support/test_support.h"

using namespace orvan_test;

namespace {

pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
std::vector<std::string> g_messages;
std::vector<std::string> g_notes;

int Keep(const char* message, const char* note) {
  pthread_mutex_lock(&g_lock);
  if (message != nullptr) g_messages.push_back(message);
  if (note != nullptr) g_notes.push_back(note);
  pthread_mutex_unlock(&g_lock);
  return message != nullptr && strncmp(message, "no", 2) != 0;  // "no..." is refused
}

std::vector<std::string> Taken(std::vector<std::string>* which) {
  pthread_mutex_lock(&g_lock);
  std::vector<std::string> copy = *which;
  pthread_mutex_unlock(&g_lock);
  return copy;
}

const char kGame[] = "com.brambleford.Channel Test";

// Sockets this process has open, the listener's peers among them.
int OpenSockets() {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  while (dirent* e = readdir(dir)) {
    char link[300];
    char target[256];
    snprintf(link, sizeof link, "/proc/self/fd/%s", e->d_name);
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n > 0 && strncmp(target, "socket:", 7) == 0) ++count;
  }
  closedir(dir);
  return count;
}

class ChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = getenv("XDG_RUNTIME_DIR");
    had_ = old != nullptr;
    if (had_) saved_ = old;
    run_ = tmp / "run";
    MakeDirs(run_);
    chmod(run_.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", run_.c_str(), 1);
    pthread_mutex_lock(&g_lock);
    g_messages.clear();
    g_notes.clear();
    pthread_mutex_unlock(&g_lock);
  }
  void TearDown() override {
    PlatformChannelStop();
    if (had_) {
      setenv("XDG_RUNTIME_DIR", saved_.c_str(), 1);
    } else {
      unsetenv("XDG_RUNTIME_DIR");
    }
  }
  std::string Path(const char* game = kGame) {
    char path[256], why[256];
    EXPECT_EQ(PlatformChannelPath(game, path, sizeof path, why, sizeof why), 1) << why;
    return path;
  }
  // A raw peer of the socket type given, connected to the game's channel.
  int Raw(int type = SOCK_SEQPACKET) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "%s", Path().c_str());
    int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, (sockaddr*)&address, sizeof address) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }
  int Send(const char* message) {
    int fd;
    char why[256];
    long long deadline = PlatformNowMs() + 3000;
    int rc = PlatformChannelConnect(kGame, deadline, &fd, why, sizeof why);
    if (rc != kChannelTaken) return rc;
    rc = PlatformChannelSend(fd, message, deadline);
    PlatformChannelClose(fd);
    return rc;
  }

  TempDir tmp;
  std::string run_;
  std::string saved_;
  bool had_ = false;
};

TEST_F(ChannelTest, LivesInAPrivateRuntimeFolderElseInOneOfItsOwn) {
  EXPECT_EQ(Path(), run_ + "/orvan-" + kGame + ".sock");
  // A name that would not fit a socket's path is hashed; one with a '/'
  // too, so that it cannot lead out of the folder.
  std::string longName(200, 'x');
  std::string hashed = Path(longName.c_str());
  EXPECT_EQ(hashed.rfind(run_ + "/orvan-", 0), 0u);
  EXPECT_EQ(hashed.size(), run_.size() + strlen("/orvan-") + 16 + strlen(".sock"));
  EXPECT_EQ(Path("../../etc").find(".."), std::string::npos);

  const std::string fallback = "/tmp/orvan-" + std::to_string(getuid());
  struct Case {
    const char* what;
    std::string folder;  // empty: unset
    mode_t mode;
  };
  const Case cases[] = {
      {"unset", "", 0},
      {"open to others", tmp / "open", 0755},
      {"missing", tmp / "missing", 0},
      {"relative", "run", 0},
  };
  for (const Case& c : cases) {
    if (c.mode != 0) {
      MakeDirs(c.folder);
      chmod(c.folder.c_str(), c.mode);
    }
    if (c.folder.empty()) {
      unsetenv("XDG_RUNTIME_DIR");
    } else {
      setenv("XDG_RUNTIME_DIR", c.folder.c_str(), 1);
    }
    EXPECT_EQ(Path(), fallback + "/orvan-" + kGame + ".sock") << c.what;
  }
  struct stat st;
  ASSERT_EQ(lstat(fallback.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A folder too long for any socket path is refused with a reason.
  std::string deep = tmp / std::string(120, 'd');
  MakeDirs(deep);
  chmod(deep.c_str(), 0700);
  setenv("XDG_RUNTIME_DIR", deep.c_str(), 1);
  char path[256], why[256] = "";
  EXPECT_EQ(PlatformChannelPath(kGame, path, sizeof path, why, sizeof why), 0);
  EXPECT_NE(strstr(why, "too long"), nullptr) << why;
  int fd;
  EXPECT_EQ(PlatformChannelConnect(kGame, PlatformNowMs() + 100, &fd, why, sizeof why), kChannelUnusable);
  EXPECT_EQ(PlatformChannelListen(kGame, Keep, why, sizeof why), 0);
}

TEST_F(ChannelTest, TakesMessagesInOrderAndRefusesWhatItShould) {
  char why[256];
  int fd;
  EXPECT_EQ(PlatformChannelConnect(kGame, PlatformNowMs() + 100, &fd, why, sizeof why), kChannelAbsent);
  ASSERT_EQ(PlatformChannelListen(kGame, Keep, why, sizeof why), 1) << why;
  EXPECT_EQ(PlatformChannelListen(kGame, Keep, why, sizeof why), 1) << "listening already";
  EXPECT_EQ(PlatformChannelListening(), 1);
  struct stat st;
  ASSERT_EQ(stat(Path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));

  EXPECT_EQ(Send("CommandLine|a|"), kChannelTaken);
  EXPECT_EQ(Send("no thanks"), kChannelRefused);
  EXPECT_EQ(Send(std::string(4095, 'm').c_str()), kChannelTaken);
  EXPECT_EQ(Send(std::string(4096, 'm').c_str()), kChannelRefused) << "refused before it is sent";

  // Raw peers: an oversized message, one with a zero byte, a stream socket,
  // and one that never says anything. None of them reaches the receiver.
  int big = Raw();
  ASSERT_GE(big, 0);
  std::string oversized(100000, 'o');
  ASSERT_EQ(send(big, oversized.data(), oversized.size(), 0), (ssize_t)oversized.size());
  char answer = 0;
  EXPECT_EQ(recv(big, &answer, 1, 0), 1);
  EXPECT_EQ(answer, 'R');
  close(big);
  int zero = Raw();
  ASSERT_GE(zero, 0);
  ASSERT_EQ(send(zero, "a\0b", 3, 0), 3);
  EXPECT_EQ(recv(zero, &answer, 1, 0), 1);
  EXPECT_EQ(answer, 'R');
  close(zero);
  EXPECT_EQ(Raw(SOCK_STREAM), -1);
  int silent = Raw();
  ASSERT_GE(silent, 0);
  long long before = PlatformNowMs();
  EXPECT_EQ(Send("CommandLine|after the silent one|"), kChannelTaken);
  EXPECT_LT(PlatformNowMs() - before, 3000);
  auto noted = [](const char* what) {
    for (const std::string& n : Taken(&g_notes)) {
      if (n.find(what) != std::string::npos) return true;
    }
    return false;
  };
  EXPECT_TRUE(WaitFor([&] { return noted("sent nothing"); }, 3000)) << "the silent one is dropped";
  close(silent);

  std::vector<std::string> expected = {"CommandLine|a|", "no thanks", std::string(4095, 'm'),
                                       "CommandLine|after the silent one|"};
  EXPECT_EQ(Taken(&g_messages), expected);
  std::string notes;
  for (const std::string& n : Taken(&g_notes)) notes += n + "\n";
  EXPECT_NE(notes.find("longer than 4095"), std::string::npos) << notes;
  EXPECT_NE(notes.find("zero byte"), std::string::npos) << notes;
  EXPECT_NE(notes.find("sent nothing"), std::string::npos) << notes;

  PlatformChannelStop();
  EXPECT_EQ(PlatformChannelListening(), 0);
  EXPECT_FALSE(FileExists(Path())) << "the socket file goes with the listener";
}

// The game used to serve one peer at a time: a hundred connections that
// never send, or one peer that sends a valid message every 0.9 s, kept a
// real second launch out. Peers are served together, the listener keeps
// only a bounded number of them, and a peer that goes on and on is dropped.
TEST_F(ChannelTest, SilentOrSlowPeersDoNotKeepARealLaunchOut) {
  char why[256];
  ASSERT_EQ(PlatformChannelListen(kGame, Keep, why, sizeof why), 1) << why;
  struct Case {
    const char* what;
    int silent;  // connections that never send
    bool slow;   // a peer that sends every 0.9 s
  };
  const Case cases[] = {{"100 silent connections", 100, false}, {"a slow sender", 0, true}};
  for (const Case& c : cases) {
    int before = OpenSockets();
    std::vector<int> silent;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "%s", Path().c_str());
    for (int i = 0; i < c.silent; ++i) {
      int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (fd >= 0 && connect(fd, (sockaddr*)&address, sizeof address) == 0) {
        silent.push_back(fd);
      } else if (fd >= 0) {
        close(fd);  // a full backlog: the flood is as large as it gets
      }
    }
    std::atomic<bool> stop{false};
    std::atomic<int> taken{0};
    std::atomic<bool> dropped{false};
    std::thread slow;
    if (c.slow) {
      int fd = Raw();
      ASSERT_GE(fd, 0);
      slow = std::thread([fd, &stop, &taken, &dropped] {
        while (!stop) {
          char answer = 0;
          if (send(fd, "CommandLine|slow|", 17, MSG_NOSIGNAL) != 17 || recv(fd, &answer, 1, 0) != 1) break;
          if (answer == 'K') ++taken;
          for (int i = 0; i < 9 && !stop; ++i) usleep(100 * 1000);
        }
        dropped = !stop;
        close(fd);
      });
      ASSERT_TRUE(WaitFor([&] { return taken > 0; }, 3000)) << "the slow peer is served";
    }

    EXPECT_EQ(Send((std::string("CommandLine|real, beside ") + c.what + "|").c_str()), kChannelTaken) << c.what;
    if (c.silent > 0) {
      EXPECT_GE(silent.size(), 60u);
      EXPECT_LT(OpenSockets() - before - (int)silent.size(), 40) << "the listener keeps a bounded number";
      // Told of in a few notes, which do not crowd the game's queue.
      auto told = [] {
        int n = 0;
        for (const std::string& note : Taken(&g_notes)) n += note.find("that sent nothing") != std::string::npos;
        return n;
      };
      EXPECT_TRUE(WaitFor([] {
        for (const std::string& note : Taken(&g_notes)) {
          if (note.find("peers that sent nothing") != std::string::npos) return true;
        }
        return false;
      }, 5000));
      EXPECT_LT(told(), 10);
    }
    if (c.slow) {
      EXPECT_TRUE(WaitFor([&] { return dropped.load(); }, 10000)) << "a peer that goes on is dropped";
      EXPECT_GE(taken.load(), 3);
      stop = true;
      slow.join();
    }
    for (int fd : silent) close(fd);
    std::vector<std::string> got = Taken(&g_messages);
    EXPECT_NE(std::find(got.begin(), got.end(), std::string("CommandLine|real, beside ") + c.what + "|"), got.end())
        << c.what;
  }
}

TEST_F(ChannelTest, ALiveListenerIsLeftAloneAStaleOneReplaced) {
  // Another game listens: running, then stopped (its kernel still accepts).
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t game = fork();
  ASSERT_GE(game, 0);
  if (game == 0) {
    char w[256];
    char ok = PlatformChannelListen(kGame, Keep, w, sizeof w) == 1 ? 'y' : 'n';
    if (write(ready[1], &ok, 1) != 1) _exit(1);
    for (;;) pause();
  }
  close(ready[1]);
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  close(ready[0]);
  ASSERT_EQ(ok, 'y');
  char why[256];
  EXPECT_EQ(PlatformChannelListen(kGame, Keep, why, sizeof why), -1);
  kill(game, SIGSTOP);
  int status = 0;  // stopped for certain, not just signalled
  ASSERT_EQ(waitpid(game, &status, WUNTRACED), game);
  ASSERT_TRUE(WIFSTOPPED(status));
  EXPECT_EQ(PlatformChannelListen(kGame, Keep, why, sizeof why), -1) << "stopped is not stale";
  long long before = PlatformNowMs();
  EXPECT_EQ(Send("CommandLine|to a stopped game|"), kChannelBusy);
  EXPECT_LT(PlatformNowMs() - before, 4000) << "bounded";

  // Killed: its socket file is left behind, and replaced.
  kill(game, SIGKILL);
  waitpid(game, nullptr, 0);
  ASSERT_TRUE(FileExists(Path()));
  ASSERT_EQ(PlatformChannelListen(kGame, Keep, why, sizeof why), 1) << why;
  EXPECT_EQ(Send("CommandLine|x|"), kChannelTaken);

  // A socket file that is no longer ours is left alone when we stop.
  ASSERT_EQ(unlink(Path().c_str()), 0);
  ASSERT_TRUE(WriteFile(Path(), "newer game"));
  PlatformChannelStop();
  EXPECT_EQ(ReadFile(Path()), "newer game");
}

}  // namespace
