// The game on a player's desktop: the one-shot launch variables stay with the
// launcher, and under a real window manager (openbox on a private Xvfb) the
// window carries the game's desktop entry id and icon, and every launch's
// startup sequence is completed, the first one's and a second one's started
// by gtk-launch from the desktop entry.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/game_test.h"
#include "tests/support/test_support.h"
#include "tests/support/xserver.h"

using namespace orvan_test;

namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class LaunchVariablesTest : public GameTest {
 protected:
  void SetUp() override { MakeGame(ORVAN_LAUNCHER, ORVAN_TEST_ENGINE); }
};

// What the engine's process holds is what every child it or the launcher
// starts inherits. Values no receiver could take are named in the log.
TEST_F(LaunchVariablesTest, TheyReachNoChildAndBadOnesAreNamed) {
  struct Case {
    std::string startupId;
    std::string logged;  // "" : no line about it
  };
  const std::vector<Case> cases = {
      {"gtk-launch-7-host-Game-0_TIME42", ""},
      {"with \"quotes\" and \\ blanks_TIME1", ""},
      {std::string(10 * 1024, 'i'), "[desktop] DESKTOP_STARTUP_ID of 10240 bytes not used"},
      {"two\nlines", "[desktop] DESKTOP_STARTUP_ID of 9 bytes not used"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.startupId.substr(0, 40));
    ProcessResult r = RunProcess(
        {game.exe},
        LaunchEnv(home, {"TE_LOG=" + calls, "TE_ENV=DESKTOP_STARTUP_ID,XDG_ACTIVATION_TOKEN,SDL_VIDEO_X11_WMCLASS",
                         "DESKTOP_STARTUP_ID=" + c.startupId, "XDG_ACTIVATION_TOKEN=token-1"}));
    ASSERT_TRUE(r.exited && r.exit_code == 0) << r.err;
    const std::string record = ReadFile(calls);
    for (const char* name : {"DESKTOP_STARTUP_ID", "XDG_ACTIVATION_TOKEN", "SDL_VIDEO_X11_WMCLASS"}) {
      EXPECT_TRUE(Contains(record, std::string("env ") + name + " unset\n")) << record;
    }
    EXPECT_EQ(Contains(Log(), "DESKTOP_STARTUP_ID"), !c.logged.empty()) << Log();
    if (!c.logged.empty()) {
      EXPECT_TRUE(Contains(Log(), c.logged)) << Log();
    }
    unlink(calls.c_str());
  }
}

// The bundle's desktop files as someone who can write the bundle (or a
// broken copy) leaves them: the game still runs, without waiting on a FIFO,
// and the log says what was not used.
TEST_F(LaunchVariablesTest, BadBundleFilesNeitherBlockNorStopTheGame) {
  struct Case {
    bool fifos;
    const char* options;
    const char* icon;
  };
  for (const Case& c : {Case{true, "", ""}, Case{false, "id=../../evil\n", "GIF89a not a PNG"}}) {
    SCOPED_TRACE(c.fifos ? "FIFOs" : "bad contents");
    const std::string options = game.resources + "/orvan-bundle.conf", icon = game.resources + "/orvan-icon.png";
    unlink(options.c_str());
    unlink(icon.c_str());
    if (c.fifos) {
      ASSERT_EQ(mkfifo(options.c_str(), 0644), 0);
      ASSERT_EQ(mkfifo(icon.c_str(), 0644), 0);
    } else {
      ASSERT_TRUE(WriteFile(options, c.options) && WriteFile(icon, c.icon));
    }
    ProcessResult r = RunProcess({game.exe}, LaunchEnv(home, {"TE_LOG=" + calls}), "", 20000);
    ASSERT_TRUE(r.exited && r.exit_code == 0) << (r.timed_out ? "timed out" : r.err);
    EXPECT_TRUE(Contains(ReadFile(calls), "vokRun")) << ReadFile(calls);
    EXPECT_TRUE(Contains(Log(), "[desktop] the window icon orvan-icon.png cannot be read")) << Log();
    EXPECT_EQ(Contains(Log(), "[desktop] orvan-bundle.conf: not understood: id=../../evil\n"), !c.fifos) << Log();
  }
}

