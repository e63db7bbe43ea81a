// The next launch after a crash tells the player once, in a dialog, and
// offers the report's folder; never a launch that hands over, never twice,
// never where nobody could answer, never when the game turned it off.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/support/game_test.h"

using namespace orvan_test;

namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const char kNotice[] = "Test Game quit unexpectedly the last time it ran.";

class CrashNoticeTest : public GameTest {
 protected:
  void SetUp() override {
    MakeGame(ORVAN_LAUNCHER, ORVAN_TEST_ENGINE);
    // An opener that records the address it was given.
    bin = tmp / "bin";
    MakeDirs(bin);
    opened = tmp / "opened.txt";
    ASSERT_TRUE(WriteFile(bin + "/xdg-open", "#!/bin/sh\necho \"$1\" >> '" + opened + "'\n"));
    chmod((bin + "/xdg-open").c_str(), 0755);
  }

  // A launch where a person answers `answer` in the terminal; `extra` wins.
  ProcessResult Launch(const std::string& answer, const std::vector<std::string>& extra = {}) {
    const char* path = getenv("PATH");
    std::vector<std::string> env = {"TE_LOG=" + calls, "ORVAN_DIALOG=terminal",
                                     "PATH=" + bin + ":" + (path != nullptr ? path : "/usr/bin:/bin")};
    env.insert(env.end(), extra.begin(), extra.end());
    return RunProcess({game.exe}, LaunchEnv(home, env), answer, 30000);
  }

  // What a crashed run leaves in the user folder: its report and the note.
  void LeaveACrash(const std::string& report) {
    MakeDirs(UserFolder());
    ASSERT_TRUE(WriteFile(UserFolder() + "/" + report, "Crash report\n"));
    ASSERT_TRUE(WriteFile(UserFolder() + "/crash-pending", report));
  }

  std::string bin, opened;
};

// After a real crash: each way the next launch can meet it, then a launch
// that must not tell again.
TEST_F(CrashNoticeTest, ToldOnceWhereSomeoneCanAnswer) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reports crashes itself in this build; the launcher writes no report";
#endif
  const char* wrapper = getenv("ORVAN_TEST_WRAPPER");
  if (wrapper != nullptr && wrapper[0] != '\0') GTEST_SKIP() << "crashes on purpose, which a checker reports";
  struct rlimit core, none;
  getrlimit(RLIMIT_CORE, &core);
  none = {0, core.rlim_max};
  setrlimit(RLIMIT_CORE, &none);

  struct Case {
    const char* name;
    std::vector<std::string> env;
    const char* bundleOptions;  // Contents/Resources/orvan-bundle.conf, or null
    const char* answer;
    bool shown;
    bool opened;
    const char* logged;
  };
  const Case cases[] = {
      {"ok opens the folder", {}, nullptr, "ok\n", true, true,
       "[crash] The player was told and asked to see the report's folder"},
      {"cancel", {}, nullptr, "\n", true, false, "[crash] The player was told; the folder was not opened"},
      {"no dialog", {"ORVAN_DIALOG=none"}, nullptr, "ok\n", false, false,
       "[crash] The previous run crashed; its report is "},
      {"turned off", {}, "id=com.brambleford.Game\ncrash-notice=no\n", "ok\n", false, false,
       "[crash] Not shown to the player: the game turned the notice off"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    home = tmp / ("home-" + std::to_string(++n));
    MakeDirs(home);
    unlink(opened.c_str());
    unlink((game.resources + "/orvan-bundle.conf").c_str());
    if (c.bundleOptions != nullptr) {
      ASSERT_TRUE(WriteFile(game.resources + "/orvan-bundle.conf", c.bundleOptions));
    }

    ProcessResult crash = Launch("", {"TE_CRASH=segv", "ORVAN_DIALOG=none"});
    ASSERT_FALSE(crash.exited) << crash.err;

    ProcessResult next = Launch(c.answer, c.env);
    ASSERT_TRUE(next.exited && next.exit_code == 0) << next.err;
    EXPECT_EQ(Contains(next.err, kNotice), c.shown) << next.err;
    EXPECT_TRUE(Contains(Log(), c.logged)) << Log();
    if (c.shown) {
      EXPECT_TRUE(Contains(next.err, "A report of what happened was saved as crash-")) << next.err;
    }
    std::string url = "file://" + home + "/Library/Application%20Support/Brambleford/Test%20Game/\n";
    if (c.opened) {
      EXPECT_TRUE(WaitFor([&] { return ReadFile(opened) == url; }, 10000)) << ReadFile(opened);
    } else {
      EXPECT_FALSE(FileExists(opened));
    }

    ProcessResult again = Launch("ok\n");
    ASSERT_TRUE(again.exited && again.exit_code == 0) << again.err;
    EXPECT_FALSE(Contains(again.err, kNotice)) << again.err;
    EXPECT_FALSE(Contains(Log(), "[crash]")) << Log();
  }
  unlink((game.resources + "/orvan-bundle.conf").c_str());
  setrlimit(RLIMIT_CORE, &core);
}

