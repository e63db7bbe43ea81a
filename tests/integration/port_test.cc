// A plain SDL 1.2 program made an engine module by the porting kit
// (tests/engine/port_game.c), run by the real launcher: how its main, exit,
// atexit and SDL_Quit end a cycle; a game that throws the quit event away; an
// exit() from a plain engine; and the game's output kept beside the log.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/game_test.h"
#include "tests/support/xserver.h"

using namespace orvan_test;

namespace {

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class PortTest : public GameTest {
 protected:
  void SetUp() override { UsePortGame(); }

  void UsePortGame() {
    MakeGame(ORVAN_LAUNCHER, ORVAN_PORT_GAME);
    folder = home + "/Library/Application Support/Brambleford/PortGame";
    domain = "com.brambleford.PortGame";
  }
  // A fresh home each time: one run's log and record only.
  void UseSignalGame() {
    MakeGame(ORVAN_LAUNCHER, ORVAN_PORT_SIGNAL_GAME);
    home = tmp / ("home-" + std::to_string(++homes));
    MakeDirs(home);
    unlink(calls.c_str());
    folder = home + "/Library/Application Support/Brambleford/PortGame";
    domain = "com.brambleford.PortGame";
  }
  void UseSaveGame() {
    UseSignalGame();
    MakeGame(ORVAN_LAUNCHER, ORVAN_PORT_SAVE_GAME);
    home = tmp / ("home-" + std::to_string(++homes));
    MakeDirs(home);
    folder = home + "/Library/Application Support/Brambleford/PortGame";
  }
  void UseTestEngine() {
    MakeGame(ORVAN_LAUNCHER, ORVAN_TEST_ENGINE);
    folder = UserFolder();
    domain = "com.brambleford.Test Game";
  }

  std::vector<std::string> Env(const std::vector<std::string>& extra) const {
    std::vector<std::string> env = {"PG_LOG=" + calls, "TE_LOG=" + calls};
    {
      // No leak check: the media layer keeps a window's memory to the end
      // (the demo's tests say the same), and a game that ends the process
      // from inside a cycle leaves that cycle's memory held, as it must.
      const char* current = getenv("ASAN_OPTIONS");
      bool have = current != nullptr && *current != '\0';
      env.push_back("ASAN_OPTIONS=" + (have ? std::string(current) + ":" : std::string()) + "detect_leaks=0");
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return LaunchEnv(home, env);
  }
  ProcessResult Launch(const std::vector<std::string>& extra) { return RunProcess({game.exe}, Env(extra)); }
  pid_t Start(const std::vector<std::string>& extra) { return processes.Add(StartProcess({game.exe}, Env(extra))); }

  std::string GameLog() const { return ReadFile(folder + "/Game.txt"); }
  std::string GameCalls() const { return ReadFile(calls); }

  // The running-instance record in either scope, "" when there is none.
  std::string Record() const {
    std::string value;
    for (const std::string& db : {home + "/shared-prefs/preferences.db", home + "/.config/orvan/preferences.db"}) {
      sqlite3* handle = nullptr;
      if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(handle, "SELECT value FROM preferences WHERE domain = ?1 AND key = 'PSN'", -1,
                               &stmt, nullptr) == SQLITE_OK) {
          sqlite3_bind_text(stmt, 1, domain.c_str(), -1, SQLITE_TRANSIENT);
          if (sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_text(stmt, 0) != nullptr) {
            value += reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
          }
        }
        sqlite3_finalize(stmt);
      }
      sqlite3_close(handle);
    }
    return value;
  }

  // The log ends as after any cycle: the last lines are "[main] Exiting"
  // and the closing banner.
  void ExpectClosed() const {
    std::vector<std::string> lines = LogLines(GameLog());
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "[main] Exiting");
    EXPECT_EQ(lines.back(), "<closed>");
    EXPECT_EQ(Record(), "");
  }

  std::string folder;
  std::string domain;
  int homes = 0;
  StartedProcesses processes;
};

