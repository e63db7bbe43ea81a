// The demo on KDE's KWin 5.27, headless (kwin_wayland --virtual --xwayland),
// on X11 (Xwayland) and on native Wayland, launched as KDE's launcher does it:
// with an activation token KWin issued for the game's entry. The window is
// matched to its entry, the launch feedback ends, a second launch brings the
// game back from another virtual desktop with the ids KWin and GLib hand
// over, the crash notice is kdialog named as the game, and the game quits
// cleanly.
//
// Everything of the session runs as nobody in the test's own folders: a
// session bus and KWin, run from a copy of its binary, as Debian's carries a
// file capability (cap_sys_resource) that a container's bounding set may
// lack, and exec refuses such a file. KWin is looked at through scripts
// loaded over D-Bus, and its launch feedback through a test-only scripted
// effect: both print to KWin's log. Label "desktops" (tests/CMakeLists.txt
// says the cost).
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/desktop_session.h"
#include "tests/support/test_support.h"

using namespace orvan_test;

namespace {

// One line per window of the game's class: title|x11 or wayland|active|
// virtual desktop|desktop file name KWin knows|pid|X11 window id; then the
// shown virtual desktop.
const char kLook[] =
    "workspace.clientList().filter(function(c) { return c.resourceClass.toLowerCase() == "
    "'com.brambleford.orvandemo'; }).map(function(c) { return [c.caption, c.windowId ? 'x11' : 'wayland', "
    "c.active, c.desktop, c.desktopFileName, c.pid, c.windowId].join('|'); }).join(';')"
    " + ' desk=' + workspace.currentDesktop";

// Prints KWin's launch feedback as it starts and ends (the effects'
// startupAdded and startupRemoved, X11 and Wayland alike), with the time.
const char kWatchEffect[] =
    "effects.startupAdded.connect(function(id) { print('orvan-startup added ' + Date.now() + ' ' + id); });\n"
    "effects.startupRemoved.connect(function(id) { print('orvan-startup removed ' + Date.now() + ' ' + id); });\n";

class KWinTest : public DesktopSessionTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FileExists(kExe)) << "build the project (the OrvanDemo_bundle target) first";
    const std::string kwin = FindProgram("kwin_wayland"), dbus = FindProgram("dbus-daemon");
    gdbus = FindProgram("gdbus");
    xprop = FindProgram("xprop");
    if (kwin.empty() || dbus.empty() || gdbus.empty() || xprop.empty() || FindProgram("Xwayland").empty() ||
        FindProgram("kdialog").empty()) {
      GTEST_SKIP() << "needs kwin_wayland, Xwayland, dbus-daemon, gdbus, xprop and kdialog (scripts/desktops-deps.sh)";
    }
    ASSERT_NO_FATAL_FAILURE(PrepareSession());
    if (IsSkipped()) return;
    const std::string effect = home + "/.local/share/kwin/effects/orvanwatch";
    ASSERT_TRUE(MakeDirs(effect + "/contents/code"));
    // A copy carries no file capability.
    ASSERT_TRUE(CopyFile(kwin, tmp / "kwin_wayland"));
    ASSERT_TRUE(WriteFile(effect + "/metadata.json",
                          "{\"KPackageStructure\": \"KWin/Effect\", \"KPlugin\": {\"Id\": \"orvanwatch\", \"Name\": "
                          "\"orvanwatch\", \"EnabledByDefault\": true}, \"X-Plasma-API\": \"javascript\", "
                          "\"X-Plasma-MainScript\": \"code/main.js\"}\n"));
    ASSERT_TRUE(WriteFile(effect + "/contents/code/main.js", kWatchEffect));
    ASSERT_TRUE(WriteFile(home + "/.config/kwinrc",
                          "[Plugins]\norvanwatchEnabled=true\n\n[Desktops]\nNumber=2\nRows=1\n"));
    // KWin shows feedback only for a token asked for an app id that names
    // an entry with StartupNotify.
    ASSERT_TRUE(WriteFile(home + "/.local/share/applications/" + kId + ".desktop",
                          "[Desktop Entry]\nType=Application\nName=Orvan Demo\nExec=" + kExe +
                              "\nTerminal=false\nStartupNotify=true\n"));
    // The bus and KWin end together when the script is asked to. KWin starts
    // its Xwayland before the programs it is given, which then tell its
    // DISPLAY.
    ASSERT_TRUE(WriteFile(tmp / "session.sh",
                          "dbus-daemon --config-file=/usr/share/dbus-1/session.conf --address=unix:path=" + run +
                              "/bus --nofork --nopidfile & B=$!\n"
                              "sleep 0.5\n" +
                              tmp.path() +
                              "/kwin_wayland --virtual --xwayland --width 1024 --height 768 --socket orvan-test-kwin "
                              "\"sh -c 'echo \\$DISPLAY >" +
                              run + "/display'\" & K=$!\n"
                              "trap 'kill $K; sleep 2; kill $B' TERM\n"
                              "wait $K\nkill $B\n"));
    // Scripted effects are turned off on a software renderer unless forced;
    // the screenshots are asked for by a program without KDE's permission.
    ASSERT_NO_FATAL_FAILURE(StartSession(
        Env({"PATH=/usr/bin:/bin", "KWIN_EFFECTS_FORCE_ANIMATIONS=1", "KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1"}),
        tmp / "kwin.log"));
    ASSERT_TRUE(WaitFor([&] { return ReadFile(run + "/display").size() > 1 && Eval("workspace.desktops") == "2"; },
                        120000))
        << ReadFile(tmp / "kwin.log");
    display = ReadFile(run + "/display");
    display.pop_back();
  }

  void TearDown() override {
    for (pid_t pid : games) kill(pid, SIGKILL);
    DesktopSessionTest::TearDown();
  }

  // The session's environment: X11 through KWin's Xwayland once it is up.
  std::vector<std::string> Env(std::vector<std::string> extra = {}) const {
    std::vector<std::string> env = {"PATH=/usr/bin:/bin"};
    for (const std::string& item : SessionEnv()) env.push_back(item);
    env.insert(env.end(), {"XDG_SESSION_TYPE=wayland", "XDG_CURRENT_DESKTOP=KDE", "WAYLAND_DISPLAY=orvan-test-kwin",
                           "ASAN_OPTIONS=detect_leaks=0"});
    if (!display.empty()) env.push_back("DISPLAY=" + display);
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
  }

  ProcessResult Call(const std::string& path, const std::string& method, const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {gdbus, "call", "--session", "--dest", "org.kde.KWin", "--object-path", path,
                                     "--method", method};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProcess(AsUser(argv), Env(), "", 20000);
  }

  // The value of the JavaScript expression `script` in KWin's scripting, as
  // text; "" on failure. The script prints it to KWin's log under a mark.
  std::string Eval(const std::string& script) {
    const std::string mark = "orvan-eval-" + std::to_string(++evals);
    const std::string file = tmp / (mark + ".js");
    if (!WriteFile(file, "print('" + mark + " ' + (" + script + "));\n")) return "";
    chmod(file.c_str(), 0644);
    ProcessResult loaded = Call("/Scripting", "org.kde.kwin.Scripting.loadScript", {file, mark});
    const int id = loaded.exit_code == 0 && loaded.out.size() > 1 ? atoi(loaded.out.c_str() + 1) : -1;
    std::string value;
    // KWin 5 puts each loaded script at /<its number>.
    if (id >= 0 && Call("/" + std::to_string(id), "org.kde.kwin.Script.run", {}).exit_code == 0) {
      const std::string line = "js: " + mark + " ";
      WaitFor([&] {
        const std::string log = ReadFile(tmp / "kwin.log");
        size_t at = log.find(line);
        if (at == std::string::npos) return false;
        at += line.size();
        value = log.substr(at, log.find('\n', at) - at);
        return true;
      }, 10000);
    }
    Call("/Scripting", "org.kde.kwin.Scripting.unloadScript", {mark});
    unlink(file.c_str());
    return value;
  }

  // A token for the game's entry, as KDE's launcher asks KWin for one.
  std::string Token() const {
    ProcessResult r = RunProcess(AsUser({ORVAN_ACTIVATION_TOKEN_CLIENT, kId}), Env(), "", 20000);
    return r.exit_code == 0 && !r.out.empty() ? r.out.substr(0, r.out.find('\n')) : "";
  }

  // 1 once KWin has ended the launch feedback for `id`.
  bool FeedbackEnded(const std::string& id) const {
    for (const std::string& line : SplitLines(ReadFile(tmp / "kwin.log"))) {
      if (Contains(line, "orvan-startup removed ") && line.size() > id.size() &&
          line.compare(line.size() - id.size() - 1, std::string::npos, " " + id) == 0) {
        return true;
      }
    }
    return false;
  }

  pid_t StartGame(const std::vector<std::string>& env) {
    pid_t pid = processes.Add(StartProcess(AsUser({kExe}), Env(env), tmp / "game.out", tmp / "game.out"));
    if (pid > 0) games.push_back(pid);
    return pid;
  }

  std::string Log() const { return ReadFile(home + kUserFolder + "/OrvanDemo.txt"); }

  // The whole screen, windows and decorations, as KWin composes it.
  void Screenshot(const std::string& name) {
    ProcessResult r = Call("/Screenshot", "org.kde.kwin.Screenshot.screenshotFullscreen", {"false"});
    const size_t from = r.out.find("('"), to = r.out.find("',");
    if (r.exit_code != 0 || from == std::string::npos || to == std::string::npos) {
      ADD_FAILURE() << "no screenshot: " << r.out << r.err;
      return;
    }
    const std::string path = r.out.substr(from + 2, to - from - 2);
    RunProcess({"/bin/cp", path, artifacts + "/" + name}, {});
    unlink(path.c_str());
  }

  std::string gdbus, xprop, display;
  std::vector<pid_t> games;
  int evals = 0;
};

