// The standard streams the launcher is started with and the game's output
// it carries: closed descriptors, the game's last words before any ending,
// programs the game starts, a descriptor the game reuses, and both streams
// going to one place.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/game_test.h"
#include "tests/support/test_support.h"

using namespace orvan_test;

namespace {

const int kClosed = -1;  // the descriptor is closed in the launcher
const int kNull = -2;    // /dev/null

// Starts the game with descriptors 0-2 as given (kClosed, kNull or a
// descriptor of ours), under $ORVAN_TEST_WRAPPER's words when set.
pid_t StartWith(const std::vector<std::string>& argv, const std::vector<std::string>& env, const int (&fds)[3]) {
  std::vector<std::string> run;
  const char* wrapper = getenv("ORVAN_TEST_WRAPPER");
  if (wrapper != nullptr) {
    std::stringstream words(wrapper);
    for (std::string word; words >> word;) run.push_back(word);
  }
  run.insert(run.end(), argv.begin(), argv.end());
  std::vector<char*> args;
  for (std::string& s : run) args.push_back(s.data());
  args.push_back(nullptr);
  std::vector<std::string> envCopy = env;
  std::vector<char*> envp;
  for (std::string& s : envCopy) envp.push_back(s.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int target = 0; target < 3; ++target) {
    if (fds[target] == kClosed) {
      posix_spawn_file_actions_addclose(&actions, target);
    } else if (fds[target] == kNull) {
      posix_spawn_file_actions_addopen(&actions, target, "/dev/null", O_RDWR, 0);
    } else {
      posix_spawn_file_actions_adddup2(&actions, fds[target], target);
    }
  }
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// All that comes from `fd` until every writer has closed it (20 s at most).
std::string ReadToEnd(int fd) {
  std::string text;
  for (int waited = 0; waited < 20000;) {
    struct pollfd ready = {fd, POLLIN, 0};
    int n = poll(&ready, 1, 100);
    if (n == 0) {
      waited += 100;
      continue;
    }
    char buffer[4096];
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, (size_t)got);
  }
  return text;
}

class OutputTest : public GameTest {
 protected:
  void SetUp() override { MakeGame(ORVAN_LAUNCHER, ORVAN_TEST_ENGINE); }

  std::vector<std::string> Env(std::vector<std::string> extra) {
    extra.push_back("TE_LOG=" + calls);
    return LaunchEnv(home, extra);
  }
  std::string Kept() const { return ReadFile(UserFolder() + "/Game.out.txt"); }

  // Runs the game with standard output and error on one pipe of ours
  // (`together`) or on two, and reads them to their end: that is, until
  // the launcher and everything carrying its output have finished.
  struct Run {
    ProcessResult result;
    std::string out;
    std::string err;
  };
  Run RunGame(const std::vector<std::string>& extra, bool together) {
    Run run;
    int out[2], err[2] = {-1, -1};
    if (pipe2(out, O_CLOEXEC) != 0 || (!together && pipe2(err, O_CLOEXEC) != 0)) return run;
    const int fds[3] = {kNull, out[1], together ? out[1] : err[1]};
    pid_t pid = processes.Add(StartWith({game.exe}, Env(extra), fds));
    close(out[1]);
    if (!together) close(err[1]);
    run.out = ReadToEnd(out[0]);
    if (!together) run.err = ReadToEnd(err[0]);
    close(out[0]);
    if (!together) close(err[0]);
    if (pid > 0) run.result = processes.Finish(pid, 20000);
    return run;
  }

  StartedProcesses processes;
};

TEST_F(OutputTest, ClosedStandardDescriptorsAreOpenedOnDevNullAndAQuitIsOneQuit) {
  // Every combination of 0, 1 and 2 closed; the game prints every frame
  // and is asked to quit once.
  for (int closed = 1; closed < 8; ++closed) {
    SCOPED_TRACE("closed mask " + std::to_string(closed));
    WriteFile(calls, "");
    int fds[3];
    for (int i = 0; i < 3; ++i) fds[i] = (closed & (1 << i)) != 0 ? kClosed : kNull;
    pid_t pid = processes.Add(StartWith({game.exe}, Env({"TE_RUN=poll", "TE_FRAMES=1", "TE_FDS=1"}), fds));
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitFor([&] { return CallCount("vokRun") == 1; }));
    usleep(100 * 1000);  // some frames printed
    kill(pid, SIGTERM);
    ProcessResult r = processes.Finish(pid, 20000);
    EXPECT_TRUE(r.exited) << "signal " << r.signal << (r.timed_out ? ", did not end" : "");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(CallCount("quit-event"), 1);
    std::string log = Log();
    EXPECT_EQ(log.find("Quit requested again"), std::string::npos) << log;
    EXPECT_NE(log.find("[main] Exiting"), std::string::npos) << log;
    // The game's standard input is nothing, not a pipe of the launcher's.
    if ((closed & 1) != 0) {
      EXPECT_EQ(CallCount("fd0=/dev/null"), 1) << ReadFile(calls);
    }
  }
}