TEST_F(PortTest, EveryWayOutOfMainEndsTheCycleWithItsHandlersRunOnceBeforeTheMediaLayerStops) {
  struct Case {
    std::vector<std::string> env;
    std::string logged;    // the kit's line in the launcher's log
    std::string handlers;  // the game's last handler: how many ran, video still up
    int status;            // the launcher's
  };
  const Case cases[] = {
      {{"PG_MODE=return", "PG_STATUS=3"}, "[port] The game's main returned 3", "handlers ran=1 video=1", 3},
      {{"PG_MODE=exit", "PG_STATUS=4"}, "[port] The game called exit(4): the cycle ends", "handlers ran=1 video=1", 4},
      // exit() inside a handler: the others still run, its status is the last word
      {{"PG_MODE=exit-in-handler", "PG_STATUS=5"}, "[port] The cycle ends with status 6", "handlers ran=1 video=1", 6},
      {{"PG_MODE=exit", "PG_HANDLERS=1000"}, "[port] The game called exit(0)", "handlers ran=1000 video=1", 0},
      // the game stops the media layer, then still polls it
      {{"PG_MODE=quit-then-poll"}, "[port] The game's main returned 0", "polled 100\nhandlers ran=1 video=1", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env[0] + (c.env.size() > 1 ? " " + c.env[1] : ""));
    unlink(calls.c_str());
    ProcessResult r = Launch(c.env);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, c.status);  // the game's, as the plain program's
    std::string log = GameLog();
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    EXPECT_LT(log.find(c.logged), log.find("[main] Closing")) << log;
    std::string game = GameCalls();
    EXPECT_NE(game.find("sdl-init rc=0\n"), std::string::npos) << game;
    EXPECT_NE(game.find(c.handlers + "\n"), std::string::npos) << game;
    EXPECT_EQ(Count(game, "handlers ran="), 1) << game;
    ExpectClosed();
  }
}

TEST_F(PortTest, ARestartRunsMainAgainWithItsGlobalsAndItsHandlersOncePerCycle) {
  // The test module restarts when a cycle ends with 75; the game does that
  // twice, by returning it, or by exit() from its own signal handler (whose
  // signal must not stay blocked in the next cycle).
  for (const char* mode : {"PG_MODE=return", "PG_MODE=signal-exit"}) {
    SCOPED_TRACE(mode);
    unlink(calls.c_str());
    ProcessResult r = Launch({mode, "PG_RESTARTS=2"});
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(GameCalls(),
              "main cycle=1\nsdl-init rc=0\nhandlers ran=1 video=1\n"
              "main cycle=2\nsdl-init rc=0\nhandlers ran=1 video=1\n"
              "main cycle=3\nsdl-init rc=0\nhandlers ran=1 video=1\n");
    EXPECT_EQ(Count(GameLog(), "[port] The game asks for a restart"), 2);
    ExpectClosed();
  }
}

TEST_F(PortTest, TheLaunchersStatusIsThePlainProgramsForEveryEndOfTheLastCycle) {
  // The same sources built as a plain program end with these statuses; the
  // launcher ends with the same, so that a script or a desktop sees the
  // failure (a bad option, a missing file).
  struct Case {
    std::vector<std::string> env;
    int status;
  };
  const Case cases[] = {
      {{"PG_MODE=return", "PG_STATUS=0"}, 0}, {{"PG_MODE=return", "PG_STATUS=1"}, 1},
      {{"PG_MODE=exit", "PG_STATUS=1"}, 1},   {{"PG_MODE=exit", "PG_STATUS=256"}, 0},
      {{"PG_MODE=exit", "PG_STATUS=-1"}, 255}, {{"PG_MODE=exit", "PG_STATUS=77"}, 77},
      // a restart first (the plain program has none): the last cycle counts
      {{"PG_MODE=return", "PG_STATUS=2", "PG_RESTARTS=1"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env[0] + " " + c.env[1]);
    if (c.env.size() == 2) {
      ProcessResult plain = RunProcess({ORVAN_PORT_GAME_PLAIN}, Env(c.env));
      ASSERT_TRUE(plain.exited);
      EXPECT_EQ(plain.exit_code, c.status);
    }
    ProcessResult r = Launch(c.env);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, c.status);
    ExpectClosed();
  }
}

