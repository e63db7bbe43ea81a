// The demo on a Wayland desktop: sway, headless, as an unprivileged user
// (sway refuses root; as root the tests run everything as `nobody`), with
// the game on SDL2's Wayland driver. A clean end, the window's app_id (the
// desktop entry's id), a second launch that hands over and brings the game's
// window to the front with the activation token a desktop would give it, and
// the tokens that cannot do that. A screenshot of sway's output is kept as
// build/test-artifacts/wayland.png.
//
// Label "sway" (see tests/CMakeLists.txt); skipped, saying why, where sway or
// its tools are missing.
#include <gtest/gtest.h>

#include <dirent.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/test_support.h"

using namespace orvan_test;

namespace {

const std::string kApp = std::string(ORVAN_BINARY_DIR) + "/OrvanDemo.app";
const std::string kExe = kApp + "/Contents/MacOS/OrvanDemo";
const std::string kUserFolder = "/Library/Application Support/Brambleford/Orvan Demo";

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The first entry of `dir` whose name starts with `prefix` and ends with
// `suffix`, or "".
std::string FindEntry(const std::string& dir, const std::string& prefix, const std::string& suffix) {
  std::string found;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return found;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name.size() >= prefix.size() + suffix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      found = name;
      break;
    }
  }
  closedir(d);
  return found;
}

// What sway's tree says of the window whose entry holds `key` (its JSON
// without blanks: a window's own "focused" comes before its "pid" and
// "app_id").
struct WindowState {
  bool present = false;
  bool focused = false;
  std::string app_id;
};

WindowState FindWindow(const std::string& tree, const std::string& key) {
  WindowState state;
  std::string compact;
  for (char c : tree) {
    if (c != ' ' && c != '\n') compact += c;
  }
  size_t at = compact.find(key);
  if (at == std::string::npos) return state;
  state.present = true;
  size_t focused = compact.rfind("\"focused\":", at);
  state.focused = focused != std::string::npos && compact.compare(focused + 10, 4, "true") == 0;
  const std::string app = "\"app_id\":\"";
  size_t id = compact.find(app, at);
  if (id != std::string::npos) state.app_id = compact.substr(id + app.size(), compact.find('"', id + app.size()) - id - app.size());
  return state;
}

class SwayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FileExists(kExe)) << "build the project (the OrvanDemo_bundle target) first";
    sway = FindProgram("sway");
    swaymsg = FindProgram("swaymsg");
    grim = FindProgram("grim");
    if (sway.empty() || swaymsg.empty()) GTEST_SKIP() << "needs sway and swaymsg (Debian: sway)";
    token_client = ORVAN_ACTIVATION_TOKEN_CLIENT;
    // sway will not run as root: everything of the session runs as nobody,
    // in folders of nobody's.
    if (geteuid() == 0) {
      std::string setpriv = FindProgram("setpriv");
      passwd* nobody = getpwnam("nobody");
      if (setpriv.empty() || nobody == nullptr) GTEST_SKIP() << "as root, needs setpriv and the user nobody";
      as_user = {setpriv, "--reuid=" + std::to_string(nobody->pw_uid), "--regid=" + std::to_string(nobody->pw_gid),
                 "--clear-groups"};
      uid = nobody->pw_uid;
      gid = nobody->pw_gid;
    }
    chmod(tmp.path().c_str(), 0711);
    runtime = tmp / "run";
    home = tmp / "home";
    ASSERT_TRUE(MakeDirs(runtime) && MakeDirs(home + "/.config"));
    chmod(runtime.c_str(), 0700);
    ASSERT_TRUE(WriteFile(tmp / "sway.conf",
                          "xwayland disable\n"
                          "focus_on_window_activation focus\n"
                          "output HEADLESS-1 resolution 800x600\n"));
    GiveAway(runtime);
    GiveAway(home);
    ProcessResult readable = RunProcess(AsUser({"/bin/test", "-x", kExe}), SessionEnv());
    if (readable.exit_code != 0) GTEST_SKIP() << "the build folder cannot be read by the session's user";

    sway_pid = processes.Add(StartProcess(
        AsUser({sway, "-c", tmp / "sway.conf"}),
        {"PATH=/usr/bin:/bin", "HOME=" + home, "XDG_RUNTIME_DIR=" + runtime, "WLR_BACKENDS=headless",
         "WLR_RENDERER=pixman", "WLR_LIBINPUT_NO_DEVICES=1"},
        tmp / "sway.log", tmp / "sway.log"));
    ASSERT_GT(sway_pid, 0);
    bool up = WaitFor(
        [&] {
          // The socket's name is its lock file's, less ".lock".
          display = FindEntry(runtime, "wayland-", ".lock");
          if (!display.empty()) display.resize(display.size() - 5);
          ipc = FindEntry(runtime, "sway-ipc.", ".sock");
          return !display.empty() && !ipc.empty() && Swaymsg({"-t", "get_version"}).exit_code == 0;
        },
        20000);
    ASSERT_TRUE(up) << "sway did not start (" << display << ", " << ipc << "): " << Swaymsg({"-t", "get_version"}).err
                    << "\n" << ReadFile(tmp / "sway.log");
    artifacts = std::string(ORVAN_BINARY_DIR) + "/test-artifacts";
    MakeDirs(artifacts);
  }

  void GiveAway(const std::string& path) {
    if (uid >= 0) RunProcess({"/bin/chown", "-R", std::to_string(uid) + ":" + std::to_string(gid), path}, {});
  }

  std::vector<std::string> AsUser(std::vector<std::string> argv) const {
    std::vector<std::string> all = as_user;
    all.insert(all.end(), argv.begin(), argv.end());
    return all;
  }

  std::vector<std::string> SessionEnv(const std::vector<std::string>& extra = {}) const {
    // SDL2 unloads its libraries before the sanitizer's leak check (see
    // demo_test.cc): the launcher's leaks are checked elsewhere.
    std::vector<std::string> env = {"WAYLAND_DISPLAY=" + display, "XDG_RUNTIME_DIR=" + runtime,
                                    "SDL_VIDEODRIVER=wayland", "ASAN_OPTIONS=detect_leaks=0"};
    if (!ipc.empty()) env.push_back("SWAYSOCK=" + runtime + "/" + ipc);
    env.insert(env.end(), extra.begin(), extra.end());
    return LaunchEnv(home, env);
  }

  ProcessResult Swaymsg(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {swaymsg, "-s", runtime + "/" + ipc};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProcess(AsUser(argv), SessionEnv(), "", 10000);
  }

  // The game's window: by its process, or by its app_id where the compositor
  // sees another process (a game connected through wayland_filter).
  WindowState Window(pid_t pid) const {
    std::string key = by_app_id ? "\"app_id\":\"com.brambleford.OrvanDemo\"" : "\"pid\":" + std::to_string(pid) + ",";
    return FindWindow(Swaymsg({"-r", "-t", "get_tree"}).out, key);
  }

  // A token the compositor gives, as a desktop asks for one to start a program.
  std::string NewToken() const {
    ProcessResult r = RunProcess(AsUser({token_client}), SessionEnv(), "", 10000);
    std::string token = r.out;
    while (!token.empty() && token.back() == '\n') token.pop_back();
    return r.exit_code == 0 ? token : "";
  }

  // Starts the demo as the session's user; "on screen" once its window shows.
  pid_t StartGame(const std::vector<std::string>& args, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv = {kExe};
    argv.insert(argv.end(), args.begin(), args.end());
    WriteFile(tmp / "game.out", "");
    pid_t pid = processes.Add(StartProcess(AsUser(argv), SessionEnv(extra), tmp / "game.out", tmp / "game.err"));
    return pid;
  }
  bool OnScreen(pid_t pid) {
    return WaitFor([&] { return Contains(ReadFile(tmp / "game.out"), "on screen") && Window(pid).present; }, 20000);
  }

  std::string Log() const { return ReadFile(home + kUserFolder + "/OrvanDemo.txt"); }
  bool HasCrashReport() const { return !FindEntry(home + kUserFolder, "crash-", ".txt").empty(); }

  // A second launch, as the desktop starts it: with `token` when not empty.
  ProcessResult SecondLaunch(const std::string& token, std::vector<std::string> extra = {}) {
    if (!token.empty()) extra.push_back("XDG_ACTIVATION_TOKEN=" + token);
    return RunProcess(AsUser({kExe}), SessionEnv(extra), "", 30000);
  }

  // Takes the focus away from the game: another workspace.
  void LookElsewhere(pid_t game) {
    ASSERT_EQ(Swaymsg({"workspace", "2"}).exit_code, 0);
    ASSERT_TRUE(WaitFor([&] { return !Window(game).focused; }, 5000));
  }

  TempDir tmp;
  StartedProcesses processes;
  std::string sway, swaymsg, grim, token_client;
  std::vector<std::string> as_user;
  int uid = -1, gid = -1;
  std::string runtime, home, display, ipc, artifacts;
  pid_t sway_pid = -1;
  bool by_app_id = false;
};

