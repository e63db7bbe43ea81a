// The desktop's one-shot launch variables and the text that ends a startup
// sequence; the X side is tested with a real display (desktop_test.cc).
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>

#include "platform/desktop.h"

namespace {

TEST(StartupTest, TheRemoveMessageQuotesWhatWouldSplitIt) {
  struct Case {
    const char* id;
    const char* message;
  };
  const Case cases[] = {
      {"openbox-12-host-gtk-launch-0_TIME4711", "remove: ID=openbox-12-host-gtk-launch-0_TIME4711"},
      {"a b", "remove: ID=\"a b\""},
      {"say \"hi\"", "remove: ID=\"say \\\"hi\\\"\""},
      {"back\\slash", "remove: ID=\"back\\\\slash\""},
      {"ünï/cödé=x", "remove: ID=ünï/cödé=x"},
  };
  for (const Case& c : cases) {
    char out[256];
    ASSERT_TRUE(PlatformStartupRemoveMessage(c.id, out, sizeof out)) << c.id;
    EXPECT_STREQ(out, c.message);
    // Exactly the room it needs, and one byte less.
    const int need = (int)strlen(c.message) + 1;
    EXPECT_TRUE(PlatformStartupRemoveMessage(c.id, out, need)) << c.id;
    EXPECT_FALSE(PlatformStartupRemoveMessage(c.id, out, need - 1)) << c.id;
  }
}

// Taken once per process (the first call in main): the values stay readable,
// the environment holds neither, and what cannot be passed on is not kept.
TEST(StartupTest, TheLaunchVariablesLeaveTheEnvironment) {
  const std::string huge(10 * 1024, 'x');
  setenv("DESKTOP_STARTUP_ID", "gtk-launch-1-host-Game-0_TIME99", 1);
  setenv("XDG_ACTIVATION_TOKEN", huge.c_str(), 1);
  PlatformTakeLaunchTokens();
  EXPECT_EQ(getenv("DESKTOP_STARTUP_ID"), nullptr);
  EXPECT_EQ(getenv("XDG_ACTIVATION_TOKEN"), nullptr);
  EXPECT_STREQ(PlatformLaunchStartupId(), "gtk-launch-1-host-Game-0_TIME99");
  EXPECT_STREQ(PlatformLaunchActivationToken(), "");
  EXPECT_NE(std::string(PlatformLaunchTokenProblem()).find("XDG_ACTIVATION_TOKEN of 10240 bytes not used"),
            std::string::npos)
      << PlatformLaunchTokenProblem();
  // Nothing without a display: no wait, no crash.
  const char* display = getenv("DISPLAY");
  std::string saved = display != nullptr ? display : "";
  unsetenv("DISPLAY");
  EXPECT_FALSE(PlatformCompleteStartup(PlatformLaunchStartupId(), 0));
  EXPECT_FALSE(PlatformCompleteStartup("", 0));
  if (display != nullptr) setenv("DISPLAY", saved.c_str(), 1);
}

// Which value a Wayland compositor is asked with. A Wayland session's
// launcher that predates XDG_ACTIVATION_TOKEN hands its token over as the
// startup id; an X11 session's startup id is no token.
TEST(StartupTest, TheActivationTokenIsTheTokenElseAWaylandSessionsStartupId) {
  struct Case {
    int tokenGiven;
    const char* token;
    const char* startupId;
    int wayland;
    const char* chosen;
  };
  const Case cases[] = {
      {1, "kwin-token", "kwin-token", 1, "kwin-token"},
      {1, "token", "x11-id_TIME5", 0, "token"},
      // Given but not kept (too long): its launcher knew the name, so the
      // startup id beside it is an X11 id.
      {1, "", "x11-id_TIME5", 1, ""},
      {0, "", "gnome-shell/Orvan Demo/4242-0-host_TIME98765", 1, "gnome-shell/Orvan Demo/4242-0-host_TIME98765"},
      {0, "", "5c1e8b2e-1111-4c2a-9d0e-7b0c8f4e2a11_TIME0", 1, "5c1e8b2e-1111-4c2a-9d0e-7b0c8f4e2a11_TIME0"},
      {0, "", "openbox-12-host-gtk-launch-0_TIME4711", 0, ""},
      {0, "", "", 1, ""},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(PlatformChooseActivationToken(c.tokenGiven, c.token, c.startupId, c.wayland), c.chosen)
        << c.startupId << " wayland " << c.wayland;
  }
}

}  // namespace