std::string Trim(const std::string& text) {
  size_t end = text.find_last_not_of(" \n");
  return end == std::string::npos ? "" : text.substr(0, end + 1);
}

// The value of KEY in a startup message: KEY="..." with '\' escapes, or a
// plain word.
std::string MessageValue(const std::string& message, const std::string& key) {
  size_t at = message.find(" " + key + "=");
  if (at == std::string::npos) return "";
  at += key.size() + 2;
  std::string value;
  if (message[at] != '"') return message.substr(at, message.find(' ', at) - at);
  for (size_t i = at + 1; i < message.size() && message[i] != '"'; ++i) {
    if (message[i] == '\\' && i + 1 < message.size()) ++i;
    value += message[i];
  }
  return value;
}

class DesktopXTest : public ::testing::Test {
 protected:
  void SetUp() override {
    xvfb = FindProgram("Xvfb");
    openbox = FindProgram("openbox");
    xprop = FindProgram("xprop");
    xdotool = FindProgram("xdotool");
    xmessage = FindProgram("xmessage");
    gtkLaunch = FindProgram("gtk-launch");
    if (xvfb.empty() || openbox.empty() || xprop.empty() || xdotool.empty() || xmessage.empty() ||
        gtkLaunch.empty()) {
      GTEST_SKIP() << "needs Xvfb, openbox, xprop, xdotool, xmessage and gtk-launch "
                      "(Debian: xvfb openbox x11-utils xdotool libgtk-3-bin)";
    }
    home = tmp / "home";
    MakeDirs(home);
  }

  std::string Watched() const { return ReadFile(tmp / "watch.txt"); }
  // The messages x_watch saw that begin with `kind` ("new:", "remove:").
  std::vector<std::string> Messages(const std::string& kind) const {
    std::vector<std::string> out;
    for (const std::string& line : SplitLines(Watched())) {
      size_t at = line.find(" startup " + kind);
      if (at != std::string::npos) out.push_back(line.substr(at + 9));
    }
    return out;
  }

  TempDir tmp;
  std::string home, xvfb, openbox, xprop, xdotool, xmessage, gtkLaunch;
  StartedProcesses started;
};