TEST_F(PortTest, ExitFromTheGamesSignalHandlerEndsTheCycleWhateverTheHandlerInterrupted) {
  // The handler calls exit() while main allocates in a loop: the allocator
  // is often in the middle of its work (its lock held) when the signal
  // comes. The process must end as the plain program does, with the
  // handler's status, its log closed and its record released; never hang.
  UseSignalGame();
  struct Case {
    std::vector<std::string> env;
    int signal;  // sent by the test; 0: the game brings it on itself
    std::string name;
  };
  const Case cases[] = {
      {{"SG_SIGNAL=14", "SG_TIMER=1", "SG_MODE=allocate"}, 0, "SIGALRM"},
      {{"SG_SIGNAL=17", "SG_CHILD=1", "SG_MODE=allocate"}, 0, "SIGCHLD"},
      {{"SG_SIGNAL=15", "SG_MODE=allocate"}, SIGTERM, "SIGTERM"},
      {{"SG_SIGNAL=15", "SG_MODE=allocate", "SG_API=sigaction"}, SIGTERM, "SIGTERM"},
  };
  for (const Case& c : cases) {
    for (int attempt = 0; attempt < 4; ++attempt) {
      SCOPED_TRACE(c.name + " " + c.env.back() + " attempt " + std::to_string(attempt));
      UseSignalGame();
      std::vector<std::string> env = c.env;
      env.insert(env.end(), {"SG_HANDLER=exit", "SG_STATUS=3"});
      pid_t pid = Start(env);
      ASSERT_GT(pid, 0);
      if (c.signal != 0) {
        ASSERT_TRUE(WaitFor([&] { return GameCalls().find("ready") != std::string::npos; }));
        usleep(20 * 1000 * attempt);
        kill(pid, c.signal);
      }
      ProcessResult r = processes.Finish(pid, 20000);
      ASSERT_FALSE(r.timed_out) << GameLog();
      ASSERT_TRUE(r.exited) << "signal " << r.signal << "\n" << GameLog();
      EXPECT_EQ(r.exit_code, 3);
      std::string log = GameLog();
      EXPECT_NE(log.find("[port] The game called exit(3) in its " + c.name + " handler: the cycle ends"),
                std::string::npos)
          << log;
      ExpectClosed();
    }
  }
}

TEST_F(PortTest, AHandlerThatRaisesOrLeavesBySiglongjmpEndsAsThePlainProgram) {
  struct Case {
    std::vector<std::string> env;
    std::string calls;
    std::string logged;
  };
  const Case cases[] = {
      // raised by the game itself: the cycle ends right in the handler
      {{"SG_HANDLER=exit", "SG_MODE=raise", "SG_SIGNAL=10"}, "ready\n", "in its SIGUSR1 handler: the cycle ends"},
      // the handler jumps back into main, which then calls exit()
      {{"SG_HANDLER=jump", "SG_MODE=raise", "SG_SIGNAL=10"}, "ready\nback in main\n",
       "[port] The game called exit(4): the cycle ends"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env[0]);
    UseSignalGame();
    std::vector<std::string> env = c.env;
    env.push_back("SG_STATUS=4");
    ProcessResult r = Launch(env);
    ASSERT_TRUE(r.exited) << GameLog();
    EXPECT_EQ(r.exit_code, 4);
    EXPECT_EQ(GameCalls(), c.calls);
    EXPECT_NE(GameLog().find(c.logged), std::string::npos) << GameLog();
    ExpectClosed();
  }
}

