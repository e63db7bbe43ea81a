// The first cycle's log: kept as it is while the launch may still hand over
// to a running instance that writes the same file, started anew once the
// launch goes on to run the game.
#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <string>

#include "launcher/internal.h"
#include "launcher/launcher.h"
#include "tests/support/test_support.h"

using namespace orvan_test;

namespace {

class LogKeepingTest : public ::testing::Test {
 protected:
  // Each test's log goes into its own temporary folder: the log is closed first, the two globals
  // are saved, and then they are pointed so that the log file is the Game.txt that path names.
  void SetUp() override {
    CloseLog();
    snprintf(saved_user_, sizeof saved_user_, "%s", g_UserPath);
    snprintf(saved_file_, sizeof saved_file_, "%s", g_AppFilename);
    snprintf(g_UserPath, sizeof g_UserPath, "%s/", tmp.path().c_str());
    snprintf(g_AppFilename, sizeof g_AppFilename, "%s", "Game");
    path = tmp / "Game.txt";
  }
  // The log is closed before the globals are restored, so nothing more is written into a temporary
  // folder that is about to go, and later tests get the original paths back.
  void TearDown() override {
    CloseLog();
    snprintf(g_UserPath, sizeof g_UserPath, "%s", saved_user_);
    snprintf(g_AppFilename, sizeof g_AppFilename, "%s", saved_file_);
  }