TEST_F(DesktopXTest, TheWindowIsTheGamesAndEveryLaunchFeedbackEnds) {
  XServer x(xvfb, tmp / "xvfb.log");
  ASSERT_FALSE(x.display().empty()) << ReadFile(tmp / "xvfb.log");
  const std::string demo = std::string(ORVAN_BINARY_DIR) + "/OrvanDemo.app/Contents/MacOS/OrvanDemo";
  const std::string data = tmp / "data";
  const std::vector<std::string> env = LaunchEnv(
      home, {"DISPLAY=" + x.display(), "SDL_VIDEODRIVER=x11", "XDG_DATA_HOME=" + data,
             "ASAN_OPTIONS=detect_leaks=0"});
  started.Add(StartProcess({openbox}, env, tmp / "openbox.out", tmp / "openbox.err"));
  ASSERT_TRUE(WaitFor([&] {
    return Contains(RunProcess({xprop, "-root", "_NET_SUPPORTING_WM_CHECK"}, env, "", 10000).out, "window id");
  })) << "openbox did not start: " << ReadFile(tmp / "openbox.err");
  started.Add(StartProcess({ORVAN_X_WATCH, "120"}, env, tmp / "watch.txt"));
  ASSERT_TRUE(WaitFor([&] { return Contains(Watched(), " ready\n"); }));

  // The first launch, with an id that needs quoting in the message.
  const std::string firstId = "first \"launch\" \\ " + std::to_string(getpid()) + "_TIME0";
  std::vector<std::string> first = env;
  first.push_back("DESKTOP_STARTUP_ID=" + firstId);
  pid_t game = started.Add(StartProcess({demo}, first, tmp / "game.out", tmp / "game.err"));
  ASSERT_TRUE(WaitFor([&] { return Messages("remove:").size() == 1; }, 20000)) << Watched() << ReadFile(tmp / "game.err");
  EXPECT_EQ(MessageValue(Messages("remove:")[0], "ID"), firstId) << Messages("remove:")[0];

  std::string window;
  ASSERT_TRUE(WaitFor([&] {
    window = Trim(RunProcess({xdotool, "search", "--onlyvisible", "--name", "^Orvan Demo$"}, env, "", 10000).out);
    return !window.empty() && window.find('\n') == std::string::npos;
  })) << window;
  const std::string props =
      RunProcess({xprop, "-id", window, "WM_CLASS", "_NET_STARTUP_ID", "_NET_WM_ICON"}, env, "", 10000).out;
  EXPECT_TRUE(Contains(props, "WM_CLASS(STRING) = \"com.brambleford.OrvanDemo\", \"com.brambleford.OrvanDemo\"\n"))
      << props.substr(0, 300);
  EXPECT_TRUE(Contains(props, "_NET_STARTUP_ID(UTF8_STRING) = \"first \\\"launch\\\" \\\\ ")) << props.substr(0, 300);
  EXPECT_TRUE(Contains(props, "_NET_WM_ICON(CARDINAL) = \tIcon (128 x 128):")) << props.substr(0, 300);

  // Another window takes the focus: the game pauses rather than play on unseen.
  auto active = [&] { return Trim(RunProcess({xdotool, "getactivewindow", "getwindowname"}, env, "", 10000).out); };
  EXPECT_TRUE(WaitFor([&] { return active() == "Orvan Demo"; })) << active();
  started.Add(StartProcess({xmessage, "-geometry", "700x500+0+0", "on top"}, env));
  ASSERT_TRUE(WaitFor([&] { return active() == "xmessage"; })) << active();
  EXPECT_TRUE(WaitFor([&] { return Contains(ReadFile(tmp / "game.out"), "Orvan Demo: paused\n"); }))
      << ReadFile(tmp / "game.out");

  // A second launch from the desktop entry, as a menu or dock starts it.
  MakeDirs(data + "/applications");
  ASSERT_TRUE(WriteFile(data + "/applications/com.brambleford.OrvanDemo.desktop",
                        "[Desktop Entry]\nType=Application\nName=Orvan Demo\nExec=" + demo +
                            "\nTerminal=false\nStartupNotify=true\nStartupWMClass=com.brambleford.OrvanDemo\n"));
  ProcessResult second = RunProcess({gtkLaunch, "com.brambleford.OrvanDemo"}, env, "", 30000);
  ASSERT_TRUE(second.exited && second.exit_code == 0) << second.err;
  ASSERT_TRUE(WaitFor([&] { return Messages("new:").size() == 1 && Messages("remove:").size() == 2; }, 10000))
      << Watched();
  const std::string secondId = MessageValue(Messages("new:")[0], "ID");
  EXPECT_FALSE(secondId.empty()) << Messages("new:")[0];
  EXPECT_EQ(MessageValue(Messages("remove:")[1], "ID"), secondId) << Watched();
  EXPECT_TRUE(WaitFor([&] { return active() == "Orvan Demo"; }, 5000)) << active();
  EXPECT_TRUE(WaitFor([&] { return Contains(ReadFile(tmp / "game.out"), "Orvan Demo: playing\n"); }))
      << ReadFile(tmp / "game.out");

  kill(game, SIGTERM);
  EXPECT_TRUE(started.Finish(game).exited);
}

