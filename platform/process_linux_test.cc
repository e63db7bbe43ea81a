// The instance lock against a holder that does not let go.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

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

}  // namespace
