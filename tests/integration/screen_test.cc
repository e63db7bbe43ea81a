// The demo's window on large and scaled X screens (a private Xvfb with
// openbox): shown at a whole multiple of its size that follows the desktop's
// scale and fits the screen, sharp (nearest-neighbour: no colour in the
// picture that the game did not draw), and a fullscreen game leaves the
// screen's mode as it found it.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/record.h"
#include "tests/support/test_support.h"
#include "tests/support/xserver.h"

using namespace orvan_test;

namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string Trim(const std::string& text) {
  size_t end = text.find_last_not_of(" \n");
  return end == std::string::npos ? "" : text.substr(0, end + 1);
}

class ScreenXTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"Xvfb", "openbox", "xprop", "xdotool", "xrdb", "xrandr", "import", "convert"}) {
      if (FindProgram(name).empty()) {
        GTEST_SKIP() << "needs Xvfb, openbox, xprop, xdotool, xrdb, xrandr and ImageMagick "
                        "(Debian: xvfb openbox x11-utils xdotool x11-xserver-utils imagemagick)";
      }
    }
    home = tmp / "home";
    MakeDirs(home);
  }

  // A screen of `size` with openbox, and Xft.dpi set when `dpi` is not empty.
  void StartScreen(const std::string& size, const std::string& dpi) {
    x.reset(new XServer(FindProgram("Xvfb"), tmp / "xvfb.log", size + "x24"));
    ASSERT_FALSE(x->display().empty()) << ReadFile(tmp / "xvfb.log");
    env = LaunchEnv(home, {"DISPLAY=" + x->display(), "SDL_VIDEODRIVER=x11", "ASAN_OPTIONS=detect_leaks=0"});
    started.Add(StartProcess({FindProgram("openbox")}, env, tmp / "openbox.out", tmp / "openbox.err"));
    ASSERT_TRUE(WaitFor([&] {
      return Contains(Run({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}), "window id");
    })) << "openbox did not start: " << ReadFile(tmp / "openbox.err");
    if (!dpi.empty()) {
      ASSERT_TRUE(WriteFile(tmp / "resources", "Xft.dpi: " + dpi + "\n"));
      Run({"xrdb", "-nocpp", "-merge", tmp / "resources"});
    }
  }

  std::string Run(std::vector<std::string> command) {
    command[0] = FindProgram(command[0]);
    return RunProcess(command, env, "", 20000).out;
  }

  // Runs the demo until its window shows; returns the window's id ("" when none).
  std::string ShowDemo(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> command = {std::string(ORVAN_BINARY_DIR) + "/OrvanDemo.app/Contents/MacOS/OrvanDemo"};
    command.insert(command.end(), extra.begin(), extra.end());
    game = started.Add(StartProcess(command, env, tmp / "game.out", tmp / "game.err"));
    std::string window;
    WaitFor(
        [&] {
          window = Trim(Run({"xdotool", "search", "--onlyvisible", "--name", "^Orvan Demo$"}));
          return !window.empty() && window.find('\n') == std::string::npos &&
                 Contains(ReadFile(tmp / "game.out"), "on screen");
        },
        30000);
    return window;
  }

  void EndDemo() {
    kill(game, SIGTERM);
    EXPECT_TRUE(started.Finish(game).exited);
  }

  std::string Geometry(const std::string& window) {
    std::string text = Run({"xdotool", "getwindowgeometry", window});
    size_t at = text.find("Geometry: ");
    return at == std::string::npos ? text : Trim(text.substr(at + 10));
  }

  // How many colours the top of the demo (its title bar, drawn in four
  // colours) holds in a screenshot: a blurred picture has many more.
  int TitleColours(const std::string& window, int scale) {
    return Colours(window, std::to_string(640 * scale) + "x" + std::to_string(88 * scale) + "+0+0",
                   "shot-" + std::to_string(scale) + ".png");
  }

  int Colours(const std::string& window, const std::string& crop, const std::string& name) {
    const std::string shot = tmp / name;
    Run({"import", "-window", window, shot});
    return atoi(Run({"convert", shot, "-crop", crop, "-format", "%k", "info:"}).c_str());
  }

  std::string Log() {
    return ReadFile(home + "/Library/Application Support/Brambleford/Orvan Demo/OrvanDemo.txt");
  }

  TempDir tmp;
  std::string home;
  std::unique_ptr<XServer> x;
  std::vector<std::string> env;
  StartedProcesses started;
  pid_t game = -1;
};

