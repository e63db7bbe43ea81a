// Real open-source SDL 1.2 games from Debian, built with the porting kit from
// their unchanged sources (examples/<game>/, built by the Games.Build test),
// run in the real launcher without a display: the game comes up and draws, a
// second launch reaches it, SIGTERM ends it cleanly, a restart runs its main
// again, and a crash report names the game's own functions.
//
// tests/games/game_preload.c is preloaded into each launch: it tells the test
// when a window has shown its first frame, keeps games that look up their
// home in the password database inside the test's home, and asks for the
// restart.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/support/game_test.h"
#include "tests/support/xserver.h"

using namespace orvan_test;

namespace {

struct Game {
  const char* folder;     // examples/<folder>, and its build under GAMES_WORK
  const char* name;       // the bundle's and the log's name
  const char* longName;   // the user folder's name
  const char* source;     // a source file of the game, as symbolize.sh names it
  int quits;              // SIGTERMs it takes: Gem Drop X never reads the quit event
  bool restarts;          // built with RESTART
  const char* ownFile;    // a file the game keeps in the home folder itself
  bool clickToMenu;       // a click ends its intro; it then blocks in SDL_WaitEvent
  const char* helpArg;    // makes it print its usage and leave main at once
  const char* helpEnd;    // how the kit logs that way out
};

const Game kGames[] = {
    // One C file; polls for events; ends with exit() from deep inside; calls
    // SDL_Init and SDL_Quit itself; throws the quit event away.
    {"gemdropx", "GemDropX", "Gem Drop X", "gemdropx.c", 2, false, "", false, "--bogus",
     "[port] The game called exit(1): the cycle ends"},
    // 24 files; waits in SDL_WaitEvent in its menus; registers an atexit
    // handler that frees its cursors and calls SDL_Quit; keeps its options in
    // the home folder of the password database.
    {"icebreaker", "IceBreaker", "IceBreaker", "icebreaker.c", 1, true, ".icebreaker", true, "-h",
     "[port] The game's main returned 2"},
};

// Test names and failure messages name the game.
void PrintTo(const Game& game, std::ostream* out) { *out << game.name; }

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

class GamesTest : public ::testing::TestWithParam<Game> {
 protected:
  void SetUp() override {
    const Game& g = GetParam();
    home = tmp / "home";
    MakeDirs(home);
    events = tmp / "events.txt";
    // A copy of the bundle per test: the tests of one game run at the same time.
    const std::string built = std::string(GAMES_WORK) + "/" + g.folder + "/" + g.name + ".app";
    ASSERT_TRUE(FileExists(built + "/Contents/MacOS/" + g.name)) << built << ": run the Games.Build test first";
    app = tmp / (std::string(g.name) + ".app");
    ProcessResult copy = RunProcess({"/bin/cp", "-a", built, app}, {});
    ASSERT_TRUE(copy.exited && copy.exit_code == 0) << copy.err;
    exe = app + "/Contents/MacOS/" + g.name;
  }

  std::string UserFolder() const {
    return home + "/Library/Application Support/Brambleford/" + GetParam().longName;
  }
  std::string Log() const { return ReadFile(UserFolder() + "/" + GetParam().name + ".txt"); }
  std::vector<std::string> Env(const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> env = {"LD_PRELOAD=" GAME_PRELOAD, "GAME_PRELOAD_EVENTS=" + events};
    env.insert(env.end(), extra.begin(), extra.end());
    return LaunchEnv(home, env);
  }
  pid_t Start(const std::vector<std::string>& extra = {}) {
    return started.Add(StartProcess({exe}, Env(extra), tmp / "out.txt", tmp / "err.txt"));
  }
  // Waits until the game has shown `frames` first frames (one per cycle).
  bool Drawn(size_t frames) {
    return WaitFor([&] { return Count(ReadFile(events), "frame\n") >= frames; }, 30000);
  }
  // Asks the game to quit as a player would, as often as it takes, and
  // waits for the process to end.
  ProcessResult Quit(pid_t pid) {
    for (int i = 0; i < GetParam().quits; ++i) {
      kill(pid, SIGTERM);
      if (i + 1 < GetParam().quits) WaitFor([] { return false; }, 1500);
    }
    return started.Finish(pid, 30000);
  }
  // Quit(), and the process ends as it should with its log closed: status 0
  // for a game that takes the quit event; a game that let the first request
  // go unanswered is ended, after a line in the log, as the signal would
  // have ended a program without a handler.
  void QuitAndExpectAClosedLog(pid_t pid) {
    ProcessResult r = Quit(pid);
    if (GetParam().quits == 1) {
      EXPECT_TRUE(r.exited && r.exit_code == 0) << "signal " << r.signal << "\n" << Log() << Output();
    } else {
      EXPECT_EQ(r.signal, SIGTERM) << Log() << Output();
      EXPECT_TRUE(Contains(Log(), "[main] Quit requested again (SIGTERM)")) << Log();
    }
    std::vector<std::string> lines = LogLines(Log());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "<closed>") << Log();
  }
  std::string Output() const { return ReadFile(tmp / "out.txt") + ReadFile(tmp / "err.txt"); }