TEST_F(SwayTest, QuitAfterTheFramesOrOnSigtermEndsCleanly) {
  struct Case {
    const char* how;
    bool sigterm;
  } cases[] = {{"after its frames", false}, {"on SIGTERM", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    pid_t game = StartGame(c.sigterm ? std::vector<std::string>{} : std::vector<std::string>{"-frames", "60"});
    ASSERT_GT(game, 0);
    ASSERT_TRUE(OnScreen(game)) << ReadFile(tmp / "game.err");
    if (c.sigterm) kill(game, SIGTERM);
    ProcessResult r = processes.Finish(game, 30000);
    EXPECT_TRUE(r.exited && r.exit_code == 0) << "signal " << r.signal << "\n" << Log();
    EXPECT_FALSE(HasCrashReport()) << Log();
    std::string log = Log();
    EXPECT_TRUE(Contains(log, "[main] Closing\n[main] SDL_Quit\n[main] Unloading Orvan\n")) << log;
    EXPECT_TRUE(Contains(log, "[main] Exiting\n")) << log;
  }
}

TEST_F(SwayTest, SecondLaunchWithATokenBringsTheGameToTheFront) {
  pid_t game = StartGame({"-frames", "100000"});
  ASSERT_GT(game, 0);
  ASSERT_TRUE(OnScreen(game)) << ReadFile(tmp / "game.err");
  // The desktop entry's id: a dock ties the window to the game's entry.
  EXPECT_EQ(Window(game).app_id, "com.brambleford.OrvanDemo");
  if (!grim.empty()) {
    std::string shot = tmp / "run/wayland.png";
    ProcessResult g = RunProcess(AsUser({grim, shot}), SessionEnv(), "", 20000);
    EXPECT_EQ(g.exit_code, 0) << g.err;
    CopyFile(shot, artifacts + "/wayland.png");
  }
  LookElsewhere(game);
  std::string token = NewToken();
  ASSERT_FALSE(token.empty()) << "the compositor gave no token";
  ProcessResult second = SecondLaunch(token);
  EXPECT_TRUE(second.exited && second.exit_code == 0) << second.err;
  EXPECT_TRUE(WaitFor([&] { return Window(game).focused; }, 5000)) << Log();
  std::string log = Log();
  EXPECT_TRUE(Contains(log, "[SendIPC] CommandLine|" + kExe + "|\n")) << log;
  EXPECT_TRUE(Contains(log, "[Raise] asked the compositor to activate the game's window\n")) << log;
  kill(game, SIGTERM);
  ProcessResult r = processes.Finish(game, 30000);
  EXPECT_TRUE(r.exited && r.exit_code == 0);
}

// Tokens that cannot raise the window: the game keeps running, the focus
// stays where the player put it, and the log says why where the launcher
// can know (a compositor refuses an unknown token without a word).
TEST_F(SwayTest, SecondLaunchWithoutAUsableTokenLeavesTheFocusAlone) {
  pid_t game = StartGame({"-frames", "100000"});
  ASSERT_GT(game, 0);
  ASSERT_TRUE(OnScreen(game)) << ReadFile(tmp / "game.err");
  LookElsewhere(game);
  // Each hand-off adds one "[Raise]" line; the token's text is never logged.
  struct Case {
    std::string token;
    const char* logged;
  } cases[] = {
      {"", "[Raise] the game's window cannot be raised: no activation token"},
      {"not-a-token-of-this-compositor", "[Raise] asked the compositor to activate the game's window"},
      // Longer than any compositor's token: refused by one side or the other.
      {std::string(3000, 'a'), "[Raise] the game's window cannot be raised: "},
  };
  size_t raises = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token.substr(0, 40));
    ProcessResult second = SecondLaunch(c.token);
    EXPECT_TRUE(second.exited && second.exit_code == 0) << second.err;
    ++raises;
    std::vector<std::string> lines;
    EXPECT_TRUE(WaitFor(
        [&] {
          lines.clear();
          for (const std::string& line : SplitLines(Log())) {
            if (line.rfind("[Raise] ", 0) == 0) lines.push_back(line);
          }
          return lines.size() >= raises;
        },
        5000))
        << Log();
    ASSERT_EQ(lines.size(), raises) << Log();
    EXPECT_EQ(lines.back().rfind(c.logged, 0), 0u) << lines.back();
    EXPECT_FALSE(Contains(lines.back(), "aaaa"));
    usleep(200 * 1000);  // a raise would have shown by now
    WindowState state = Window(game);
    EXPECT_TRUE(state.present);
    EXPECT_FALSE(state.focused);
  }
  kill(game, SIGTERM);
  ProcessResult r = processes.Finish(game, 30000);
  EXPECT_TRUE(r.exited && r.exit_code == 0);
  EXPECT_FALSE(HasCrashReport());
}

