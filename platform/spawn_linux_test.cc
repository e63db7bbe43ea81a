// What the helper programs (browser opener, dialog tools) are given as their
// environment, seen by fake helpers that write it down: the process's, the
// SDL_ variables as they were at the start, no one-shot launch variables. The test runs this
// test binary again as the launch under test, so that the variables are
// there from the start, as a desktop would hand them over.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/test_support.h"

using namespace orvan_test;

namespace {

TEST(ChildEnvironment, IsTheLaunchersLessItsOwnSdlSettingsAndOneShotVariables) {
  if (getenv("ORVAN_SPAWN_CHILD") != nullptr) {
    // The launch: what the launcher and the media layer set for themselves.
    setenv("SDL_HAS3BUTTONMOUSE", "1", 1);
    setenv("SDL_VIDEO_X11_WMCLASS", "set-by-us", 1);
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    unsetenv("DESKTOP_STARTUP_ID");  // as the launcher does at start
    setenv("PLAYER_LATER", "kept too", 1);  // the game's own, for its helpers
    ASSERT_EQ(PlatformOpenUrl("https://example.invalid/"), 1);
    PlatformShowDialog(kPlatformAlert, "title", "text");
    return;
  }
  TempDir tmp;
  const std::string bin = tmp / "bin";
  MakeDirs(bin);
  for (const char* tool : {"xdg-open", "zenity", "kdialog"}) {
    ASSERT_TRUE(WriteFile(bin + "/" + tool, "#!/bin/sh\nenv > \"$ENV_OUT.$(basename \"$0\")\"\n"));
    chmod((bin + "/" + tool).c_str(), 0755);
  }
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  ProcessResult r = RunProcess(
      {self, "--gtest_filter=ChildEnvironment.*"},
      {"ORVAN_SPAWN_CHILD=1", "PATH=" + bin + ":/usr/bin:/bin", "ENV_OUT=" + (tmp / "env"),
       "DESKTOP_STARTUP_ID=launch-id_TIME1", "XDG_ACTIVATION_TOKEN=token", "PLAYER_SETTING=kept",
       "SDL_VIDEODRIVER=x11",
       "ORVAN_DIALOG=gui", "DISPLAY=:99", "HOME=" + tmp.path()},
      "", 30000);
  ASSERT_TRUE(r.exited && r.exit_code == 0) << r.out << r.err;
  ASSERT_TRUE(WaitFor([&] { return FileExists(tmp / "env.xdg-open"); }, 10000));
  std::string dialog = FileExists(tmp / "env.zenity") ? "env.zenity" : "env.kdialog";
  for (const std::string& file : {std::string("env.xdg-open"), dialog}) {
    SCOPED_TRACE(file);
    ASSERT_TRUE(WaitFor([&] { return ReadFile(tmp / file).find("PLAYER_SETTING=kept") != std::string::npos; }, 10000))
        << ReadFile(tmp / file);
    const std::string env = ReadFile(tmp / file);
    for (const char* kept : {"PLAYER_LATER=kept too\n", "\nSDL_VIDEODRIVER=x11\n"}) {
      EXPECT_NE(env.find(kept), std::string::npos) << kept;
    }
    for (const char* gone : {"DESKTOP_STARTUP_ID", "XDG_ACTIVATION_TOKEN", "SDL_HAS3BUTTONMOUSE", "SDL_VIDEO_X11_WMCLASS"}) {
      EXPECT_EQ(env.find(std::string("\n") + gone + "="), std::string::npos) << gone;
      EXPECT_NE(env.rfind(std::string(gone) + "=", 0), 0u) << gone;
    }
  }
}

}  // namespace
