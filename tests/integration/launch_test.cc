// The launch cycle, run for real: the launcher executable in a temporary
// HOME, with the test engine, reading the log and the engine's call record.
#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/game_test.h"

using namespace orvan_test;

namespace {

class LaunchTest : public GameTest {
 protected:
  void SetUp() override { MakeGame(ORVAN_LAUNCHER, ORVAN_TEST_ENGINE); }

  // Builds the argument list from the bundle's executable plus `args`. It puts TE_LOG first in the
  // environment so the test engine writes its call record to `calls`, then adds the caller's
  // variables, and hands all of them to LaunchEnv with the test's home.
  ProcessResult Launch(const std::vector<std::string>& args = {},
                       const std::vector<std::string>& env = {}) {
    std::vector<std::string> argv = {game.exe};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> extra = {"TE_LOG=" + calls};
    extra.insert(extra.end(), env.begin(), env.end());
    return RunProcess(argv, LaunchEnv(home, extra));
  }

};

// One cycle with a switch and a level name: the log must hold exactly these lines in this order,
// and the engine must see the whole argument list.
TEST_F(LaunchTest, OneCycleLogsEveryStepInOrder) {
  ProcessResult r = Launch({"-safemode", "level1"});
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.exit_code, 0);
  std::vector<std::string> expected = {
      "<opened>",
      ORVAN_TEST_VERSION_LINE,
      "[main] Orvan Initialized: Test Game",
      "[main] Path: " + game.resources,
      "[main] Command line:",
      "       " + game.exe,
      "       -safemode",
      "       level1",
      "[main] DllName: zizuzo.so",
      "[main] AppName: Test Game  (TestGame)",
      "[main] SdlMainInit",
      "[main] Creating GameTree",
      "[main] Running",
      "[main] Closing",
      "[main] SDL_Quit",
      "[main] Unloading Orvan",
      "[main] Exiting",
      "<closed>",
  };
  EXPECT_EQ(LogLines(Log()), expected);
  // The eighth recorded line carries the engine's process id, which changes every run, so it is
  // copied from `got` itself. With fewer than eight lines, "pid=?" makes the comparison fail. The
  // expected command line holds only level1, not -safemode.
  std::vector<std::string> got = Calls();
  std::vector<std::string> want = {"vokGetAppName",
                                   "vokCreate argc=3",
                                   "argv[0]=" + game.exe,
                                   "argv[1]=-safemode",
                                   "argv[2]=level1",
                                   "cwd=" + game.resources,
                                   "commandline=\"" + game.exe + "\" level1 ",
                                   got.size() > 7 ? got[7] : "pid=?",
                                   "vokRun",
                                   "vokClose -> 0"};
  EXPECT_EQ(got, want);
}

// Counts exact matches only, adding each bool comparison as 0 or 1: {"a", "b", "a"} with "a" gives
// 2.
int Count(const std::vector<std::string>& lines, const std::string& line) {
  int n = 0;
  for (const std::string& l : lines) n += l == line;
  return n;
}

TEST_F(LaunchTest, RestartsRunTenCyclesAtMostAndAppendToOneLog) {
  // The test engine asks for 100 restarts, but only ten cycles must run. All ten closes return 1,
  // so the tenth close still asks for a restart that never comes.
  ProcessResult r = Launch({}, {"TE_RESTARTS=100"});
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.exit_code, 0);
  std::vector<std::string> calls = Calls();
  EXPECT_EQ(Count(calls, "vokCreate argc=1"), 10);
  EXPECT_EQ(Count(calls, "vokGetAppName"), 10);
  EXPECT_EQ(Count(calls, "vokClose -> 1"), 10);

  std::string log = Log();
  EXPECT_EQ(log.rfind("EXE LOG opened ", 0), 0u) << "the first cycle starts the log anew";
  std::vector<std::string> lines = LogLines(log);
  EXPECT_EQ(Count(lines, "<opened>"), 10);
  EXPECT_EQ(Count(lines, "<closed>"), 10);
  EXPECT_EQ(Count(lines, "[main] restart requested"), 10);
  // Ten cycles times two lines each: the command line dump and the restart note.
  EXPECT_EQ(Count(lines, "       " + game.exe), 20);  // command line and restart note
  // Every later cycle is set off by four line feeds before its banner.
  size_t appended = 0;
  // Searching again from at + 1 counts each separator once. Ten cycles give nine, because the
  // first cycle's banner starts the file, as checked above.
  for (size_t at = log.find("\n\n\n\nEXE LOG opened "); at != std::string::npos;
       at = log.find("\n\n\n\nEXE LOG opened ", at + 1)) {
    ++appended;
  }
  EXPECT_EQ(appended, 9u);
}