TEST_F(OutputTest, TheLastLinesBeforeAnyEndingReachTheFileAndWhereTheOutputWent) {
  struct Case {
    std::string run;
    int exitCode;  // -1: ended by `signal`
    int signal;
  };
  const Case cases[] = {
      {"_exit:3", 3, 0},
      {"raise:" + std::to_string(SIGUSR1), -1, SIGUSR1},
      {"crash", -1, SIGABRT},  // abort() with crash reports off
  };
  for (const Case& c : cases) {
    // A race the launcher used to lose about half the time: a few rounds.
    for (int round = 0; round < 4; ++round) {
      SCOPED_TRACE(c.run + " round " + std::to_string(round));
      Run run = RunGame({"TE_RUN=" + c.run, "TE_SAY=the last words", "ORVAN_CRASH_REPORTS=0"}, false);
      if (c.exitCode >= 0) {
        EXPECT_TRUE(run.result.exited);
        EXPECT_EQ(run.result.exit_code, c.exitCode);
      } else {
        EXPECT_EQ(run.result.signal, c.signal);
      }
      EXPECT_EQ(run.out, "the last words\n");
      EXPECT_EQ(Kept(), "the last words\n");
    }
  }
}

TEST_F(OutputTest, ProgramsTheGameStartedOutliveTheLauncherWithTheirOutput) {
  const std::string gate = tmp / "gate";
  const std::string marker = tmp / "marker";
  // The program writes only once the launcher has ended.
  const std::string script = "while [ ! -e '" + gate + "' ]; do sleep 0.02; done; echo written late; touch '" + marker + "'";
  int out[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  const int fds[3] = {kNull, out[1], out[1]};
  pid_t pid = processes.Add(StartWith({game.exe}, Env({"TE_SPAWN=" + script, "TE_SAY=from the game"}), fds));
  close(out[1]);
  ASSERT_GT(pid, 0);
  ProcessResult r = processes.Finish(pid, 20000);
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 0);
  ASSERT_TRUE(WriteFile(gate, ""));
  std::string seen = ReadToEnd(out[0]);
  close(out[0]);
  EXPECT_TRUE(WaitFor([&] { return FileExists(marker); }, 10000)) << "the program was killed on its write";
  EXPECT_EQ(seen, "from the game\nwritten late\n");
  EXPECT_EQ(Kept(), "from the game\nwritten late\n");
}

TEST_F(OutputTest, ADescriptorTheGameReusedIsNotOverwritten) {
  // The game closes stdout and opens its save file, which gets descriptor
  // 1; the save is written when the process ends.
  const std::string save = tmp / "save";
  struct Case {
    std::string name;
    std::vector<std::string> env;
  };
  const Case cases[] = {
      {"exit", {"TE_RUN=exit:0"}},
      {"return", {"TE_RUN=return"}},
      {"a child holds the pipe", {"TE_RUN=exit:0", "TE_SPAWN=sleep 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(save.c_str());
    WriteFile(calls, "");
    std::vector<std::string> env = c.env;
    env.push_back("TE_SAVE=" + save);
    // exit() inside the cycle leaves the media layer's own allocations
    // behind, as in every such ending; this test is about the descriptor.
    env.push_back("ASAN_OPTIONS=detect_leaks=0");
    Run run = RunGame(env, false);
    EXPECT_TRUE(run.result.exited);
    EXPECT_EQ(run.result.exit_code, 0) << run.err;
    EXPECT_EQ(CallCount("save fd=1"), 1) << ReadFile(calls);
    EXPECT_EQ(ReadFile(save), "saved game\n");
    EXPECT_EQ(run.out.find("saved game"), std::string::npos) << run.out;
  }
}

TEST_F(OutputTest, OutputAndErrorGoingToOnePlaceKeepTheirOrder) {
  std::string expected;
  for (int i = 0; i < 2000; ++i) expected += "line " + std::to_string(i) + "\n";
  // `Game 2>&1 | reader`
  Run piped = RunGame({"TE_RUN=interleave:2000"}, true);
  EXPECT_TRUE(piped.result.exited);
  EXPECT_TRUE(piped.out == expected) << "lines out of order";
  EXPECT_TRUE(Kept() == expected) << "lines out of order in the kept file";

  // `Game > both.txt 2>&1`
  const std::string both = tmp / "both.txt";
  int fd = open(both.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  const int fds[3] = {kNull, fd, fd};
  pid_t pid = processes.Add(StartWith({game.exe}, Env({"TE_RUN=interleave:2000"}), fds));
  close(fd);
  ProcessResult r = processes.Finish(pid, 20000);
  EXPECT_TRUE(r.exited);
  EXPECT_TRUE(ReadFile(both) == expected) << "lines out of order in the file";
}

}  // namespace