// The second launches, as each display system's launchers hand them over:
// "token" is a fresh token KWin issued for the entry. On X11: KDE's own
// launcher (the token), a program KWin would not give one (its stand-in id),
// and GLib's launchers on X11 (an id without a time stamp).
struct SecondLaunch {
  const char* driver;
  const char* variable;
  const char* id;
};
const SecondLaunch kSecondLaunches[] = {
    {"x11", "XDG_ACTIVATION_TOKEN", "token"},
    {"x11", "DESKTOP_STARTUP_ID", "not-granted-666"},
    {"x11", "DESKTOP_STARTUP_ID", "gtk-launch-4242-host-com.brambleford.OrvanDemo-0_TIME0"},
    {"wayland", "XDG_ACTIVATION_TOKEN", "token"},
    {"wayland", "DESKTOP_STARTUP_ID", "token"},
};

TEST_F(KWinTest, TheGameFromItsEntryOnX11AndWayland) {
  for (const std::string driver : {"x11", "wayland"}) {
    SCOPED_TRACE(driver);
    const std::string token = Token();
    ASSERT_EQ(token.compare(0, 5, "kwin-"), 0) << token;
    const pid_t pid = StartGame({"SDL_VIDEODRIVER=" + driver, "XDG_ACTIVATION_TOKEN=" + token});
    ASSERT_GT(pid, 0);
    // Shown, active, matched to its entry, and the feedback ended (KWin
    // ends it when a window of the token's entry becomes active).
    const std::string mine = "Orvan Demo|" + driver + "|true|1|" + kId + "|" + std::to_string(pid) + "|";
    std::string seen;
    ASSERT_TRUE(WaitFor([&] {
      seen = Eval(kLook);
      return Contains(seen, mine);
    }, 40000)) << seen << ReadFile(tmp / "game.out");
    EXPECT_TRUE(WaitFor([&] { return FeedbackEnded(token); })) << ReadFile(tmp / "kwin.log");
    if (driver == "x11") {
      // What KWin read it from: the entry id beside WM_CLASS.
      const size_t at = seen.find(mine) + mine.size();
      const std::string window = seen.substr(at, seen.find(' ', at) - at);
      ProcessResult props =
          RunProcess(AsUser({xprop, "-id", window, "_KDE_NET_WM_DESKTOP_FILE", "WM_CLASS"}), Env(), "", 20000);
      EXPECT_TRUE(Contains(props.out, "_KDE_NET_WM_DESKTOP_FILE(UTF8_STRING) = \"" + kId + "\"")) << props.out;
      EXPECT_TRUE(Contains(props.out, "WM_CLASS(STRING) = \"" + kId + "\"")) << props.out;
    }

    int n = 0;
    for (const SecondLaunch& second : kSecondLaunches) {
      if (driver != second.driver) continue;
      // The player looks at the other, empty, virtual desktop. KWin gives
      // a token only while no other program's window is active.
      Eval("workspace.currentDesktop = 2");
      ASSERT_TRUE(WaitFor([&] {
        seen = Eval(kLook);
        return Contains(seen, "desk=2") && Contains(seen, "|false|1|");
      })) << seen;
      const std::string id = std::string(second.id) == "token" ? Token() : second.id;
      SCOPED_TRACE(std::string(second.variable) + "=" + id);
      ProcessResult r = RunProcess(
          AsUser({kExe}), Env({"SDL_VIDEODRIVER=" + driver, std::string(second.variable) + "=" + id}), "", 30000);
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_TRUE(WaitFor([&] {
        seen = Eval(kLook);
        return Contains(seen, mine) && Contains(seen, "desk=1");
      })) << seen << Log();
      if (std::string(second.id) == "token") {
        EXPECT_TRUE(WaitFor([&] { return FeedbackEnded(id); })) << id;
      }
      Screenshot("kwin-" + driver + "-" + std::to_string(++n) + ".png");
    }
    if (driver == "wayland") {
      EXPECT_TRUE(Contains(Log(), "[Raise] asked the compositor to activate")) << Log();
    }

    // A clean quit: on X11 by the window's close button, on Wayland by
    // SIGTERM; the window goes and the process ends well.
    if (driver == "x11") {
      Eval("workspace.clientList().forEach(function(c) { if (c.pid == " + std::to_string(pid) +
           ") c.closeWindow(); })");
    } else {
      kill(pid, SIGTERM);
    }
    EXPECT_TRUE(WaitFor([&] { return !Contains(Eval(kLook), "Orvan Demo|"); })) << Eval(kLook);
    ProcessResult quit = processes.Finish(pid, 20000);
    EXPECT_TRUE(quit.exited && quit.exit_code == 0) << quit.exit_code << " " << quit.signal;
    games.pop_back();
    Eval("workspace.currentDesktop = 1");
  }
}

