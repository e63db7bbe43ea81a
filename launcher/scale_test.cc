// The choice of the window's scale, without a display: whose word counts,
// what fits, and what is refused.
#include "launcher/scale.h"

#include <gtest/gtest.h>

#include <string>

#include "launcher/desktop.h"
#include "platform/scale.h"

namespace {

// A windowed 640x480 game on sdl12-compat, nothing known of the desktop.
WindowScaleInput Game() {
  WindowScaleInput in = {};
  in.compat = 1;
  in.width = 640;
  in.height = 480;
  in.bundle = "";
  return in;
}

TEST(WindowScaleTest, ChoosesAWholeMultipleThatFits) {
  struct Case {
    const char* name;
    WindowScaleInput in;
    int scale;
    const char* says;  // part of the log's reason
  };
  auto with = [](auto change) {
    WindowScaleInput in = Game();
    change(in);
    return in;
  };
  const Case cases[] = {
      {"a 4K screen at scale 2", with([](auto& in) { in.desktopScale = 2; in.areaWidth = 3840; in.areaHeight = 2160; }),
       2, "the desktop's scale 2"},
      {"a plain full-HD screen", with([](auto& in) { in.desktopScale = 1; in.areaWidth = 1920; in.areaHeight = 1080; }),
       1, "the desktop's scale 1"},
      {"nothing known", Game(), 1, "unknown"},
      {"fractional 1.25 goes down", with([](auto& in) { in.desktopScale = 1.25; }), 1, "taken down to a whole number"},
      {"fractional 2.5 goes down", with([](auto& in) { in.desktopScale = 2.5; }), 2, "taken down"},
      {"a huge desktop scale stops at 8", with([](auto& in) { in.desktopScale = 40; }), 8, "scale 40"},
      {"the preference wins over the desktop",
       with([](auto& in) { in.preference = "3"; in.desktopScale = 2; in.areaWidth = 3840; in.areaHeight = 2160; }), 3,
       "preference WindowScale=3"},
      {"the preference wins over the bundle", with([](auto& in) { in.preference = "1"; in.bundle = "2"; }), 1,
       "preference"},
      {"the bundle's default wins over the desktop", with([](auto& in) { in.bundle = "3"; in.desktopScale = 2; }), 3,
       "window-scale=3"},
      {"the bundle's auto follows the desktop", with([](auto& in) { in.bundle = "auto"; in.desktopScale = 2; }), 2,
       "desktop"},
      {"preference 0 is refused", with([](auto& in) { in.preference = "0"; in.desktopScale = 2; }), 2,
       "WindowScale=\"0\" is no whole number"},
      {"preference -1 is refused", with([](auto& in) { in.preference = "-1"; }), 1, "\"-1\""},
      {"preference 100 is refused", with([](auto& in) { in.preference = "100"; in.bundle = "2"; }), 2,
       "\"100\" is no whole number from 1 to 8; the game's default window-scale=2"},
      {"preference text is refused", with([](auto& in) { in.preference = "big"; }), 1, "\"big\""},
      {"preference 2.0 is refused", with([](auto& in) { in.preference = "2.0"; }), 1, "\"2.0\""},
      {"too big for the work area: the largest that fits",
       with([](auto& in) { in.preference = "3"; in.areaWidth = 1920; in.areaHeight = 1050; }), 2,
       "3 would not fit the work area 1920x1050"},
      {"two monitors: the one the window opens on decides",
       with([](auto& in) { in.preference = "3"; in.areaWidth = 5760; in.areaHeight = 2160; in.displayWidth = 1920;
                           in.displayHeight = 1080; }),
       2, "3 would not fit the work area 1920x1080"},
      {"... and a panel of the work area still counts",
       with([](auto& in) { in.preference = "2"; in.areaWidth = 3840; in.areaHeight = 950; in.displayWidth = 3840;
                           in.displayHeight = 2160; }),
       1, "2 would not fit the work area 3840x950"},
      {"a screen smaller than the window: as asked",
       with([](auto& in) { in.desktopScale = 2; in.areaWidth = 600; in.areaHeight = 400; }), 1, "would not fit"},
      {"classic SDL 1.2 cannot scale", with([](auto& in) { in.compat = 0; in.desktopScale = 2; }), 1,
       "classic SDL 1.2"},
      {"the player's own SDL12COMPAT_WINDOW_SCALING", with([](auto& in) { in.playerScaling = 1; in.preference = "3"; }),
       0, "player's SDL12COMPAT_WINDOW_SCALING"},
      {"fullscreen: the media layer fits the picture", with([](auto& in) { in.fullscreen = 1; in.desktopScale = 2; }), 1,
       "monitor's mode unchanged"},
      {"OpenGL games draw at their own size", with([](auto& in) { in.opengl = 1; in.desktopScale = 2; }), 1,
       "OpenGL"},
      {"a resizable window is the game's", with([](auto& in) { in.resizable = 1; in.desktopScale = 2; }), 1,
       "resizable"},
      {"Wayland scales by output", with([](auto& in) { in.compositorScales = 1; in.desktopScale = 2; }), 1,
       "on Wayland"},
  };
  for (const Case& c : cases) {
    WindowScaleChoice choice;
    ChooseWindowScale(c.in, &choice);
    EXPECT_EQ(choice.scale, c.scale) << c.name;
    EXPECT_NE(std::string(choice.why).find(c.says), std::string::npos) << c.name << ": " << choice.why;
  }
}

// SDL2's software renderer only where the X server has no GPU for its
// clients, and never for an OpenGL game or against the player's choice.
TEST(WindowScaleTest, DrawsInSoftwareOnlyWhereOpenGLWouldToo) {
  struct Case {
    const char* name;
    int x11, softwareServer, opengl, playerRenderer, compat, fullscreen;
    int software;
  };
  const Case cases[] = {
      {"X server without a GPU", 1, 1, 0, 0, 1, 0, 1},
      {"... fullscreen too", 1, 1, 0, 0, 1, 1, 1},
      {"X server with a GPU", 1, 0, 0, 0, 1, 0, 0},
      {"an OpenGL game", 1, 1, 1, 0, 1, 0, 0},
      {"the player chose a renderer", 1, 1, 0, 1, 1, 0, 0},
      {"Wayland", 0, 1, 0, 0, 1, 0, 0},
      {"classic SDL 1.2", 1, 1, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    WindowScaleInput in = Game();
    in.x11 = c.x11;
    in.softwareServer = c.softwareServer;
    in.opengl = c.opengl;
    in.playerRenderer = c.playerRenderer;
    in.compat = c.compat;
    in.fullscreen = c.fullscreen;
    EXPECT_EQ(ChooseSoftwareDrawing(in), c.software) << c.name;
  }
}

TEST(WindowScaleTest, ReadsScalesFromTextStrictly) {
  for (const char* bad : {"", "0", "9", "-1", "+2", " 2", "2 ", "22", "2x", "auto", "1e1"}) {
    EXPECT_EQ(ParseWindowScale(bad), 0) << bad;
  }
  EXPECT_EQ(ParseWindowScale(nullptr), 0);
  EXPECT_EQ(ParseWindowScale("1"), 1);
  EXPECT_EQ(ParseWindowScale("8"), 8);

  struct Case {
    const char* resources;
    double scale;
  };
  const Case cases[] = {
      {"Xft.dpi:\t192\n", 2.0},
      {"*background:\tblack\nXft.antialias:\t1\nXft.dpi:\t120\nXft.hinting:\t1\n", 1.25},
      {"Xft.dpi: 96", 1.0},
      {"Xft.dpi:\t-192\n", 0},
      {"Xft.dpi:\t1e300\n", 0},
      {"Xft.dpi:\tbig\n", 0},
      {"Xft.dpi:\t192 dots\n", 0},
      {"Xft.dpi:\n", 0},
      {"Xft.dpix:\t192\n", 0},
      {"", 0},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(PlatformXftScale(c.resources), c.scale) << c.resources;
  EXPECT_EQ(PlatformXftScale(nullptr), 0);
}

TEST(WindowScaleTest, TheBundleNamesItsDefault) {
  const struct {
    const char* text;
    const char* scale;
    const char* problem;
  } cases[] = {
      {"window-scale=auto\n", "auto", ""},
      {"window-scale=3\n", "3", ""},
      {"window-scale=0\n", "", "window-scale=0"},
      {"window-scale=12\n", "", "window-scale=12"},
      {"id=a.b\n", "", ""},
  };
  for (const auto& c : cases) {
    BundleOptions options;
    ParseBundleOptions(c.text, &options);
    EXPECT_STREQ(options.windowScale, c.scale) << c.text;
    EXPECT_STREQ(options.problem, c.problem) << c.text;
  }
}

// What the launcher lends the media layer is taken back, and what the
// player set is never touched.
TEST(WindowScaleTest, LendsOnlyWhatThePlayerLeftOpen) {
  unsetenv("SDL12COMPAT_WINDOW_SCALING");
  setenv("SDL12COMPAT_SCALE_METHOD", "linear", 1);
  EXPECT_EQ(PlatformLendScaleVariable("SDL12COMPAT_WINDOW_SCALING", "2"), 1);
  EXPECT_EQ(PlatformLendScaleVariable("SDL12COMPAT_SCALE_METHOD", "nearest"), 0);
  EXPECT_STREQ(getenv("SDL12COMPAT_WINDOW_SCALING"), "2");
  EXPECT_EQ(PlatformPlayerSetVariable("SDL12COMPAT_WINDOW_SCALING"), 0);  // ours
  EXPECT_EQ(PlatformPlayerSetVariable("SDL12COMPAT_SCALE_METHOD"), 1);
  PlatformForgetScaleVariables();
  EXPECT_EQ(getenv("SDL12COMPAT_WINDOW_SCALING"), nullptr);
  EXPECT_STREQ(getenv("SDL12COMPAT_SCALE_METHOD"), "linear");
  unsetenv("SDL12COMPAT_SCALE_METHOD");
}

}  // namespace