  TempDir tmp;
  std::string path;
  char saved_user_[256];
  char saved_file_[256];
};

// This stands in for text a running instance already wrote; sizeof kRunning - 1 is its length
// without the terminating NUL.
const char kRunning[] = "EXE LOG opened by the running instance\n\n[main] Running\n";

// Without LogStartAnew the launch only appends. The earlier text stays first, followed by four
// newlines, this launch's banner, a blank line, the version line and its own lines.
TEST_F(LogKeepingTest, LaunchThatHandsOverOnlyAppends) {
  ASSERT_TRUE(WriteFile(path, kRunning));
  InitLogKeeping();
  Logf("[main] Orvan Initialized: %s\n", "Test Game");
  std::string log = ReadFile(path);
  ASSERT_EQ(log.rfind(kRunning, 0), 0u) << log;
  std::string mine = log.substr(sizeof kRunning - 1);
  EXPECT_EQ(mine.rfind("\n\n\n\nEXE LOG opened ", 0), 0u) << mine;
  EXPECT_FALSE(FileExists(tmp / "Game.prev.txt")) << "a hand-off never rotates the log";
  EXPECT_NE(mine.find("\n\n" ORVAN_TEST_VERSION_LINE "\n[main] Orvan Initialized: Test Game\n"), std::string::npos)
      << mine;
}

// LogStartAnew moves the earlier text whole to Game.prev.txt and rewrites Game.txt with this
// launch's banner and the lines it has logged so far. A second call leaves the new file as it is.
TEST_F(LogKeepingTest, LaunchThatRunsTheGameStartsTheFileAnewWithItsOwnLines) {
  ASSERT_TRUE(WriteFile(path, kRunning));
  InitLogKeeping();
  Logf("[main] Orvan Initialized: %s\n", "Test Game");
  LogStartAnew();
  Logf("[main] Path: %s\n", "/somewhere");
  LogStartAnew();  // only once: the log is now an ordinary one
  std::string log = ReadFile(path);
  EXPECT_EQ(log.rfind("EXE LOG opened ", 0), 0u) << log;
  EXPECT_NE(log.find("\n\n" ORVAN_TEST_VERSION_LINE "\n[main] Orvan Initialized: Test Game\n[main] Path: /somewhere\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("running instance"), std::string::npos) << log;
  EXPECT_EQ(ReadFile(tmp / "Game.prev.txt"), kRunning) << "the earlier log is kept whole, without this launch's lines";
}

// Links planted at Game.prev.txt and Game.prev.txt.new must not be written through. After
// rotation, victim is unchanged, Game.prev.txt holds the earlier text, and the .new name is gone.
TEST_F(LogKeepingTest, RotationReplacesPlantedLinksAndAnOlderCopy) {
  ASSERT_TRUE(WriteFile(tmp / "victim", "not a log\n"));
  ASSERT_EQ(symlink((tmp / "victim").c_str(), (tmp / "Game.prev.txt").c_str()), 0);
  ASSERT_EQ(symlink((tmp / "victim").c_str(), (tmp / "Game.prev.txt.new").c_str()), 0);
  ASSERT_TRUE(WriteFile(path, kRunning));
  InitLogKeeping();
  LogStartAnew();
  EXPECT_EQ(ReadFile(tmp / "victim"), "not a log\n");
  EXPECT_EQ(ReadFile(tmp / "Game.prev.txt"), kRunning);
  EXPECT_FALSE(FileExists(tmp / "Game.prev.txt.new"));

  // A launch that finds no earlier text keeps the older copy.
  CloseLog();
  // An empty earlier log gives nothing to rotate, so the Game.prev.txt from the first launch
  // survives.
  ASSERT_TRUE(WriteFile(path, ""));
  InitLogKeeping();
  LogStartAnew();
  EXPECT_EQ(ReadFile(tmp / "Game.prev.txt"), kRunning);
  EXPECT_EQ(ReadFile(path).rfind("EXE LOG opened ", 0), 0u);
}

// Once this launch has logged a 3000-byte line, LogStartAnew does not rotate: the earlier text
// stays at the head and the long line stays in the file.
TEST_F(LogKeepingTest, TooMuchToKeepLeavesTheOlderTextInPlace) {
  ASSERT_TRUE(WriteFile(path, kRunning));
  InitLogKeeping();
  const std::string line(3000, 'x');
  Logf("[main] %s\n", line.c_str());
  LogStartAnew();
  std::string log = ReadFile(path);
  EXPECT_EQ(log.rfind(kRunning, 0), 0u);
  EXPECT_NE(log.find("[main] " + line + "\n"), std::string::npos);
}

// With no earlier file at all, LogStartAnew still leaves a file that begins with the banner.
TEST_F(LogKeepingTest, NewFileStartsWithTheBanner) {
  InitLogKeeping();
  LogStartAnew();
  EXPECT_EQ(ReadFile(path).rfind("EXE LOG opened ", 0), 0u);
}

// A log an engine let grow large: the launch keeps only its last 4 MiB as
// .prev.txt, from a line start, and reads no more than that.
TEST_F(LogKeepingTest, OnlyTheTailOfALargeLogIsKept) {
  // The bound is 4u << 20 = 4,194,304 bytes; each case builds at least 1 MiB more than that before
  // the final line.
  const size_t kKept = 4u << 20;
  struct Case {
    const char* what;
    std::string line;  // repeated past the bound
  };
  const Case cases[] = {
      {"lines", "[engine] a line of the old log\n"},
      {"no line break at all", std::string(1 << 16, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string old;
    while (old.size() < kKept + (1 << 20)) old += c.line;
    old += "[engine] the last line\n";
    ASSERT_TRUE(WriteFile(path, old));
    InitLogKeeping();
    LogStartAnew();
    CloseLog();
    std::string kept = ReadFile(tmp / "Game.prev.txt");
    EXPECT_LE(kept.size(), kKept);
    // The cut may fall up to one repeated line short of the bound, for example up to 31 bytes for
    // the engine line or 65,536 bytes for the run of x.
    EXPECT_GE(kept.size(), kKept - c.line.size());
    EXPECT_EQ(old.substr(old.size() - kept.size()), kept) << "the end of the old log, unchanged";
    // Only the newline case can check for a line start; the run of x has no line breaks.
    if (c.line.back() == '\n') {
      EXPECT_EQ(kept.rfind(c.line, 0), 0u) << "from a line start";
    }
  }
}

}  // namespace
