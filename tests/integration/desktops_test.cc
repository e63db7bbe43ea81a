// The demo on GNOME Shell 43, headless, started from its desktop entry with
// gtk-launch as a player's dock or Files starts it, on X11 (Xwayland) and on
// native Wayland: the window is matched to its entry, the launch feedback
// ends, a second launch finds the game on another workspace, the crash
// notice is zenity dressed as the game, and the game quits cleanly.
//
// Everything of the session runs as nobody in the test's own folders: a
// session bus, a stand-in system bus and the shell; a test-only extension
// turns on the shell's unsafe mode so that Eval can look at its windows and
// its launch list. Label "desktops" (tests/CMakeLists.txt says the cost).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/desktop_session.h"
#include "tests/support/test_support.h"

using namespace orvan_test;

namespace {

// The pid of the first window in a kLook answer.
std::string FirstPid(const std::string& seen) {
  std::string first = seen.substr(0, std::min(seen.find(';'), seen.find(" ws=")));
  return first.substr(first.rfind('|') + 1);
}

// The name of the one entry of `dir` that starts with `prefix`, or "".
std::string FindEntry(const std::string& dir, const std::string& prefix) {
  for (const std::string& name : SplitLines(RunProcess({"/bin/ls", "-A", dir}, {}).out)) {
    if (name.compare(0, prefix.size(), prefix) == 0) return name;
  }
  return "";
}

// One line per window of the game's class: title|client type (0 Wayland,
// 1 X11)|focused|workspace|the entry the shell matched|pid; then the shown
// workspace and the launches the shell still shows as starting.
const char kLook[] =
    "global.get_window_actors().map(a => a.meta_window).filter(w => w.get_wm_class() == 'com.brambleford.OrvanDemo')"
    ".map(w => { const app = Shell.WindowTracker.get_default().get_window_app(w);"
    " return [w.title, w.get_client_type(), w.has_focus(), w.get_workspace() ? w.get_workspace().index() : -1,"
    " app ? app.get_id() : '', w.get_pid()].join('|'); }).join(';')"
    " + ' ws=' + global.workspace_manager.get_active_workspace_index()"
    " + ' starting=' + Shell.WindowTracker.get_default().get_startup_sequences().length";

class GnomeTest : public DesktopSessionTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FileExists(kExe)) << "build the project (the OrvanDemo_bundle target) first";
    shell = FindProgram("gnome-shell");
    std::string dbus = FindProgram("dbus-daemon");
    gdbus = FindProgram("gdbus");
    gtkLaunch = FindProgram("gtk-launch");
    if (shell.empty() || dbus.empty() || gdbus.empty() || gtkLaunch.empty() || FindProgram("zenity").empty()) {
      GTEST_SKIP() << "needs gnome-shell, dbus-daemon, gdbus, gtk-launch and zenity (scripts/desktops-deps.sh)";
    }
    ASSERT_NO_FATAL_FAILURE(PrepareSession());
    if (IsSkipped()) return;
    const std::string extension = home + "/.local/share/gnome-shell/extensions/orvan-test@orvan";
    ASSERT_TRUE(MakeDirs(extension) && MakeDirs(home + "/.config/glib-2.0/settings"));
    ASSERT_TRUE(WriteFile(extension + "/metadata.json",
                          "{\"uuid\": \"orvan-test@orvan\", \"name\": \"Orvan test\", \"description\": \"Eval for "
                          "the tests\", \"shell-version\": [\"43\"]}\n"));
    ASSERT_TRUE(WriteFile(extension + "/extension.js",
                          "function init() { return { enable() { global.context.unsafe_mode = true; },"
                          " disable() { global.context.unsafe_mode = false; } }; }\n"));
    ASSERT_TRUE(WriteFile(home + "/.config/glib-2.0/settings/keyfile",
                          "[org/gnome/shell]\nenabled-extensions=['orvan-test@orvan']\n"
                          "welcome-dialog-last-shown-version='999'\n"));
    // The buses and the shell end together when the script is asked to.
    ASSERT_TRUE(WriteFile(tmp / "session.sh",
                          "dbus-daemon --config-file=/usr/share/dbus-1/session.conf --address=unix:path=" + run +
                              "/system_bus --nofork --nopidfile & A=$!\n"
                              "dbus-daemon --config-file=/usr/share/dbus-1/session.conf --address=unix:path=" +
                              run + "/bus --nofork --nopidfile & B=$!\n"
                              "sleep 0.5\n"
                              "gnome-shell --headless --wayland --virtual-monitor 1024x768 --wayland-display "
                              "orvan-test-gnome & S=$!\n"
                              "trap 'kill $S; sleep 2; kill $A $B' TERM\n"
                              "wait $S\nkill $A $B\n"));
    ASSERT_NO_FATAL_FAILURE(StartSession(Env({"PATH=/usr/bin:/bin"}), tmp / "shell.log"));
    ASSERT_TRUE(WaitFor([&] { return Eval("global.context.unsafe_mode") == "true"; }, 120000))
        << ReadFile(tmp / "shell.log");
    // The shell starts in its overview, where no window has the focus.
    Eval("Main.overview.hide()");
    ASSERT_TRUE(WaitFor([&] { return Eval("Main.overview.visible") == "false"; })) << Eval("Main.overview.visible");
  }

  void TearDown() override {
    for (const std::string& pid : games) {
      if (atoi(pid.c_str()) > 0) kill(atoi(pid.c_str()), SIGKILL);
    }
    DesktopSessionTest::TearDown();
  }

  // The session's environment: X11 through mutter's Xwayland once it is up.
  std::vector<std::string> Env(std::vector<std::string> extra = {}) const {
    std::vector<std::string> env = SessionEnv();
    env.insert(env.end(), {"DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + run + "/system_bus", "GSETTINGS_BACKEND=keyfile",
                           "XDG_SESSION_TYPE=wayland", "XDG_CURRENT_DESKTOP=GNOME",
                           "WAYLAND_DISPLAY=orvan-test-gnome", "ASAN_OPTIONS=detect_leaks=0"});
    const std::string log = ReadFile(tmp / "shell.log");
    size_t at = log.find("Using public X11 display ");
    if (at != std::string::npos) {
      env.push_back("DISPLAY=" + log.substr(at + 25, log.find(',', at) - at - 25));
      std::string auth = FindEntry(run, ".mutter-Xwaylandauth.");
      if (!auth.empty()) env.push_back("XAUTHORITY=" + run + "/" + auth);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
  }

  // The shell's answer to `script`, without gdbus's wrapping; "" on failure.
  std::string Eval(const std::string& script) const {
    ProcessResult r = RunProcess(AsUser({gdbus, "call", "--session", "--dest", "org.gnome.Shell", "--object-path",
                                         "/org/gnome/Shell", "--method", "org.gnome.Shell.Eval", script}),
                                 Env(), "", 20000);
    const std::string ok = "(true, '";
    if (r.exit_code != 0 || r.out.compare(0, ok.size(), ok) != 0) return "";
    std::string value = r.out.substr(ok.size());
    value = value.substr(0, value.rfind("')"));
    if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
    return value;
  }

  // A launch from the entry, as the shell's dock or Files makes one.
  void Launch(const std::string& driver) {
    ASSERT_TRUE(WriteFile(home + "/.local/share/applications/" + kId + ".desktop",
                          "[Desktop Entry]\nType=Application\nName=Orvan Demo\nExec=env SDL_VIDEODRIVER=" + driver +
                              " " + kExe + "\nTerminal=false\nStartupNotify=true\nStartupWMClass=" + kId + "\n"));
    ProcessResult r = RunProcess(AsUser({gtkLaunch, kId}), Env(), "", 30000);
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }

  std::string Log() const { return ReadFile(home + kUserFolder + "/OrvanDemo.txt"); }

  void Screenshot(const std::string& name) {
    const std::string path = run + "/" + name;
    RunProcess(AsUser({gdbus, "call", "--session", "--dest", "org.gnome.Shell.Screenshot", "--object-path",
                       "/org/gnome/Shell/Screenshot", "--method", "org.gnome.Shell.Screenshot.Screenshot", "false",
                       "false", path}),
               Env(), "", 20000);
    RunProcess({"/bin/cp", path, artifacts + "/" + name}, {});
  }

  std::string shell, gdbus, gtkLaunch;
  std::vector<std::string> games;
};