TEST_F(LaunchTest, NextLaunchKeepsThePreviousLogBesideItsOwn) {
  // Two restart cycles within one launch must append to Game.txt and leave no Game.prev.txt
  // behind.
  ProcessResult r = Launch({}, {"TE_RESTARTS=2"});
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_FALSE(FileExists(UserFolder() + "/Game.prev.txt")) << "restart cycles append, they never rotate";
  const std::string first = Log();
  r = Launch({"second"});
  ASSERT_TRUE(r.exited) << r.err;
  // The second launch moves the first launch's whole log, with both of its cycles, to
  // Game.prev.txt.
  EXPECT_EQ(ReadFile(UserFolder() + "/Game.prev.txt"), first);
  EXPECT_NE(Log().find("       second\n"), std::string::npos);
  // A third replaces the kept log; the one it replaced is gone once the game
  // has ended, not left beside it.
  const std::string second = Log();
  r = Launch({"third"});
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(ReadFile(UserFolder() + "/Game.prev.txt"), second);
  EXPECT_FALSE(FileExists(UserFolder() + "/Game.prev.txt.old"));
}

TEST_F(LaunchTest, VersionSwitchPrintsTheVersionAndStartsNothing) {
  // The switch is tried alone, after another switch, and ahead of other arguments. Every case must
  // print only the version line.
  const std::vector<std::vector<std::string>> cases = {
      {"--version"}, {"-Uninstall", "--version"}, {"--version", "-safemode", "level1"}};
  for (const std::vector<std::string>& args : cases) {
    ProcessResult r = Launch(args);
    ASSERT_TRUE(r.exited) << args[0];
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "Orvan launcher " ORVAN_LAUNCHER_VERSION "\n");
    EXPECT_EQ(r.err, "");
  }
  // The engine writes the TE_LOG file, so its absence shows that no case loaded the engine.
  EXPECT_FALSE(FileExists(calls)) << "the engine was never loaded";
  EXPECT_FALSE(FileExists(home + "/Library")) << "no data folder, no log";
}

TEST_F(LaunchTest, ImmediateExitSkipsRunButStillClosesAndRestarts) {
  // TE_CREATE=1 makes creation ask for an immediate exit, and TE_RESTARTS=1 gives a second cycle.
  // That yields two closes, the first returning 1 and the second 0, and neither cycle ever runs.
  ProcessResult r = Launch({}, {"TE_CREATE=1", "TE_RESTARTS=1"});
  ASSERT_TRUE(r.exited) << r.err;
  std::vector<std::string> calls = Calls();
  EXPECT_EQ(Count(calls, "vokRun"), 0);
  EXPECT_EQ(Count(calls, "vokClose -> 1"), 1);
  EXPECT_EQ(Count(calls, "vokClose -> 0"), 1);
  std::vector<std::string> lines = LogLines(Log());
  EXPECT_EQ(Count(lines, "[main] GameTree requests immediate exit"), 2);
  EXPECT_EQ(Count(lines, "[main] Running"), 0);
  EXPECT_EQ(Count(lines, "[main] restart requested"), 1);
}

// Failures that stop a launch: each shows its alert, exits with 0 and never
// creates the game.
TEST_F(LaunchTest, StartUpFailuresShowTheirAlert) {
  struct FailureCase {
    const char* name;
    std::function<void()> prepare;
    std::vector<std::string> env;
    std::vector<std::string> alert_parts;
  };
  // This is a lambda so that each case's prepare step takes the path from the bundle rebuilt for
  // that case.
  auto lib = [&] { return game.resources + "/zizuzo.so"; };
  const FailureCase cases[] = {
      {"no module", [&] { unlink(lib().c_str()); }, {},
       {"ERROR\n\nCan't load zizuzo.so!\nError: ", "zizuzo.so: cannot open shared object file"}},
      {"module that is text", [&] { WriteFile(lib(), std::string(200, '#') + " not a library\n"); }, {},
       {"ERROR\n\nCan't load zizuzo.so!\nError: /", "/Contents/Resources/zizuzo.so: invalid ELF header"}},
      {"missing entry point", [&] { CopyFile(ORVAN_TEST_ENGINE_NO_SENDIPC, lib()); }, {},
       {"ERROR\n\n missing symbols in zizuzo.so!"}},
      {"media layer", [] {}, {"SDL_VIDEODRIVER=bogus"},
       {"SDL Init Failed\n\nbogus not available"}},
      {"no writable user folder", [&] { WriteFile(home + "/Library", ""), WriteFile(home + "/Documents", ""); }, {},
       {"FAILED to find a writeable folder for game data!"}},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own folder, home, call record and bundle, so damage done by one case's
    // prepare step never reaches the next.
    TempDir run;
    home = run / "home";
    MakeDirs(home);
    calls = run / "calls.txt";
    game = MakeBundle(run.path(), "Game", ORVAN_LAUNCHER, ORVAN_TEST_ENGINE);
    c.prepare();
    ProcessResult r = Launch({}, c.env);
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exit_code, 0);
    for (const std::string& part : c.alert_parts) {
      EXPECT_NE(r.err.find(part), std::string::npos) << "stderr: " << r.err;
    }
    EXPECT_EQ(Count(Calls(), "vokRun"), 0);
    EXPECT_EQ(Count(Calls(), "vokClose -> 0"), 0);
  }
}