  TempDir tmp;
  std::string home, events, app, exe;
  StartedProcesses started;
};

// A whole session of a player's: the game starts and draws (and, where a
// click leads to a menu, waits there for input), a second launch hands its
// command line over and ends, SIGTERM ends the game with a closed log (with
// status 0 where the game takes the quit event), and the game's own files
// land in the player's home.
TEST_P(GamesTest, RunsHandsOverAndQuitsCleanly) {
  const Game& g = GetParam();
  pid_t pid = Start({g.clickToMenu ? "GAME_PRELOAD_CLICK=1" : "GAME_PRELOAD_CLICK=0"});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(Drawn(1)) << Log() << Output();
  if (g.clickToMenu) {
    ASSERT_TRUE(WaitFor([&] { return Contains(ReadFile(events), "waiting\n"); })) << ReadFile(events);
  }

  ProcessResult second = RunProcess({exe, "-from", "second launch"}, Env(), "", 30000);
  EXPECT_TRUE(second.exited && second.exit_code == 0) << second.err;
  const std::string handed = "CommandLine|" + exe + "|-from|second launch|";
  EXPECT_TRUE(WaitFor([&] { return Contains(Log(), "[port] Message for the game: " + handed); })) << Log();

  QuitAndExpectAClosedLog(pid);
  EXPECT_EQ(Count(Log(), "[main] Running"), 1u) << Log();
  if (g.ownFile[0] != '\0') {
    EXPECT_TRUE(FileExists(home + "/" + g.ownFile));
  }
}

// The same quit with a real window on a private X server, where the game's
// cursors and window exist: its exit handler (IceBreaker's frees its
// cursors) runs before the launcher stops the media layer, so the process
// ends as on the dummy driver, not by an abort.
TEST_P(GamesTest, QuitWithARealWindowEndsCleanly) {
  const Game& g = GetParam();
  const std::string xvfb = FindProgram("Xvfb");
  if (xvfb.empty()) GTEST_SKIP() << "no Xvfb (Debian package xvfb)";
  XServer x(xvfb, tmp / "xvfb.log");
  ASSERT_FALSE(x.display().empty()) << ReadFile(tmp / "xvfb.log");
  pid_t pid = Start({"DISPLAY=" + x.display(), "SDL_VIDEODRIVER=x11",
                     g.clickToMenu ? "GAME_PRELOAD_CLICK=1" : "GAME_PRELOAD_CLICK=0"});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(Drawn(1)) << Log() << Output();
  if (g.clickToMenu) {
    ASSERT_TRUE(WaitFor([&] { return Contains(ReadFile(events), "waiting\n"); })) << ReadFile(events);
  }
  QuitAndExpectAClosedLog(pid);
}