// A compositor without xdg-activation-v1 (sway as the game sees it through
// tests/support/wayland_filter.c, which hides the protocol): the game runs,
// takes the hand-off and says that its window cannot be raised.
TEST_F(SwayTest, ACompositorWithoutActivationLeavesTheGameRunning) {
  const std::string filtered = "wayland-filtered";
  pid_t filter = processes.Add(StartProcess(AsUser({ORVAN_WAYLAND_FILTER, display, filtered, "xdg_activation_v1"}),
                                            SessionEnv(), tmp / "filter.out", tmp / "filter.err"));
  ASSERT_GT(filter, 0);
  ASSERT_TRUE(WaitFor([&] { return Contains(ReadFile(tmp / "filter.out"), "ready"); }, 10000))
      << ReadFile(tmp / "filter.err");
  by_app_id = true;
  pid_t game = StartGame({"-frames", "100000"}, {"WAYLAND_DISPLAY=" + filtered});
  ASSERT_GT(game, 0);
  ASSERT_TRUE(OnScreen(game)) << ReadFile(tmp / "game.err");
  LookElsewhere(game);
  std::string token = NewToken();  // from sway itself, which has the protocol
  ASSERT_FALSE(token.empty());
  ProcessResult second = SecondLaunch(token, {"WAYLAND_DISPLAY=" + filtered});
  EXPECT_TRUE(second.exited && second.exit_code == 0) << second.err;
  std::string log;
  EXPECT_TRUE(WaitFor(
      [&] {
        log = Log();
        return Contains(log, "[Raise] the game's window cannot be raised: the compositor offers no xdg-activation-v1\n");
      },
      5000))
      << log;
  EXPECT_TRUE(Contains(log, "[SendIPC] CommandLine|" + kExe + "|\n")) << log;
  EXPECT_FALSE(Window(game).focused);
  kill(game, SIGTERM);
  ProcessResult r = processes.Finish(game, 30000);
  EXPECT_TRUE(r.exited && r.exit_code == 0);
  EXPECT_FALSE(HasCrashReport());
}

// The first launch's token activates the game's window when it shows: the
// request is on the game's own connection (WAYLAND_DEBUG lists it), since
// sway focuses a new window anyway.
TEST_F(SwayTest, FirstLaunchTokenActivatesTheGamesWindow) {
  std::string token = NewToken();
  ASSERT_FALSE(token.empty()) << "the compositor gave no token";
  pid_t game = StartGame({"-frames", "30"}, {"XDG_ACTIVATION_TOKEN=" + token, "WAYLAND_DEBUG=1"});
  ASSERT_GT(game, 0);
  ProcessResult r = processes.Finish(game, 30000);
  EXPECT_TRUE(r.exited && r.exit_code == 0);
  std::string wire = ReadFile(tmp / "game.err");
  EXPECT_TRUE(Contains(wire, ".activate(\"" + token + "\", wl_surface@")) << wire.substr(0, 4000);
}

// A number in sway's tree: `field` ("x", "width") of the object `object`
// ("rect", "window_rect") of the node whose entry holds `key`.
int TreeNumber(const std::string& tree, const std::string& key, const std::string& object, const std::string& field) {
  std::string compact;
  for (char c : tree) {
    if (c != ' ' && c != '\n') compact += c;
  }
  size_t at = compact.find(key);
  if (at == std::string::npos) return -1;
  size_t node = compact.rfind("\"" + object + "\":{", at);
  if (node == std::string::npos) return -1;
  size_t value = compact.find("\"" + field + "\":", node);
  return value == std::string::npos ? -1 : atoi(compact.c_str() + value + field.size() + 3);
}