TEST_F(LaunchTest, MissingEntryPointIsLoggedBesideTheModule) {
  CopyFile(ORVAN_TEST_ENGINE_NO_SENDIPC, game.resources + "/zizuzo.so");
  ProcessResult r = Launch();
  ASSERT_TRUE(r.exited);
  std::string log = ReadFile(game.resources + "/Game.txt");
  EXPECT_NE(log.find("[InitOrvan] GetDllSymbol FAILED\n"), std::string::npos) << log;
}

TEST_F(LaunchTest, MediaLayerFailureEndsTheLogAfterItsLine) {
  ProcessResult r = Launch({}, {"SDL_VIDEODRIVER=bogus"});
  ASSERT_TRUE(r.exited);
  std::vector<std::string> lines = LogLines(Log());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "[main] SdlMainInit FAILED");
  EXPECT_EQ(Count(Calls(), "vokCreate argc=1"), 0);
}

TEST_F(LaunchTest, GameRunsWhenTheLogCannotBeWritten) {
  // A folder sitting where the log file belongs makes the log unopenable, yet the full cycle must
  // still run.
  MakeDirs(UserFolder() + "/Game.txt");  // a folder where the log file should be
  ProcessResult r = Launch();
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(Count(Calls(), "vokRun"), 1);
  EXPECT_EQ(Count(Calls(), "vokClose -> 0"), 1);
}

TEST_F(LaunchTest, LongArgumentsAreLeftOutWhole) {
  std::vector<std::string> args;
  // The twelve 500-character arguments overflow the 4095-character limit before the
  // 70000-character one is reached.
  for (int i = 0; i < 12; ++i) args.push_back(std::string(500, static_cast<char>('a' + i)));
  args.push_back(std::string(70000, 'z'));
  ProcessResult r = Launch(args);
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.exit_code, 0);
  std::string line;
  for (const std::string& l : Calls()) {
    // The 12 characters removed are "commandline=". If more than one such line appears, the last
    // one is kept.
    if (l.rfind("commandline=", 0) == 0) line = l.substr(12);
  }
  // Arguments are added, each with a trailing space, until the next one would pass 4095. After
  // that nothing more is added, not even a shorter argument. Example: with a 100-character path
  // the prefix is 103 characters and each argument adds 501. Seven arguments bring it to 3610, and
  // an eighth would make 4111, so only seven appear.
  std::string expected = "\"" + game.exe + "\" ";
  for (const std::string& a : args) {
    if (expected.size() + a.size() + 1 > 4095) break;
    expected += a + " ";
  }
  // The sizes are printed instead of using EXPECT_EQ, so a mismatch does not dump strings
  // thousands of characters long.
  EXPECT_TRUE(line == expected) << "got " << line.size() << " characters, want " << expected.size();
  EXPECT_EQ(Count(Calls(), "vokRun"), 1);
}

// The bundle's folder is found from the running executable, not from the
// 256-byte copy of argv[0]: a deep bundle runs its own module, from its own
// resources folder, and never one from the working folder.
TEST_F(LaunchTest, ExecutablePathTooLongForItsBufferStillRunsItsOwnModule) {
  std::string deep = tmp.path();
  while (deep.size() < 300) deep += "/nested-folder";
  MakeDirs(deep);
  game = MakeBundle(deep, "Game", ORVAN_LAUNCHER, ORVAN_TEST_ENGINE);
  ProcessResult r = Launch();
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err.find("Can't load"), std::string::npos) << r.err;
  // The engine must start in this bundle's resources folder exactly once, which means it ran this
  // bundle's own module.
  EXPECT_EQ(Count(Calls(), "cwd=" + game.resources), 1) << ReadFile(calls);
  EXPECT_EQ(Count(Calls(), "vokRun"), 1);
}

}  // namespace