TEST_F(KWinTest, TheCrashNoticeIsKdialogNamedAsTheGame) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reports crashes itself in this build; the launcher writes no report";
#endif
  ProcessResult crash = RunProcess(AsUser({kExe, "-crash", "3"}), Env({"SDL_VIDEODRIVER=x11"}), "", 60000);
  ASSERT_FALSE(crash.exited) << crash.err;
  const pid_t pid = StartGame({"SDL_VIDEODRIVER=x11", "XDG_ACTIVATION_TOKEN=" + Token()});
  ASSERT_GT(pid, 0);
  // Every window: title|instance name|pid. The dialog is the one of the
  // game's instance name that is not the game's own process.
  const std::string all =
      "workspace.clientList().map(function(c) { return [c.caption, c.resourceName, c.pid].join('|'); }).join(';')";
  std::string seen, dialog, dialogPid;
  ASSERT_TRUE(WaitFor([&] {
    seen = Eval(all);
    for (size_t at = 0; at < seen.size();) {
      size_t end = std::min(seen.find(';', at), seen.size());
      const std::string item = seen.substr(at, end - at);
      const std::string pidText = item.substr(item.rfind('|') + 1);
      if (Contains(item, "|com.brambleford.orvandemo|") && pidText != std::to_string(pid)) {
        dialog = item;
        dialogPid = pidText;
        return true;
      }
      at = end + 1;
    }
    return false;
  }, 40000)) << seen;
  EXPECT_EQ(ReadFile("/proc/" + dialogPid + "/comm"), "kdialog\n");
  // Its title starts with the game's name (Qt adds its own " — KDialog").
  EXPECT_EQ(dialog.compare(0, 10, "Orvan Demo"), 0) << dialog;
  Screenshot("kwin-crash-notice.png");
  // Closed as a player closes it: the game starts.
  Eval("workspace.clientList().forEach(function(c) { if (c.pid == " + dialogPid + ") c.closeWindow(); })");
  EXPECT_TRUE(WaitFor([&] { return Contains(Eval(kLook), "Orvan Demo|x11|"); }, 40000)) << Eval(all);
  EXPECT_TRUE(Contains(Log(), "[crash] The player was told; the folder was not opened")) << Log();
}

}  // namespace
