// The instance lock against a holder that does not let go; which program
// a recorded process runs.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/test_support.h"

using namespace orvan_test;

namespace {

// A launch stopped while it holds the lock (Ctrl-Z) used to cost every
// later launch the whole bound twice: before its game ran and again when
// the game ended, when the record is removed. The first wait runs out; the
// second call only tries, so it does not take a lock that the holder lets
// go of a second and a half after it goes on; once the lock is free, a try
// takes it. Run in a child of its own: what the process learned stays
// there.
TEST(InstanceLockTest, AHolderThatOutlastedOneWaitIsNotWaitedForAgain) {
  TempDir tmp;
  const std::string config = tmp / "config";
  pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    if (PlatformLockInstance() < 0) _exit(1);
    raise(SIGSTOP);
    usleep(1500 * 1000);
    _exit(0);  // the lock goes with the process
  }
  int status = 0;
  ASSERT_EQ(waitpid(holder, &status, WUNTRACED), holder);
  ASSERT_TRUE(WIFSTOPPED(status));

  int results[2];
  ASSERT_EQ(pipe(results), 0);
  pid_t launch = fork();
  ASSERT_GE(launch, 0);
  if (launch == 0) {
    close(results[0]);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    auto took = [] {
      int token = PlatformLockInstance();
      PlatformUnlockInstance(token);
      return token >= 0 ? 'y' : 'n';
    };
    char got[3];
    got[0] = took();  // waits the bound, then gives up
    kill(holder, SIGCONT);
    got[1] = took();  // must not wait for the holder again
    long long until = PlatformNowMs() + 5000;  // the holder ends 1.5 s after it goes on
    do {
      got[2] = took();
    } while (got[2] == 'n' && PlatformNowMs() < until && usleep(10 * 1000) == 0);
    _exit(write(results[1], got, sizeof got) == (ssize_t)sizeof got ? 0 : 1);
  }
  close(results[1]);
  char got[4] = "";
  EXPECT_EQ(read(results[0], got, 3), 3);
  close(results[0]);
  EXPECT_STREQ(got, "nny") << "first wait, second call, once the holder ended";
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  waitpid(launch, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The same executable file, not the same name: another program copied
// under this program's name runs another file. A child of this process
// that has not called exec runs this file too.
TEST(ProcessProgramTest, OnlyAProcessRunningThisVeryFileRunsOwnProgram) {
  TempDir tmp;
  char self[4096];
  ASSERT_TRUE(PlatformExecutablePath(self, (int)sizeof self));
  const std::string copy = tmp / std::string(strrchr(self, '/') + 1);
  ASSERT_TRUE(CopyFile("/bin/sleep", copy));
  struct Case {
    const char* name;
    std::vector<std::string> argv;  // empty: a fork of this process
    int runs;
  };
  const Case cases[] = {
      {"a fork of this process", {}, 1},
      {"another program under this program's name", {copy, "5"}, 0},
      {"another program", {"/bin/sleep", "5"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(ready[0]);
      if (c.argv.empty()) {
        close(ready[1]);
        pause();
        _exit(0);
      }
      // Once exec succeeded the pipe closes (close-on-exec).
      fcntl(ready[1], F_SETFD, FD_CLOEXEC);
      std::vector<char*> args;
      for (const std::string& a : c.argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    close(ready[1]);
    char byte;
    while (read(ready[0], &byte, 1) > 0) {
    }
    close(ready[0]);
    PlatformProcessId id;
    uint32_t child = (uint32_t)pid;
    // The identity's start time, as the launcher records it.
    std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    size_t at = stat.rfind(')') + 2;
    for (int field = 3; field < 22; ++field) at = stat.find(' ', at) + 1;
    uint32_t start = (uint32_t)std::stoull(stat.substr(at));
    memcpy(id.bytes, &child, 4);
    memcpy(id.bytes + 4, &start, 4);
    EXPECT_EQ(PlatformProcessRunsOwnProgram(&id), c.runs);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
}

}  // namespace