TEST_F(ScreenXTest, AScaledFourKScreenShowsTheWindowTwiceAsLargeAndSharp) {
  StartScreen("3840x2160", "192");
  std::string window = ShowDemo({"-frames", "100000"});
  ASSERT_FALSE(window.empty()) << ReadFile(tmp / "game.err");
  EXPECT_EQ(Geometry(window), "1280x960");
  EXPECT_LE(TitleColours(window, 2), 4);
  // Xvfb has no GPU: the picture is drawn by SDL's software renderer, never
  // by Mesa's software OpenGL (several times the cost of a frame).
  const std::string maps = ReadFile("/proc/" + std::to_string(game) + "/maps");
  EXPECT_FALSE(maps.empty());
  for (const char* gl : {"swrast_dri", "libgallium", "llvmpipe"}) EXPECT_FALSE(Contains(maps, gl)) << gl;
  EndDemo();
  EXPECT_TRUE(Contains(Log(), "[screen] drawn by SDL's software renderer into a shared-memory X image: the X server has "
                              "no GPU for its clients"))
      << Log();
  EXPECT_TRUE(Contains(Log(), "[screen] window 640x480 shown at scale 2 (1280x960): the desktop's scale 2 (Xft.dpi 192)"))
      << Log();

  // The player's preference for this game wins over the desktop.
  ASSERT_TRUE(WritePreference(home + "/.config/orvan/preferences.db", "com.brambleford.Orvan Demo", "WindowScale", "3"));
  window = ShowDemo({"-frames", "100000"});
  ASSERT_FALSE(window.empty()) << ReadFile(tmp / "game.err");
  EXPECT_EQ(Geometry(window), "1920x1440");
  EXPECT_LE(TitleColours(window, 3), 4);
  EndDemo();

  // Fullscreen: the picture fills the screen, and the mode stays as it was.
  const std::string modes = Run({"xrandr", "--query"});
  window = ShowDemo({"-frames", "100000", "-fullscreen"});
  ASSERT_FALSE(window.empty()) << ReadFile(tmp / "game.err");
  EXPECT_EQ(Geometry(window), "3840x2160");
  EXPECT_EQ(Run({"xrandr", "--query"}), modes);
  EndDemo();
  EXPECT_EQ(Run({"xrandr", "--query"}), modes);
  EXPECT_TRUE(Contains(Log(), "[screen] window 640x480 at scale 1: fullscreen")) << Log();
}

TEST_F(ScreenXTest, AnUnscaledScreenOrBadPreferencesKeepTheSizeAsked) {
  StartScreen("1920x1080", "");
  std::string window = ShowDemo({"-frames", "100000"});
  ASSERT_FALSE(window.empty()) << ReadFile(tmp / "game.err");
  EXPECT_EQ(Geometry(window), "640x480");
  EndDemo();
  EXPECT_TRUE(Contains(Log(), "[screen] window 640x480 at scale 1: the desktop's scale is unknown (no Xft.dpi)")) << Log();

  // Fullscreen on an unscaled desktop: 480 rows fill 1080 at 2.25 times,
  // still sharp (the title bar, 198 rows of a picture 1440 wide).
  const std::string modes = Run({"xrandr", "--query"});
  window = ShowDemo({"-frames", "100000", "-fullscreen"});
  ASSERT_FALSE(window.empty()) << ReadFile(tmp / "game.err");
  EXPECT_EQ(Geometry(window), "1920x1080");
  EXPECT_LE(Colours(window, "1440x196+240+0", "fullscreen.png"), 4);
  EndDemo();
  EXPECT_EQ(Run({"xrandr", "--query"}), modes);

  // Hostile preferences are named and passed over; 3 does not fit 1080 rows.
  for (const char* bad : {"0", "-1", "100", "huge", "3"}) {
    SCOPED_TRACE(bad);
    ASSERT_TRUE(WritePreference(home + "/.config/orvan/preferences.db", "com.brambleford.Orvan Demo", "WindowScale", bad));
    std::string w = ShowDemo({"-frames", "100000"});
    ASSERT_FALSE(w.empty()) << ReadFile(tmp / "game.err");
    EXPECT_EQ(Geometry(w), std::string(bad) == "3" ? "1280x960" : "640x480");
    EndDemo();
    EXPECT_TRUE(Contains(Log(), std::string(bad) == "3" ? "3 would not fit the work area"
                                                        : "WindowScale=\"" + std::string(bad) + "\" is no whole number"))
        << Log();
  }
}

}  // namespace
