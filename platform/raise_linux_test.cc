// The time stamp a second launch's raise asks the X11 window manager with:
// the launch's own where its startup id names a believable one.
#include <gtest/gtest.h>

#include "platform/platform.h"

namespace {

TEST(RaiseTest, TheStartupIdNamesItsTimeOnlyAtItsEnd) {
  struct Case {
    const char* id;
    unsigned long time;
  };
  const Case cases[] = {
      {"openbox-12-host-gtk-launch-0_TIME4711", 4711},
      {"gnome-shell/Orvan Demo/4242-0-host_TIME98765", 98765},
      {"a_TIME1-b_TIME22", 22},  // the last one counts
      {"5c1e8b2e-1111-4c2a-9d0e-7b0c8f4e2a11_TIME0", 0},
      {"not-granted-666", 0},
      {"", 0},
      {"x_TIME", 0},
      {"x_TIME12abc", 0},
      {"x_TIME-5", 0},
      {"x_TIME 5", 0},
      {"x_TIME4294967295", 4294967295ul},
      {"x_TIME4294967296", 0},  // more than X's 32 bits
      {"x_TIME99999999999999999999999999", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(PlatformStartupIdTime(c.id), c.time) << c.id;
  EXPECT_EQ(PlatformStartupIdTime(nullptr), 0ul);
}

TEST(RaiseTest, AnUnknownOrFutureLaunchTimeGivesWayToTheServers) {
  struct Case {
    unsigned long launch, server, used;
  };
  const Case cases[] = {
      {0, 5000, 5000},            // no time: the server's
      {4000, 5000, 4000},         // earlier: the launch's, for the window manager to weigh
      {5000, 5000, 5000},
      {5001, 5000, 5000},         // later than now: forged
      {4294967295ul, 5000, 4294967295ul},  // before the wrap, so earlier
      {100, 4294967000ul, 4294967000ul},   // after the wrap, so later
      {4000, 0, 4000},            // the server's unknown
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PlatformRaiseTime(c.launch, c.server), c.used) << c.launch << " " << c.server;
  }
}

}  // namespace
