// The game's identity on the desktop: desktop ids, the window class handed
// to the media layer, the window icon.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "platform/desktop.h"
#include "tests/support/test_support.h"

using namespace orvan_test;

namespace {

TEST(DesktopTest, OnlyPlainNamesAreDesktopIds) {
  for (const char* id : {"com.brambleford.OrvanDemo", "Game", "org.example.My_Game-2", "a+b.c"}) {
    EXPECT_TRUE(PlatformIsDesktopId(id)) << id;
  }
  const std::string long_id(256, 'a');
  for (const char* id : {"", ".com.x", "com..x", "com.x.", "-x", "com/x", "com x", "com.\xc3\xbc", long_id.c_str()}) {
    EXPECT_FALSE(PlatformIsDesktopId(id)) << id;
  }
}

// Set for the media layer's start only; a value the player chose stays, and
// stays after the launcher takes its own back.
TEST(DesktopTest, TheWindowClassIsLentToTheMediaLayer) {
  unsetenv("SDL_VIDEO_X11_WMCLASS");
  setenv("SDL_VIDEO_WAYLAND_WMCLASS", "players.choice", 1);
  EXPECT_TRUE(PlatformSetWindowClass("com.brambleford.Game"));
  EXPECT_STREQ(getenv("SDL_VIDEO_X11_WMCLASS"), "com.brambleford.Game");
  EXPECT_STREQ(getenv("SDL_VIDEO_WAYLAND_WMCLASS"), "players.choice");
  PlatformForgetWindowClass();
  EXPECT_EQ(getenv("SDL_VIDEO_X11_WMCLASS"), nullptr);
  EXPECT_STREQ(getenv("SDL_VIDEO_WAYLAND_WMCLASS"), "players.choice");
  unsetenv("SDL_VIDEO_WAYLAND_WMCLASS");
  EXPECT_FALSE(PlatformSetWindowClass("not an id"));
  EXPECT_EQ(getenv("SDL_VIDEO_X11_WMCLASS"), nullptr);
}

TEST(DesktopTest, TheIconIsReadAsRgbaOrRefused) {
  const unsigned char* rgba = nullptr;
  int w = 0, h = 0;
  ASSERT_TRUE(PlatformReadIcon(ORVAN_SOURCE_DIR "/packaging/orvan-game.png", &rgba, &w, &h));
  EXPECT_EQ(w, 128);
  EXPECT_EQ(h, 128);
  EXPECT_EQ(rgba[3], 0) << "a rounded corner is transparent";
  const unsigned char* middle = rgba + (64 * 128 + 64) * 4;
  EXPECT_EQ(middle[3], 255) << "the middle is opaque";

  TempDir tmp;
  WriteFile(tmp / "not.png", "GIF89a");
  for (const std::string& path : {tmp / "not.png", tmp / "missing.png"}) {
    EXPECT_FALSE(PlatformReadIcon(path.c_str(), &rgba, &w, &h)) << path;
  }
}

}  // namespace