// A crash while the notice is on the screen: reported like any crash, and the
// dialog goes with the process rather than stay behind on the desktop.
TEST_F(CrashNoticeTest, ACrashWhileTheNoticeIsShownIsReportedAndEndsTheDialog) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reports crashes itself in this build; the launcher writes no report";
#endif
  const char* wrapper = getenv("ORVAN_TEST_WRAPPER");
  if (wrapper != nullptr && wrapper[0] != '\0') GTEST_SKIP() << "crashes on purpose, which a checker reports";
  struct rlimit core, none;
  getrlimit(RLIMIT_CORE, &core);
  none = {0, core.rlim_max};
  setrlimit(RLIMIT_CORE, &none);
  // A dialog tool that stays open and says who it is, once the launcher has
  // long been waiting for it.
  std::string shown = tmp / "zenity.pid";
  ASSERT_TRUE(WriteFile(bin + "/zenity", "#!/bin/sh\nsleep 0.5\necho $$ > '" + shown + "'\nexec sleep 60\n"));
  chmod((bin + "/zenity").c_str(), 0755);
  LeaveACrash("crash-20261212-101010-0004242.txt");

  const char* path = getenv("PATH");
  pid_t pid = StartProcess({game.exe}, LaunchEnv(home, {"TE_LOG=" + calls, "ORVAN_DIALOG=gui", "DISPLAY=:99",
                                                        "PATH=" + bin + ":" + (path != nullptr ? path : "/bin")}));
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitFor([&] { return !ReadFile(shown).empty(); })) << Log();
  pid_t tool = atoi(ReadFile(shown).c_str());
  kill(pid, SIGSEGV);
  ProcessResult r = WaitProcess(pid, 20000);
  EXPECT_EQ(r.signal, SIGSEGV);
  EXPECT_TRUE(Contains(Log(), "[crash] SIGSEGV: crash report written to ")) << Log();
  // Gone, or only waiting for whoever adopted it to reap it.
  auto gone = [&] {
    std::string stat = ReadFile("/proc/" + std::to_string(tool) + "/stat");
    size_t close = stat.rfind(')');
    return stat.empty() || (close != std::string::npos && stat.compare(close + 2, 1, "Z") == 0);
  };
  EXPECT_TRUE(WaitFor(gone, 10000));
  if (!gone()) kill(tool, SIGKILL);
  setrlimit(RLIMIT_CORE, &core);
}

// A crash noted while a game runs (a game of an earlier launch crashed as
// this one started, say): the launch that hands over to the running game
// says nothing and leaves the note; the next launch that runs the game tells.
TEST_F(CrashNoticeTest, NeverOnAHandOff) {
  pid_t running = StartProcess({game.exe}, LaunchEnv(home, {"TE_LOG=" + calls, "TE_RUN=poll"}));
  ASSERT_GT(running, 0);
  ASSERT_TRUE(WaitFor([&] { return Contains(ReadFile(calls), "vokRun"); })) << ReadFile(calls);
  LeaveACrash("crash-20261212-101010-0004242.txt");

  ProcessResult second = Launch("ok\n");
  EXPECT_TRUE(second.exited && second.exit_code == 0) << second.err;
  EXPECT_FALSE(Contains(second.err, kNotice)) << second.err;
  EXPECT_TRUE(FileExists(UserFolder() + "/crash-pending"));

  kill(running, SIGTERM);
  EXPECT_TRUE(WaitProcess(running).exited);
  ProcessResult next = Launch("\n");
  EXPECT_TRUE(Contains(next.err, kNotice)) << next.err;
  EXPECT_TRUE(Contains(next.err, "crash-20261212-101010-0004242.txt")) << next.err;
  EXPECT_FALSE(FileExists(UserFolder() + "/crash-pending"));
}

// The player asked for the folder: opened with GLib's opener where there is
// no xdg-open, and where there is neither, shown where it is.
TEST_F(CrashNoticeTest, WithoutAnOpenerThePlayerIsToldWhereTheFolderIs) {
  const std::string only = tmp / "only";
  MakeDirs(only);
  const std::string url = "file://" + home + "/Library/Application%20Support/Brambleford/Test%20Game/\n";
  const std::string folder = home + "/Library/Application Support/Brambleford/Test Game/";
  for (bool gio : {true, false}) {
    SCOPED_TRACE(gio ? "gio" : "no opener");
    unlink(opened.c_str());
    unlink((only + "/gio").c_str());
    if (gio) {
      ASSERT_TRUE(WriteFile(only + "/gio", "#!/bin/sh\necho \"$1 $2\" >> '" + opened + "'\n"));
      chmod((only + "/gio").c_str(), 0755);
    }
    LeaveACrash("crash-20261212-101010-0004242.txt");
    ProcessResult next = Launch("ok\n\n", {"PATH=" + only});
    ASSERT_TRUE(next.exited && next.exit_code == 0) << next.err;
    EXPECT_TRUE(Contains(next.err, kNotice)) << next.err;
    if (gio) {
      EXPECT_TRUE(WaitFor([&] { return ReadFile(opened) == "open " + url; }, 10000)) << ReadFile(opened);
      EXPECT_TRUE(Contains(Log(), "[crash] The player was told and asked to see the report's folder")) << Log();
    } else {
      EXPECT_TRUE(Contains(next.err, "The report crash-20261212-101010-0004242.txt is in this folder:\n" + folder))
          << next.err;
      EXPECT_TRUE(Contains(Log(), "the folder could not be opened (neither xdg-open nor gio)")) << Log();
    }
  }
}

}  // namespace
