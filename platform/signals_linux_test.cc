#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>

#include "platform/platform.h"
#include "tests/support/test_support.h"

using orvan_test::WaitFor;

namespace {

std::atomic<int> s_handedOn;
std::atomic<int> s_handedOnByAccepter;
pthread_t s_accepter;

void CountRequest(void) {
  ++s_handedOn;
  if (pthread_equal(pthread_self(), s_accepter)) ++s_handedOnByAccepter;
}

class QuitRequestsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(PlatformWatchQuitRequests(CountRequest), 1);
    PlatformAcceptQuitRequests(1);  // whatever an earlier test left held
    PlatformAcceptQuitRequests(0);
    s_handedOn = 0;
    s_handedOnByAccepter = 0;
    s_accepter = pthread_self();
  }
  void TearDown() override { PlatformAcceptQuitRequests(0); }

  // Sends `sig` to this process and waits until the watcher has taken it.
  static bool Send(int sig) {
    int before = PlatformQuitRequestCount();
    raise(sig);
    return WaitFor([&] { return PlatformQuitRequestCount() > before; });
  }
};

TEST_F(QuitRequestsTest, EachSignalIsOneRequestAndTheProcessGoesOn) {
  PlatformAcceptQuitRequests(1);
  const int signals[] = {SIGTERM, SIGINT, SIGHUP, SIGTERM};
  int sent = 0;
  for (int sig : signals) {
    ASSERT_TRUE(Send(sig)) << "signal " << sig;
    ++sent;
    EXPECT_EQ(s_handedOn.load(), sent) << "after signal " << sig;
  }
}

TEST_F(QuitRequestsTest, RequestsAreHeldUntilAcceptedAndHandedOnOnce) {
  ASSERT_TRUE(Send(SIGTERM));
  ASSERT_TRUE(Send(SIGHUP));
  EXPECT_EQ(s_handedOn.load(), 0);

  PlatformAcceptQuitRequests(1);
  EXPECT_EQ(s_handedOn.load(), 2);
  EXPECT_EQ(s_handedOnByAccepter.load(), 2) << "held requests go out on the accepting thread";

  // Closing and opening again hands nothing on twice.
  PlatformAcceptQuitRequests(0);
  PlatformAcceptQuitRequests(1);
  EXPECT_EQ(s_handedOn.load(), 2);
}

TEST_F(QuitRequestsTest, LeavesIgnoredSignalsIgnored) {
  struct sigaction saved;
  ASSERT_EQ(sigaction(SIGHUP, nullptr, &saved), 0);

  // Started under nohup: closing the terminal must not end the game.
  signal(SIGHUP, SIG_IGN);
  PlatformWatchQuitRequests(CountRequest);
  struct sigaction now;
  sigaction(SIGHUP, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_IGN);

  // A signal at its default is taken over.
  signal(SIGHUP, SIG_DFL);
  PlatformWatchQuitRequests(CountRequest);
  sigaction(SIGHUP, nullptr, &now);
  EXPECT_NE(now.sa_handler, SIG_DFL);
  EXPECT_NE(now.sa_handler, SIG_IGN);

  sigaction(SIGHUP, &saved, nullptr);
}

}  // namespace

namespace {

void Ignore(void) {}

void SayEnding(int sig) { fprintf(stderr, "ending on signal %d\n", sig); }

// Sends `sig` and waits until the watcher has taken it, a few seconds at most.
void SendAndWait(int sig) {
  int before = PlatformQuitRequestCount();
  raise(sig);
  for (int i = 0; i < 500 && PlatformQuitRequestCount() == before; ++i) usleep(10 * 1000);
}

}  // namespace

// In a process of its own (the test ends it): a request a second after the
// first was handed on, in the same accepting period, ends the process by its
// signal; requests within the second, or in a new period, are handed on.
TEST(UnansweredQuitTest, ARequestASecondAfterAnUnansweredOneEndsTheProcessByItsSignal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        PlatformWatchQuitRequests(Ignore);
        PlatformOnUnansweredQuit(SayEnding);
        PlatformAcceptQuitRequests(1);
        SendAndWait(SIGTERM);
        SendAndWait(SIGHUP);  // together with the first, as at a logout
        usleep(1100 * 1000);
        PlatformAcceptQuitRequests(0);  // the game answered: a new cycle begins
        PlatformAcceptQuitRequests(1);
        SendAndWait(SIGTERM);
        fprintf(stderr, "handed on: %d\n", PlatformQuitRequestCount());
        usleep(1100 * 1000);
        SendAndWait(SIGINT);
        sleep(5);
        _exit(0);
      },
      ::testing::KilledBySignal(SIGINT), "handed on: 3\nending on signal 2\n");
}