TEST_F(PortTest, TheGamesOwnQuitHandlersRunInItsCycleAndTheLaunchersQuitRulesStillHold) {
  UseSignalGame();
  struct Case {
    std::vector<std::string> env;
    int signal;
    std::string calls;  // the game's steps, in order
    int status;
  };
  const Case cases[] = {
      // the game's handler, and the quit event: once each
      {{"SG_API=signal"}, SIGTERM, "ready\nhandler 15\nquit-event\n", 0},
      {{"SG_API=sigaction", "SG_SIGNAL=2"}, SIGINT, "ready\nhandler 2\nquit-event\n", 0},
      {{"SG_API=sigaction", "SG_SIGNAL=1"}, SIGHUP, "ready\nhandler 1\nquit-event\n", 0},
      // a handler that installs itself again each time
      {{"SG_API=sysv"}, SIGTERM, "ready\nhandler 15\nquit-event\n", 0},
      // blocked: the quit event comes; the handler once the game unblocks
      {{"SG_MODE=block"}, SIGTERM, "ready\nquit-event\nunblocking\nhandler 15\n", 0},
      // ignored by the game: the player's request still reaches it
      {{"SG_MODE=ignore"}, SIGTERM, "ready\nquit-event\n", 0},
      // the handler ends the game: as the plain program, with its status
      {{"SG_HANDLER=exit", "SG_STATUS=1"}, SIGTERM, "ready\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env[0]);
    UseSignalGame();
    unlink(calls.c_str());
    pid_t pid = Start(c.env);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitFor([&] { return GameCalls().find("ready") != std::string::npos; }));
    kill(pid, c.signal);
    ProcessResult r = processes.Finish(pid, 20000);
    ASSERT_TRUE(r.exited) << "signal " << r.signal << "\n" << GameLog();
    EXPECT_EQ(r.exit_code, c.status);
    EXPECT_EQ(GameCalls(), c.calls);
    ExpectClosed();
  }
}

TEST_F(PortTest, AQuitRequestDuringTheTeardownNeverReachesTheGamesHandler) {
  // The game's handler calls exit(1) at the first request; more come while
  // the launcher closes: each is the launcher's, never the game's, and the
  // log still gets its end.
  UseSignalGame();
  for (int attempt = 0; attempt < 6; ++attempt) {
    SCOPED_TRACE(attempt);
    UseSignalGame();
    unlink(calls.c_str());
    pid_t pid = Start({"SG_HANDLER=exit", "SG_STATUS=1", "SG_MODE=spin"});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitFor([&] { return GameCalls().find("ready") != std::string::npos; }));
    kill(pid, SIGTERM);
    usleep(10 * 1000 * attempt);
    kill(pid, SIGTERM);
    kill(pid, SIGTERM);
    ProcessResult r = processes.Finish(pid, 20000);
    ASSERT_TRUE(r.exited) << "signal " << r.signal << "\n" << GameLog();
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(GameCalls().find("handler"), std::string::npos) << GameCalls();
    ExpectClosed();
  }
}

TEST_F(PortTest, TheGamesCrashHandlerRunsAfterTheReportAndTheCrashEndsTheProcess) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reports crashes itself in this build; the launcher installs no handler";
#endif
  UseSignalGame();
  for (const char* api : {"SG_API=signal", "SG_API=sigaction"}) {
    for (const char* handler : {"SG_HANDLER=note", "SG_HANDLER=exit"}) {
      SCOPED_TRACE(std::string(api) + " " + handler);
      UseSignalGame();
      unlink(calls.c_str());
      ProcessResult r = Launch({api, handler, "SG_SIGNAL=11", "SG_MODE=crash", "SG_STATUS=2",
                                "ORVAN_CRASH_REPORTS=1"});
      EXPECT_EQ(r.signal, SIGSEGV);
      std::string log = GameLog();
      EXPECT_NE(log.find("[crash] SIGSEGV: crash report written to "), std::string::npos) << log;
      if (std::string(handler) == "SG_HANDLER=note") {
        EXPECT_EQ(GameCalls(), "ready\nhandler 11\n");
      }
    }
  }
}

