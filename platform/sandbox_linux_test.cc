// Telling the sandbox from its signs, with the files in a folder of the
// test's own standing for the root.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/test_support.h"

using namespace orvan_test;

namespace {

const char* const kVariables[] = {"FLATPAK_ID", "PRESSURE_VESSEL_RUNTIME", "SNAP", "SNAP_NAME",
                                  "SNAP_INSTANCE_NAME", "APPIMAGE", "APPDIR"};

struct Case {
  const char* what;
  // "DIR" puts a folder where the file would be, so the file exists but cannot be read as one.
  const char* flatpakInfo;       // null: none; "DIR": a folder in its place
  const char* containerManager;  // null: none
  std::vector<std::string> variables;
  int kind;
  const char* appId;
};

TEST(Sandbox, IsToldFromItsSigns) {
  std::vector<std::pair<std::string, std::string>> saved;
  for (const char* name : kVariables) {
    if (getenv(name) != nullptr) saved.emplace_back(name, getenv(name));
  }
  // The cases expect four things: the Flatpak file's [Application] name wins over FLATPAK_ID,
  // FLATPAK_ID alone is not a sandbox, "../../etc" gives an empty ID, and a container manager
  // other than pressure-vessel counts as none.
  const Case cases[] = {
      {"nothing", nullptr, nullptr, {}, kSandboxNone, ""},
      {"Flatpak: the file's ID wins", "[Instance]\nname=x\n[Application]\nname=org.example.Game\nruntime=y\n", nullptr,
       {"FLATPAK_ID=org.example.Other"}, kSandboxFlatpak, "org.example.Game"},
      {"Flatpak: unreadable file, the variable", "DIR", nullptr, {"FLATPAK_ID=org.example.Game"}, kSandboxFlatpak,
       "org.example.Game"},
      {"Flatpak: an ID that could leave its folder", "DIR", nullptr, {"FLATPAK_ID=../../etc"}, kSandboxFlatpak, ""},
      {"FLATPAK_ID without the file", nullptr, nullptr, {"FLATPAK_ID=org.example.Game"}, kSandboxNone, ""},
      {"pressure-vessel by its file", nullptr, "pressure-vessel\n", {}, kSandboxSteamRuntime, ""},
      {"pressure-vessel by its variables", nullptr, nullptr, {"PRESSURE_VESSEL_RUNTIME=scout"}, kSandboxSteamRuntime,
       ""},
      {"another container manager", nullptr, "podman\n", {}, kSandboxNone, ""},
      {"Snap", nullptr, nullptr, {"SNAP=/snap/game/1", "SNAP_NAME=game", "SNAP_INSTANCE_NAME=game_two"}, kSandboxSnap,
       "game_two"},
      {"AppImage", nullptr, nullptr, {"APPIMAGE=/home/p/Game.AppImage", "APPDIR=/tmp/.mount_Gam1"}, kSandboxAppImage,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a fresh folder, so no file from an earlier case is left behind.
    TempDir root;
    if (c.flatpakInfo != nullptr && strcmp(c.flatpakInfo, "DIR") == 0) {
      MakeDirs(root / ".flatpak-info");
    } else if (c.flatpakInfo != nullptr) {
      ASSERT_TRUE(WriteFile(root / ".flatpak-info", c.flatpakInfo));
    }
    if (c.containerManager != nullptr) {
      MakeDirs(root / "run/host");
      ASSERT_TRUE(WriteFile(root / "run/host/container-manager", c.containerManager));
    }
    // Clearing every variable first means a case sees only the variables it lists.
    for (const char* name : kVariables) unsetenv(name);
    for (const std::string& v : c.variables) {
      // The entry is split at its first '=': "SNAP_NAME=game" sets SNAP_NAME to "game".
      setenv(v.substr(0, v.find('=')).c_str(), v.substr(v.find('=') + 1).c_str(), 1);
    }
    PlatformSandbox box;
    // The detection reads .flatpak-info and run/host/container-manager under this folder rather
    // than under "/". It should return 1 even when no sandbox is found.
    EXPECT_EQ(PlatformSandboxFind(root.path().c_str(), &box), 1);
    EXPECT_EQ(box.kind, c.kind) << PlatformSandboxName(box.kind);
    EXPECT_STREQ(box.appId, c.appId);
  }
  // Unsetting first keeps variables that were absent before the test absent afterwards.
  for (const char* name : kVariables) unsetenv(name);
  for (const auto& v : saved) setenv(v.first.c_str(), v.second.c_str(), 1);
}

// A Flatpak's root is its own and goes when it ends: a folder on it (or to
// be made on it) is not kept. Anywhere else, and outside a Flatpak, it is.
TEST(SandboxKeepsTest, AFolderOnTheSandboxRootIsNotKept) {
  struct stat root, dev;
  ASSERT_EQ(stat("/", &root), 0);
  // If /dev is on the root's own device, a folder there is on the Flatpak's root and is not kept.
  // If /dev is a separate mount, the folder is kept.
  ASSERT_EQ(stat("/dev", &dev), 0);
  const struct {
    int kind;
    const char* folder;
    int kept;
  } cases[] = {
      {kSandboxFlatpak, "/", 0},
      {kSandboxFlatpak, "/no-such-folder/Library/Game/", 0},  // made later, on the root
      {kSandboxFlatpak, "/dev/no-such-folder", root.st_dev == dev.st_dev ? 0 : 1},
      {kSandboxFlatpak, "relative/folder", 1},
      {kSandboxNone, "/", 1},
      {kSandboxSteamRuntime, "/", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    PlatformSandbox box;
    // Zeroing the structure leaves every field but kind empty, so only the kind and the folder
    // decide the result.
    memset(&box, 0, sizeof box);
    box.kind = c.kind;
    EXPECT_EQ(PlatformSandboxKeeps(&box, c.folder), c.kept) << PlatformSandboxName(c.kind);
  }
}

}  // namespace