TEST_F(GnomeTest, TheGameFromItsEntryOnX11AndWayland) {
  for (const std::string driver : {"x11", "wayland"}) {
    SCOPED_TRACE(driver);
    const std::string type = driver == "x11" ? "|1|" : "|0|";
    std::string seen;
    ASSERT_NO_FATAL_FAILURE(Launch(driver));
    // Matched to its entry and the launch no longer "starting" (mutter gives
    // up on its own only after 15 s); on X11 focused as a new window is. A
    // Wayland token from gtk-launch carries no input event (a headless
    // session has none): mutter then leaves the focus where it is.
    const std::string focused = driver == "x11" ? "true|" : "";
    ASSERT_TRUE(WaitFor([&] {
      seen = Eval(kLook);
      return Contains(seen, "Orvan Demo" + type + focused) && Contains(seen, "|0|" + kId + ".desktop|") &&
             Contains(seen, "starting=0");
    }, 40000)) << seen;
    const std::string pid = FirstPid(seen);
    games.push_back(pid);

    // A second launch while the player is on another workspace.
    Eval("global.workspace_manager.get_workspace_by_index(1).activate(global.display.get_current_time_roundtrip())");
    ASSERT_TRUE(WaitFor([&] { return Contains(Eval(kLook), "ws=1"); })) << Eval(kLook);
    ASSERT_NO_FATAL_FAILURE(Launch(driver));
    if (driver == "x11") {
      EXPECT_TRUE(WaitFor([&] {
        seen = Eval(kLook);
        return Contains(seen, "Orvan Demo|1|true|0|") && Contains(seen, "ws=0") && Contains(seen, "starting=0");
      }, 20000)) << seen;
    } else {
      // The same for the second launch's token: the request was made with it.
      EXPECT_TRUE(WaitFor([&] { return Contains(Log(), "[Raise] asked the compositor to activate"); })) << Log();
      EXPECT_TRUE(WaitFor([&] { return Contains(Eval(kLook), "starting=0"); })) << Eval(kLook);
    }
    Screenshot("gnome-" + driver + ".png");

    // A clean quit: the window goes and the process with it.
    kill(atoi(pid.c_str()), SIGTERM);
    EXPECT_TRUE(WaitFor([&] { return !Contains(Eval(kLook), "Orvan Demo|"); })) << Eval(kLook);
    EXPECT_TRUE(WaitFor([&] { return kill(atoi(pid.c_str()), 0) != 0; }));
    games.pop_back();
    Eval("global.workspace_manager.get_workspace_by_index(0).activate(global.display.get_current_time_roundtrip())");
  }
}