TEST_F(PortTest, TheSaveFolderHoldsTheGamesFilesAndNothingOfTheLaunchers) {
  UseSaveGame();
  for (int run = 0; run < 2; ++run) {
    unlink(calls.c_str());
    ProcessResult r = Launch({"SV_MODE=list"});
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 0) << GameLog();
    // The launcher's log, output and lock are beside it, never in it.
    EXPECT_EQ(GameCalls(), "folder " + folder + "/saves/\n" + (run == 0 ? "" : "entry slot1.sav\n"));
  }
  struct stat st;
  ASSERT_EQ(lstat((folder + "/saves").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(FileExists(folder + "/Game.txt"));
}

TEST_F(PortTest, HomeAndCompileTimeFoldersArePointedAtTheSaveFolderAndOldFilesStayReadable) {
  UseSaveGame();
  // What a run before the port left in the player's home.
  ASSERT_TRUE(WriteFile(home + "/.oldrc", "level 7\n"));
  ProcessResult r = Launch({"SV_MODE=home", "SV_SCORES=1"});
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 0) << GameLog();
  EXPECT_EQ(GameCalls(), "old level 7\n");
  std::string saves = folder + "/saves";
  EXPECT_EQ(ReadFile(saves + "/.gamerc"), "volume 5\n");  // $HOME
  EXPECT_EQ(ReadFile(saves + "/.pwrc"), "name me\n");     // the password database's home
  EXPECT_EQ(ReadFile(saves + "/scores"), "100 me\n");     // SCORE_DIR, fixed at compile time
  EXPECT_FALSE(FileExists(home + "/.gamerc"));
  EXPECT_FALSE(FileExists("/var/games/orvan-port-test/scores"));
  // Saved once in the save folder, the file is read from there.
  ASSERT_TRUE(WriteFile(saves + "/.oldrc", "level 8\n"));
  unlink(calls.c_str());
  ASSERT_TRUE(Launch({"SV_MODE=home"}).exited);
  EXPECT_EQ(GameCalls(), "old level 8\n");
}

TEST_F(PortTest, ASaveFolderThatIsALinkOrCannotBeWrittenIsNotUsed) {
  struct Case {
    std::string name;
    std::function<void(const std::string& saves, const std::string& elsewhere)> plant;
    std::string logged;
  };
  const Case cases[] = {
      {"link", [](const std::string& saves, const std::string& elsewhere) { symlink(elsewhere.c_str(), saves.c_str()); },
       "it is a symbolic link"},
      {"a file", [](const std::string& saves, const std::string&) { WriteFile(saves, "x"); },
       "it is not a folder of the player's"},
      // (root may write any folder: for other users only)
      {"read-only", [](const std::string& saves, const std::string&) { mkdir(saves.c_str(), 0500); },
       "it cannot be written"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.name == "read-only" && geteuid() == 0) continue;
    UseSaveGame();
    std::string elsewhere = tmp / ("elsewhere-" + c.name);
    MakeDirs(elsewhere);
    MakeDirs(folder);
    c.plant(folder + "/saves", elsewhere);
    ProcessResult r = Launch({"SV_MODE=home"});
    ASSERT_TRUE(r.exited);
    EXPECT_NE(GameLog().find("[port] No save folder: " + folder + "/saves is not used, " + c.logged),
              std::string::npos)
        << GameLog();
    // The game keeps its own folders; nothing goes through the link.
    EXPECT_EQ(ReadFile(home + "/.gamerc"), "volume 5\n");
    EXPECT_TRUE(RunProcess({"/bin/ls", "-A", elsewhere}, LaunchEnv(home)).out.empty());
    chmod((folder + "/saves").c_str(), 0700);
  }
}

TEST_F(PortTest, UnderARealDisplayTheGamesHandlerFreesItsCursorWhileTheMediaLayerIsUp) {
  // The handler that frees the game's own cursor runs inside the cycle; run
  // at the process's end, after the launcher stopped the media layer, it
  // would free a cursor that is already gone (as the plain program does
  // after its own SDL_Quit: "double free or corruption", status 134).
  std::string xvfb = FindProgram("Xvfb");
  if (xvfb.empty()) GTEST_SKIP() << "needs Xvfb (Debian: xvfb)";
  XServer x(xvfb, tmp / "xvfb.log");
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start: " << ReadFile(tmp / "xvfb.log");
  for (const char* mode : {"PG_MODE=return", "PG_MODE=exit", "PG_MODE=quit-then-poll"}) {
    SCOPED_TRACE(mode);
    unlink(calls.c_str());
    ProcessResult r = Launch({mode, "PG_CURSOR=1", "DISPLAY=" + x.display(), "SDL_VIDEODRIVER=x11"});
    ASSERT_TRUE(r.exited) << "signal " << r.signal << "\n" << r.err;
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(GameCalls().find("cursor 1\n"), std::string::npos) << GameCalls();
    EXPECT_NE(GameCalls().find("handlers ran=1 video=1\n"), std::string::npos) << GameCalls();
    ExpectClosed();
  }
}