// A game that leaves main at once, by exit() from inside or by returning,
// ends the cycle, not the launcher's work: the log says how and is closed,
// and what the game printed is kept in the output file beside the log.
TEST_P(GamesTest, LeavingMainAtOnceEndsTheCycleAndKeepsTheGamesText) {
  const Game& g = GetParam();
  ProcessResult r = RunProcess({exe, g.helpArg}, Env(), "", 30000);
  EXPECT_TRUE(r.exited) << "signal " << r.signal;
  const std::string log = Log();
  EXPECT_TRUE(Contains(log, std::string(g.helpEnd) + "\n[main] Closing\n")) << log;
  EXPECT_EQ(LogLines(log).back(), "<closed>") << log;
  const std::string output = ReadFile(UserFolder() + "/" + g.name + ".out.txt");
  EXPECT_TRUE(Contains(output, std::string("Usage: ") + g.folder)) << output;
}

// A game built with RESTART asks for one (through the preloaded helper) and
// is quit: its main runs a second time in the same process, draws again, and
// the next quit ends the process.
class GamesRestartTest : public GamesTest {};

TEST_P(GamesRestartTest, RestartRunsTheGameAgain) {
  pid_t pid = Start({"GAME_PRELOAD_RESTART=1"});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(Drawn(1)) << Log() << Output();
  ASSERT_TRUE(Contains(ReadFile(events), "restart asked\n")) << ReadFile(events);
  kill(pid, SIGTERM);
  ASSERT_TRUE(Drawn(2)) << Log() << Output();
  QuitAndExpectAClosedLog(pid);
  const std::string log = Log();
  EXPECT_EQ(Count(log, "[port] The game asks for a restart"), 1u) << log;
  EXPECT_EQ(Count(log, "[main] Running"), 2u) << log;
}

// A fault in the game (SIGSEGV sent to its thread while it runs) leaves a crash
// report that scripts/symbolize.sh turns into the game's own function names
// and source lines, read against the bundle.
TEST_P(GamesTest, CrashReportNamesTheGamesFunctions) {
  struct rlimit saved = {}, none = {};
  ASSERT_EQ(getrlimit(RLIMIT_CORE, &saved), 0);
  none.rlim_max = saved.rlim_max;
  setrlimit(RLIMIT_CORE, &none);  // the crash is meant: no core file
  pid_t pid = Start();
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(Drawn(1)) << Log() << Output();
  // To the game's thread (the process's first): sent to the process, the
  // signal may be taken by any of its threads that is running just then.
  syscall(SYS_tgkill, pid, pid, SIGSEGV);
  ProcessResult r = started.Finish(pid, 30000);
  setrlimit(RLIMIT_CORE, &saved);
  EXPECT_FALSE(r.exited);
  EXPECT_EQ(r.signal, SIGSEGV);

  std::string report;
  if (DIR* dir = opendir(UserFolder().c_str())) {
    while (struct dirent* e = readdir(dir)) {
      std::string name = e->d_name;
      if (name.rfind("crash-", 0) == 0 && name.size() > 10 && name.substr(name.size() - 4) == ".txt") {
        report = UserFolder() + "/" + name;
      }
    }
    closedir(dir);
  }
  ASSERT_FALSE(report.empty()) << Log();
  ProcessResult s = RunProcess({"/bin/bash", std::string(ORVAN_SOURCE_DIR) + "/scripts/symbolize.sh", report, app},
                               LaunchEnv(home));
  ASSERT_TRUE(s.exited && s.exit_code == 0) << s.err;
  // The game's main, renamed by the kit, and a line of the game's own source.
  EXPECT_TRUE(Contains(s.out, "orvan_game_main")) << s.out << ReadFile(report);
  EXPECT_TRUE(Contains(s.out, std::string("/") + GetParam().source + ":")) << s.out;
}

std::string GameName(const ::testing::TestParamInfo<Game>& info) { return info.param.name; }

std::vector<Game> RestartingGames() {
  std::vector<Game> games;
  for (const Game& g : kGames) {
    if (g.restarts) games.push_back(g);
  }
  return games;
}

INSTANTIATE_TEST_SUITE_P(Debian, GamesTest, ::testing::ValuesIn(kGames), GameName);
INSTANTIATE_TEST_SUITE_P(Debian, GamesRestartTest, ::testing::ValuesIn(RestartingGames()), GameName);

}  // namespace