TEST_F(GnomeTest, TheCrashNoticeIsZenityDressedAsTheGame) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reports crashes itself in this build; the launcher writes no report";
#endif
  ProcessResult crash = RunProcess(AsUser({kExe, "-crash", "3"}), Env({"SDL_VIDEODRIVER=x11"}), "", 60000);
  ASSERT_FALSE(crash.exited) << crash.err;
  ASSERT_NO_FATAL_FAILURE(Launch("x11"));
  std::string seen;
  // The dialog: the game's title, its class, matched to the game's entry.
  ASSERT_TRUE(WaitFor([&] {
    seen = Eval(kLook);
    return Contains(seen, "Orvan Demo|0|") && Contains(seen, kId + ".desktop|");
  }, 40000)) << seen;
  const std::string dialogPid = Eval(
      "global.get_window_actors().map(a => a.meta_window).find(w => w.get_wm_class() == "
      "'com.brambleford.OrvanDemo').get_pid()");
  EXPECT_EQ(ReadFile("/proc/" + dialogPid + "/comm"), "zenity\n");
  Eval("Main.overview.hide()");
  Screenshot("gnome-crash-notice.png");
  // "Not Now": the game starts.
  Eval("global.get_window_actors().map(a => a.meta_window).find(w => w.get_wm_class() == "
       "'com.brambleford.OrvanDemo').delete(global.get_current_time())");
  ASSERT_TRUE(WaitFor([&] {
    seen = Eval(kLook);
    return Contains(seen, "Orvan Demo|1|");
  }, 40000)) << seen;
  EXPECT_TRUE(Contains(Log(), "[crash] The player was told; the folder was not opened")) << Log();
  games.push_back(FirstPid(seen));
}

}  // namespace