TEST_F(PortTest, ExitFromAnotherThreadEndsTheProcessLoggedWithTheHandlersRun) {
  ProcessResult r = Launch({"PG_MODE=thread-exit", "PG_STATUS=7"});
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 7);
  std::string log = GameLog();
  EXPECT_NE(log.find("[port] The game called exit(7) on a thread of its own"), std::string::npos) << log;
  EXPECT_NE(log.find("[main] The game ended the process with exit(7) during the cycle"), std::string::npos) << log;
  EXPECT_NE(GameCalls().find("handlers ran=1 video=1\n"), std::string::npos);
  ExpectClosed();
}

TEST_F(PortTest, ExitFromAPlainEngineIsLoggedAndTheRecordReleased) {
  UseTestEngine();
  ProcessResult r = Launch({"TE_RUN=exit:9"});
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 9);
  std::string log = GameLog();
  EXPECT_NE(log.find("[main] Running\n[main] The game ended the process with exit(9) during the cycle\n"),
            std::string::npos)
      << log;
  ExpectClosed();
}

TEST_F(PortTest, AGameThatThrowsTheQuitEventAwayEndsAtTheSecondRequest) {
  pid_t pid = Start({"PG_MODE=ignore-quit"});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitFor([&] { return GameCalls().find("sdl-init") != std::string::npos; }));
  ASSERT_TRUE(WaitFor([&] { return !Record().empty(); }));
  kill(pid, SIGTERM);
  ASSERT_TRUE(WaitFor([&] { return GameCalls().find("quit-event") != std::string::npos; }));
  // The game has had a second to answer; it has not.
  usleep(1100 * 1000);
  kill(pid, SIGTERM);
  ProcessResult r = processes.Finish(pid, 10000);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.signal, SIGTERM);  // as a program without a handler would end
  std::string log = GameLog();
  EXPECT_NE(log.find("[main] Quit requested again (SIGTERM) and the game has not ended after the first"),
            std::string::npos)
      << log;
  ExpectClosed();
}

TEST_F(PortTest, RequestsThatComeTogetherAreHandedOnAndTheGameEndsItself) {
  // A logout sends SIGHUP and SIGTERM at once: the game gets both as quit
  // events and ends as it chooses.
  pid_t pid = Start({"PG_MODE=wait-quit"});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitFor([&] { return GameCalls().find("sdl-init") != std::string::npos; }));
  kill(pid, SIGHUP);
  kill(pid, SIGTERM);
  ProcessResult r = processes.Finish(pid, 10000);
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 0);
  std::string log = GameLog();
  EXPECT_EQ(log.find("Quit requested again"), std::string::npos) << log;
  EXPECT_NE(log.find("[port] The game's main returned 0"), std::string::npos) << log;
  ExpectClosed();
}