// A second launch while the player is on another workspace, as launchers
// that cannot give a time stamp start it ("_TIME0", no "_TIME" at all) and
// one that names a time the server has not reached: the window manager takes
// the player to the game (openbox lets only a request of the player's cross
// workspaces), and every launch's feedback ends.
TEST_F(DesktopXTest, ASecondLaunchTakesThePlayerToTheGameOnAnotherWorkspace) {
  XServer x(xvfb, tmp / "xvfb.log");
  ASSERT_FALSE(x.display().empty()) << ReadFile(tmp / "xvfb.log");
  const std::string demo = std::string(ORVAN_BINARY_DIR) + "/OrvanDemo.app/Contents/MacOS/OrvanDemo";
  const std::vector<std::string> env =
      LaunchEnv(home, {"DISPLAY=" + x.display(), "SDL_VIDEODRIVER=x11", "ASAN_OPTIONS=detect_leaks=0"});
  started.Add(StartProcess({openbox}, env, tmp / "openbox.out", tmp / "openbox.err"));
  ASSERT_TRUE(WaitFor([&] {
    return Contains(RunProcess({xprop, "-root", "_NET_SUPPORTING_WM_CHECK"}, env, "", 10000).out, "window id");
  })) << "openbox did not start: " << ReadFile(tmp / "openbox.err");
  started.Add(StartProcess({ORVAN_X_WATCH, "120"}, env, tmp / "watch.txt"));
  ASSERT_TRUE(WaitFor([&] { return Contains(Watched(), " ready\n"); }));

  pid_t game = started.Add(StartProcess({demo}, env, tmp / "game.out", tmp / "game.err"));
  std::string window;
  ASSERT_TRUE(WaitFor([&] {
    window = Trim(RunProcess({xdotool, "search", "--onlyvisible", "--name", "^Orvan Demo$"}, env, "", 10000).out);
    return !window.empty() && window.find('\n') == std::string::npos;
  }, 20000)) << window << ReadFile(tmp / "game.err");
  // KDE's name for the entry, beside the class every desktop reads.
  EXPECT_TRUE(WaitFor([&] {
    return Contains(RunProcess({xprop, "-id", window, "_KDE_NET_WM_DESKTOP_FILE"}, env, "", 10000).out,
                    "_KDE_NET_WM_DESKTOP_FILE(UTF8_STRING) = \"com.brambleford.OrvanDemo\"");
  }));

  auto desktop = [&] { return Trim(RunProcess({xdotool, "get_desktop"}, env, "", 10000).out); };
  auto active = [&] { return Trim(RunProcess({xdotool, "getactivewindow"}, env, "", 10000).out); };
  ASSERT_TRUE(WaitFor([&] { return active() == window; })) << active();
  const std::vector<std::string> ids = {"second-" + std::to_string(getpid()) + "_TIME0",
                                        "no-time-" + std::to_string(getpid()),
                                        "future-" + std::to_string(getpid()) + "_TIME4294967295"};
  size_t removes = Messages("remove:").size();
  for (const std::string& id : ids) {
    SCOPED_TRACE(id);
    ASSERT_EQ(RunProcess({xdotool, "set_desktop", "1"}, env, "", 10000).exit_code, 0);
    ASSERT_TRUE(WaitFor([&] { return desktop() == "1" && active() != window; })) << desktop() << " " << active();
    std::vector<std::string> second = env;
    second.push_back("DESKTOP_STARTUP_ID=" + id);
    ProcessResult r = RunProcess({demo}, second, "", 30000);
    ASSERT_TRUE(r.exited && r.exit_code == 0) << r.err;
    EXPECT_TRUE(WaitFor([&] { return desktop() == "0" && active() == window; }, 5000))
        << desktop() << " " << active();
    ASSERT_TRUE(WaitFor([&] { return Messages("remove:").size() == removes + 1; }, 5000)) << Watched();
    EXPECT_EQ(MessageValue(Messages("remove:")[removes], "ID"), id);
    removes++;
  }

  kill(game, SIGTERM);
  EXPECT_TRUE(started.Finish(game).exited);
}

}  // namespace