// An output at scale 2: the compositor shows the window at twice its size,
// its pixels crisp; the launcher adds no scale of its own on top. (Floating,
// as a player keeps a game's window on a tiling compositor: tiled, sway
// gives the window its tile's size, and sdl12-compat fits the picture in.)
TEST_F(SwayTest, AnOutputAtScaleTwoShowsTheWindowCrispAtTwiceItsSize) {
  if (grim.empty()) GTEST_SKIP() << "needs grim (Debian: grim)";
  ASSERT_EQ(Swaymsg({"output", "HEADLESS-1", "resolution", "1600x1200", "scale", "2"}).exit_code, 0);
  ASSERT_EQ(Swaymsg({"for_window", "[app_id=\"com.brambleford.OrvanDemo\"]", "floating", "enable"}).exit_code, 0);
  pid_t game = StartGame({"-frames", "100000"});
  ASSERT_GT(game, 0);
  ASSERT_TRUE(OnScreen(game)) << ReadFile(tmp / "game.err");
  usleep(500 * 1000);  // a frame or two on the output
  const std::string tree = Swaymsg({"-r", "-t", "get_tree"}).out;
  const std::string key = "\"pid\":" + std::to_string(game) + ",";
  EXPECT_EQ(TreeNumber(tree, key, "window_rect", "width"), 640) << tree;
  EXPECT_EQ(TreeNumber(tree, key, "window_rect", "height"), 480) << tree;
  int x = TreeNumber(tree, key, "rect", "x") + TreeNumber(tree, key, "window_rect", "x");
  int y = TreeNumber(tree, key, "rect", "y") + TreeNumber(tree, key, "window_rect", "y");
  std::string shot = tmp / "run/scaled.png";
  ProcessResult g = RunProcess(AsUser({grim, shot}), SessionEnv(), "", 20000);
  ASSERT_EQ(g.exit_code, 0) << g.err;
  CopyFile(shot, artifacts + "/wayland-scale2.png");
  // The demo's title bar, in output pixels: only the four colours it drew.
  std::string crop = "1280x176+" + std::to_string(2 * x) + "+" + std::to_string(2 * y);
  std::string convert = FindProgram("convert");
  if (!convert.empty()) {
    ProcessResult k = RunProcess({convert, shot, "-crop", crop, "-format", "%w %h %k", "info:"}, {}, "", 20000);
    EXPECT_EQ(k.out, "1280 176 4") << crop;
  }
  EXPECT_TRUE(Contains(Log(), "[screen] window 640x480 at scale 1: not scaled by the launcher: on Wayland"))
      << Log();
  kill(game, SIGTERM);
  EXPECT_TRUE(processes.Finish(game, 30000).exited);
}

// No window system at all (the dummy driver): a launch's token has no
// window to raise; the hand-off is done and the game runs on.
TEST(WaylandRaiseTest, WithoutAWindowSystemTheTokenIsLoggedAsUnusable) {
  TempDir tmp;
  StartedProcesses processes;
  std::string home = tmp / "home";
  MakeDirs(home);
  std::vector<std::string> env = LaunchEnv(home, {"ASAN_OPTIONS=detect_leaks=0"});
  pid_t game = processes.Add(StartProcess({kExe}, env, tmp / "game.out"));
  ASSERT_GT(game, 0);
  ASSERT_TRUE(WaitFor([&] { return Contains(ReadFile(tmp / "game.out"), "on screen"); }));
  std::vector<std::string> second_env = LaunchEnv(home, {"ASAN_OPTIONS=detect_leaks=0", "XDG_ACTIVATION_TOKEN=abc"});
  ProcessResult second = RunProcess({kExe}, second_env, "", 30000);
  EXPECT_TRUE(second.exited && second.exit_code == 0) << second.err;
  std::string log;
  EXPECT_TRUE(WaitFor(
      [&] {
        log = ReadFile(home + kUserFolder + "/OrvanDemo.txt");
        return Contains(log, "[Raise] the game's window cannot be raised: it is on no window system\n");
      },
      5000))
      << log;
  kill(game, SIGTERM);
  ProcessResult r = processes.Finish(game, 30000);
  EXPECT_TRUE(r.exited && r.exit_code == 0);
  EXPECT_TRUE(Contains(ReadFile(tmp / "game.out"), "cycle 1 ends")) << ReadFile(tmp / "game.out");
}

}  // namespace