TEST_F(PortTest, OutputGoesBesideTheLogBoundedAndStillToWhereItWent) {
  // 100 MB: the file keeps the newest 2 to 4 MiB, after a note.
  pid_t pid = Start({"PG_OUTPUT=100000000"});
  ASSERT_GT(pid, 0);
  ProcessResult big = processes.Finish(pid);
  ASSERT_TRUE(big.exited);
  struct stat st;
  ASSERT_EQ(stat((folder + "/Game.out.txt").c_str(), &st), 0);
  EXPECT_LE(st.st_size, 4 * 1024 * 1024);
  EXPECT_GE(st.st_size, 2 * 1024 * 1024);
  std::string kept = ReadFile(folder + "/Game.out.txt");
  EXPECT_EQ(kept.rfind("[earlier output dropped: this file keeps the last 2097152 to 4194304 bytes]\n", 0), 0u);
  EXPECT_EQ(kept.back(), '\n');

  // The next launch starts a new file and keeps the last one's; a parent
  // that reads the output still gets all of it.
  ProcessResult small = Launch({"PG_OUTPUT=3072"});
  ASSERT_TRUE(small.exited);
  EXPECT_EQ(small.out.size(), 3072u);
  EXPECT_EQ(ReadFile(folder + "/Game.out.txt"), small.out);
  EXPECT_EQ(ReadFile(folder + "/Game.out.prev.txt"), kept);

  // The output a launch no longer keeps is gone once its game has ended.
  ProcessResult third = Launch({"PG_OUTPUT=100"});
  ASSERT_TRUE(third.exited);
  EXPECT_EQ(ReadFile(folder + "/Game.out.prev.txt"), small.out);
  EXPECT_FALSE(FileExists(folder + "/Game.out.prev.txt.old"));
}

TEST_F(PortTest, TheCrashReportCarriesTheLastLinesOfTheGamesOutput) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reports crashes itself in this build; the launcher installs no handler";
#endif
  struct Case {
    std::string mode;
    int signal;
    std::string output;  // the section as it must begin and end
    std::string last;
  };
  const Case cases[] = {
      // a few kilobytes of whole lines, the newest
      {"crash", SIGSEGV, "game output (last lines):\ngame line ", "\ngame line 399\n"},
      // standard output, which a plain program would hold in its buffer
      // when it is no terminal: the kit makes it line-buffered
      {"crash-stdout", SIGSEGV, "game output (last lines):\ngame line ", "\ngame line 399\n"},
      // glibc's own words before it aborts
      {"double-free", SIGABRT, "game output (last lines):\nfree(): double free", "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    UsePortGame();  // a fresh home: one report
    ProcessResult r = Launch({"PG_MODE=" + c.mode, "PG_LINES=400", "ORVAN_CRASH_REPORTS=1"});
    EXPECT_EQ(r.signal, c.signal);
    std::string report;
    for (const std::string& name : SplitLines(RunProcess({"/bin/ls", folder}, LaunchEnv(home)).out)) {
      if (name.rfind("crash-", 0) == 0 && name.find(".txt") != std::string::npos) report = ReadFile(folder + "/" + name);
    }
    ASSERT_FALSE(report.empty());
    size_t section = report.find("\ngame output (last lines):\n");
    size_t log = report.find("\nlog (last lines):\n");
    ASSERT_NE(section, std::string::npos) << report;
    ASSERT_NE(log, std::string::npos) << report;
    std::string tail = report.substr(section + 1, log - section - 1);
    EXPECT_EQ(tail.rfind(c.output, 0), 0u) << tail;
    EXPECT_EQ(tail.substr(tail.size() - c.last.size()), c.last) << tail;
    EXPECT_EQ(tail.find("game line 0\n"), std::string::npos);
  }
}

TEST_F(PortTest, ATerminalStillSeesTheOutputAndNoFileIsMade) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  std::string terminal = ptsname(master);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int fd = open(terminal.c_str(), O_RDWR);
    if (fd < 0) _exit(127);
    dup2(fd, 1);
    dup2(fd, 2);
    std::vector<std::string> env = Env({"PG_MODE=crash", "PG_LINES=2", "ORVAN_CRASH_REPORTS=0"});
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {game.exe.data(), nullptr};
    execve(argv[0], argv, envp.data());
    _exit(127);
  }
  std::string seen;
  char buffer[4096];
  for (;;) {
    struct pollfd ready = {master, POLLIN, 0};
    if (poll(&ready, 1, 20000) <= 0) break;
    ssize_t n = read(master, buffer, sizeof buffer);  // EIO once the terminal has no writer
    if (n <= 0) break;
    seen.append(buffer, (size_t)n);
  }
  kill(pid, SIGKILL);  // only if it hangs; it has ended by now
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  EXPECT_NE(seen.find("game line 1"), std::string::npos) << seen;
  EXPECT_FALSE(FileExists(folder + "/Game.out.txt"));
}

}  // namespace
