// Launches inside sandboxes built with bubblewrap the way Flatpak, the Steam
// runtime's container and an AppImage lay a game out: two launches of one
// game meet (one game, the second launch's message delivered), a layout's
// bad signs still leave the game reachable or say why not, and launches on
// either side of a sandbox's wall never wait without a bound.
//
// Each test builds its sandboxes from the machine's own folders, read-only,
// with the test's temporary folder (home, runtime folder, call record) bound
// in. Needs bwrap and user namespaces (or root); skipped with a message
// otherwise. Slow: label "sandbox", 7 to 15 s in all on two shared cores.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sqlite3.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/game_test.h"
#include "tests/support/record.h"
#include "tests/support/test_support.h"

using namespace orvan_test;

namespace {

const char kAppId[] = "com.brambleford.TestGame";

enum Kind { kPlain, kAppImage, kSteam, kFlatpak, kPrivateTmp };

// How a Flatpak-like sandbox differs from the real thing (bad input).
// kAppLinkAsFlatpak is no flaw: Flatpak itself makes $XDG_RUNTIME_DIR/app a
// link to ../../flatpak/app, where it mounts the app's folder.
enum Flaw {
  kSound,
  kNoAppFolder,
  kAppFolderLink,
  kAppFolderForeign,
  kInfoUnreadable,
  kRuntimeOpen,
  kAppLinkAsFlatpak,
  kAppLinkToOpenFolder,
};

struct Layout {
  Kind kind;
  Flaw flaw = kSound;
};

const char* Name(Kind kind) {
  const char* names[] = {"plain", "AppImage-like", "Steam-runtime-like", "Flatpak-like", "private /tmp"};
  return names[kind];
}

// 1 when bwrap runs here with its own PID namespace; asked once.
const std::string& Bwrap() {
  static std::string path = [] {
    std::string bwrap = FindProgram("bwrap");
    if (bwrap.empty()) return std::string();
    ProcessResult r = RunProcess({bwrap, "--dev-bind", "/", "/", "--unshare-pid", "true"}, {"PATH=/usr/bin:/bin"},
                                 "", 20000);
    return r.exited && r.exit_code == 0 ? bwrap : std::string();
  }();
  return path;
}

class SandboxTest : public GameTest {
 protected:
  void SetUp() override {
    if (Bwrap().empty()) {
      GTEST_SKIP() << "bubblewrap cannot run here (Debian: bubblewrap; it needs user namespaces or root)";
    }
    MakeGame(ORVAN_LAUNCHER, ORVAN_TEST_ENGINE);
    run = tmp / "run";
    appFolder = run + "/app/" + kAppId;
    MakeDirs(appFolder);
    for (const std::string& dir : {run, run + "/app", appFolder}) chmod(dir.c_str(), 0700);
    MakeDirs(tmp / "tmp");
    chmod((tmp / "tmp").c_str(), 01777);
    ASSERT_TRUE(WriteFile(tmp / "flatpak-info", std::string("[Application]\nname=") + kAppId + "\n"));
    ASSERT_TRUE(WriteFile(tmp / "container-manager", "pressure-vessel\n"));
    // What the document portal shows a Flatpak of a file opened from the desktop.
    MakeDirs(tmp / "doc/1a2b3c4d");
    ASSERT_TRUE(WriteFile(tmp / "doc/1a2b3c4d/Saved Game.sav", "saved"));
  }

  // The machine's top folders, read-only, under a fresh root; /proc, /dev,
  // /tmp and /run are each layout's own.
  std::vector<std::string> Root() const {
    std::vector<std::string> args = {Bwrap(), "--die-with-parent", "--proc", "/proc", "--dev", "/dev"};
    DIR* dir = opendir("/");
    while (dir != nullptr) {
      dirent* e = readdir(dir);
      if (e == nullptr) break;
      std::string name = e->d_name;
      if (name == "." || name == ".." || name == "proc" || name == "dev" || name == "tmp" || name == "run" ||
          name[0] == '.') {
        continue;
      }
      std::string path = "/" + name;
      char target[4096];
      ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
      if (n > 0) {
        args.insert(args.end(), {"--symlink", std::string(target, (size_t)n), path});
      } else {
        args.insert(args.end(), {"--ro-bind", path, path});
      }
    }
    if (dir != nullptr) closedir(dir);
    return args;
  }

  // The launcher's argument vector and environment in `layout`; `n` tells
  // launches apart (an AppImage is mounted at a new path each time).
  void Wrap(const Layout& layout, int n, std::vector<std::string> args, std::vector<std::string> extra,
            std::vector<std::string>* argv, std::vector<std::string>* env) {
    std::string exe = game.exe;
    if (layout.kind == kAppImage) {
      std::string mount = tmp / ("mount-" + std::to_string(n));
      Bundle copy = MakeBundle(mount, "Game", ORVAN_LAUNCHER, ORVAN_TEST_ENGINE);
      exe = copy.exe;
      extra.insert(extra.end(), {"APPIMAGE=" + (tmp / "Game.AppImage"), "APPDIR=" + mount});
    }
    *argv = {};
    const uid_t uid = getuid();
    switch (layout.kind) {
      case kPlain:
      case kAppImage:
        break;
      case kSteam:
        *argv = Root();
        argv->insert(argv->end(), {"--bind", tmp / "tmp", "/tmp", "--bind", tmp.path(), tmp.path(), "--tmpfs",
                                   "/run", "--perms", "0700", "--dir", "/run/user/" + std::to_string(uid),
                                   "--ro-bind", tmp / "container-manager", "/run/host/container-manager"});
        extra.insert(extra.end(), {"XDG_RUNTIME_DIR=/run/user/" + std::to_string(uid),
                                   "PRESSURE_VESSEL_RUNTIME=scout"});
        break;
      case kPrivateTmp:
        *argv = Root();
        argv->insert(argv->end(), {"--bind", tmp / "tmp", "/tmp", "--bind", tmp.path(), tmp.path(), "--tmpfs",
                                   "/run"});
        extra.push_back("XDG_RUNTIME_DIR=");
        break;
      case kFlatpak: {
        *argv = Root();
        argv->insert(argv->end(), {"--unshare-pid", "--tmpfs", "/tmp", "--tmpfs", "/run", "--bind", tmp / "doc",
                                   PortalFolder(), "--bind", tmp.path(), tmp.path(), "--perms",
                                   layout.flaw == kRuntimeOpen ? "0777" : "0700", "--tmpfs", run});
        switch (layout.flaw) {
          case kNoAppFolder:
            break;
          case kAppFolderLink:
            argv->insert(argv->end(), {"--symlink", tmp / "elsewhere", appFolder});
            break;
          case kAppLinkAsFlatpak: {
            std::string up;  // from the runtime folder back to /
            for (char ch : run) up += ch == '/' ? "../" : "";
            argv->insert(argv->end(), {"--perms", "0700", "--dir", "/run/flatpak/app", "--bind", appFolder,
                                       std::string("/run/flatpak/app/") + kAppId, "--symlink",
                                       up + "run/flatpak/app", run + "/app"});
            break;
          }
          case kAppLinkToOpenFolder:
            argv->insert(argv->end(), {"--symlink", tmp / "open", run + "/app"});
            break;
          default:
            argv->insert(argv->end(), {"--bind", appFolder, appFolder});
        }
        if (layout.flaw == kInfoUnreadable) {
          argv->insert(argv->end(), {"--dir", "/.flatpak-info"});
        } else {
          argv->insert(argv->end(), {"--ro-bind", tmp / "flatpak-info", "/.flatpak-info"});
        }
        extra.insert(extra.end(), {"XDG_RUNTIME_DIR=" + run, std::string("FLATPAK_ID=") + kAppId});
        break;
      }
    }
    argv->push_back(exe);
    argv->insert(argv->end(), args.begin(), args.end());
    extra.insert(extra.begin(), "TE_LOG=" + calls);
    *env = LaunchEnv(home, extra);
    // A variable given empty stands for one that is not set.
    env->erase(std::remove_if(env->begin(), env->end(), [](const std::string& e) { return e.back() == '='; }),
               env->end());
  }

  static std::string PortalFolder() { return "/run/user/" + std::to_string(getuid()) + "/doc"; }

  pid_t Start(const Layout& layout, int n, const std::vector<std::string>& args, const std::string& quit) {
    std::vector<std::string> argv, env;
    Wrap(layout, n, args, {"TE_RUN=wait:" + quit}, &argv, &env);
    return started.Add(StartProcess(argv, env, tmp / ("out-" + std::to_string(n)), tmp / ("err-" + std::to_string(n))));
  }
  ProcessResult Run(const Layout& layout, int n, const std::vector<std::string>& args) {
    std::vector<std::string> argv, env;
    Wrap(layout, n, args, {"TE_RUN=return"}, &argv, &env);
    return RunProcess(argv, env, "", 60000);
  }
  // Starts the game in `layout` and waits until it plays.
  pid_t StartGame(const Layout& layout, const std::string& quit) {
    pid_t pid = Start(layout, 0, {"first"}, quit);
    EXPECT_TRUE(WaitFor([&] { return CallCount("vokRun") >= 1; })) << ReadFile(tmp / "err-0");
    return pid;
  }
  ProcessResult EndGame(pid_t pid, const std::string& quit) {
    WriteFile(quit, "");
    return started.Finish(pid);
  }

  // Whether a socket of the game's is in `folder`.
  static bool HasSocket(const std::string& folder) {
    DIR* dir = opendir(folder.c_str());
    bool found = false;
    while (dir != nullptr && !found) {
      dirent* e = readdir(dir);
      if (e == nullptr) break;
      found = strncmp(e->d_name, "orvan-", 6) == 0 && strstr(e->d_name, ".sock") != nullptr;
    }
    if (dir != nullptr) closedir(dir);
    return found;
  }
  // The fallback folder in the shared home: ~/.cache/orvan-<host hash>.
  std::string CacheFolder() const {
    DIR* dir = opendir((home + "/.cache").c_str());
    std::string found;
    while (dir != nullptr && found.empty()) {
      dirent* e = readdir(dir);
      if (e == nullptr) break;
      if (strncmp(e->d_name, "orvan-", 6) == 0) found = home + "/.cache/" + e->d_name;
    }
    if (dir != nullptr) closedir(dir);
    return found;
  }

  // Two launches in `layout`: one game, the second launch's message (and
  // `file`, opened with it from the desktop, when given) reaches it, and the
  // game ends cleanly. Returns where the game listened: "app", "cache",
  // "tmp" or "runtime".
  std::string TwoLaunchesMeet(const Layout& layout, const std::string& file = "") {
    RemoveTree(calls);
    const std::string quit = tmp / "quit";
    RemoveTree(quit);
    pid_t game = StartGame(layout, quit);
    std::string where = HasSocket(appFolder) ? "app"
                        : !CacheFolder().empty() && HasSocket(CacheFolder()) ? "cache"
                        : HasSocket(tmp / ("tmp/orvan-" + std::to_string(getuid()))) ? "tmp"
                        : HasSocket(home + "/.run") ? "runtime"
                                                    : "?";
    std::vector<std::string> args = {"second", "launch"};
    if (!file.empty()) args.insert(args.end(), {"--orvan-open-files", file});
    const size_t expected = file.empty() ? 1 : 2;
    ProcessResult second = Run(layout, 1, args);
    EXPECT_TRUE(second.exited && second.exit_code == 0) << second.err;
    EXPECT_EQ(second.err, "");
    EXPECT_TRUE(WaitFor([&] { return Delivered().size() == expected; }, 20000)) << ReadFile(calls);
    ProcessResult r = EndGame(game, quit);
    EXPECT_TRUE(r.exited && r.exit_code == 0) << r.err;
    EXPECT_EQ(CallCount("vokCreate"), 1);
    if (layout.kind != kPlain && layout.kind != kPrivateTmp) {
      EXPECT_NE(Log().find("[Sandbox] "), std::string::npos) << "the log says where launches meet";
    }
    std::vector<std::string> got = Delivered();
    EXPECT_EQ(got.size(), expected);
    if (!got.empty()) {
      EXPECT_NE(got[0].find("|second|launch|"), std::string::npos) << got[0];
    }
    if (got.size() == 2) {
      EXPECT_EQ(got[1], "OpenFile|" + file);
    }
    return where;
  }

  std::string run;        // the runtime folder of Flatpak-like layouts
  std::string appFolder;  // run/app/<app ID>, the one part of it they share
  StartedProcesses started;
};

TEST_F(SandboxTest, TwoLaunchesOfOneGameMeetInEveryLayout) {
  const struct {
    Kind kind;
    const char* where;
  } cases[] = {{kPlain, "runtime"}, {kAppImage, "runtime"}, {kSteam, "tmp"}, {kFlatpak, "app"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(Name(c.kind));
    // A Flatpak's files from the desktop come through the document portal.
    const std::string file = c.kind == kFlatpak ? PortalFolder() + "/1a2b3c4d/Saved Game.sav" : "";
    EXPECT_EQ(TwoLaunchesMeet({c.kind}, file), c.where);
    RemoveTree(tmp / ("tmp/orvan-" + std::to_string(getuid())));
  }
}

// Signs of a Flatpak that are wrong or missing: the launches still meet,
// in the app's folder when it can be trusted and in the shared home's cache
// folder when not.
TEST_F(SandboxTest, AFlatpakWithBadSignsStillMeets) {
  MakeDirs(tmp / "elsewhere");
  chmod((tmp / "elsewhere").c_str(), 0700);
  const struct {
    Flaw flaw;
    const char* what;
    const char* where;
  } cases[] = {
      {kNoAppFolder, "FLATPAK_ID without its folder", "cache"},
      {kAppFolderLink, "the app folder a link", "cache"},
      {kInfoUnreadable, "/.flatpak-info unreadable: FLATPAK_ID is followed", "app"},
      {kRuntimeOpen, "a runtime folder open to others", "cache"},
      {kAppFolderForeign, "the app folder another user's", "cache"},
      {kAppLinkAsFlatpak, "the app folders' folder a link, as Flatpak makes it", "app"},
      {kAppLinkToOpenFolder, "the app folders' folder a link to one others can write", "cache"},
  };
  MakeDirs(tmp / (std::string("open/") + kAppId));
  chmod((tmp / "open").c_str(), 0777);
  chmod((tmp / (std::string("open/") + kAppId)).c_str(), 0700);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.flaw == kAppFolderForeign) {
      if (getuid() != 0) continue;  // only root can give it away
      ASSERT_EQ(chown(appFolder.c_str(), 65534, 65534), 0);
    }
    EXPECT_EQ(TwoLaunchesMeet({kFlatpak, c.flaw}), c.where);
    RemoveTree(home + "/.cache");
    if (c.flaw == kAppFolderForeign) {
      ASSERT_EQ(chown(appFolder.c_str(), getuid(), getgid()), 0);
    }
  }
}

// Another user made /tmp/orvan-<uid> first (a folder, a file or a link) for
// a player without a runtime folder: the game listens in a private folder
// under the player's cache folder instead and stays reachable. A private
// /tmp per case keeps the real one out of it.
TEST_F(SandboxTest, ASquattedTmpFolderFallsBackToTheCacheFolder) {
  const std::string squatted = tmp / ("tmp/orvan-" + std::to_string(getuid()));
  const struct {
    const char* what;
    int kind;  // 0 folder of another user, 1 file, 2 link
  } cases[] = {{"another user's folder", 0}, {"a file", 1}, {"a link", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RemoveTree(squatted);
    if (c.kind == 0) {
      if (getuid() != 0) continue;
      MakeDirs(squatted);
      chmod(squatted.c_str(), 0777);
      ASSERT_EQ(chown(squatted.c_str(), 65534, 65534), 0);
    } else if (c.kind == 1) {
      ASSERT_TRUE(WriteFile(squatted, "mine"));
    } else {
      ASSERT_EQ(symlink(home.c_str(), squatted.c_str()), 0);
    }
    EXPECT_EQ(TwoLaunchesMeet({kPrivateTmp}), "cache");
    EXPECT_TRUE(ReadFile(squatted).empty() || c.kind == 1);
    struct stat st;
    ASSERT_EQ(lstat(CacheFolder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    RemoveTree(home + "/.cache");
  }
  RemoveTree(squatted);
}

// A game on one side of a sandbox's wall and a launch on the other: they do
// not meet (each looks for the channel where its own layout keeps it), but
// the launch learns from the game's lock that a game runs, tells the player
// so and ends; the game goes on untouched and the next launch beside it
// hands over as usual.
TEST_F(SandboxTest, AcrossTheWallALaunchSaysWhyAndNothingBreaks) {
  const struct {
    Kind game, launch;
  } cases[] = {{kPlain, kFlatpak}, {kFlatpak, kPlain}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(Name(c.game)) + " game, " + Name(c.launch) + " launch");
    RemoveTree(calls);
    const std::string quit = tmp / "quit";
    RemoveTree(quit);
    pid_t game = StartGame({c.game}, quit);
    ProcessResult across = Run({c.launch}, 1, {"across"});
    EXPECT_TRUE(across.exited) << "ends by itself";
    EXPECT_NE(across.err.find("is already running, but this launch cannot reach it"), std::string::npos)
        << across.err;
    ProcessResult beside = Run({c.game}, 2, {"beside"});
    EXPECT_TRUE(beside.exited && beside.exit_code == 0) << beside.err;
    ASSERT_TRUE(WaitFor([&] { return Delivered().size() == 1; }, 20000)) << ReadFile(calls);
    ProcessResult r = EndGame(game, quit);
    EXPECT_TRUE(r.exited && r.exit_code == 0) << r.err;
    EXPECT_EQ(CallCount("vokCreate"), 1);
    EXPECT_NE(Delivered()[0].find("|beside|"), std::string::npos);
    // Afterwards a launch on the other side plays.
    RemoveTree(calls);
    ProcessResult later = Run({c.launch}, 3, {"later"});
    EXPECT_TRUE(later.exited && later.exit_code == 0) << later.err;
    EXPECT_EQ(CallCount("vokCreate"), 1);
  }
}

// Inside a PID namespace the recorded number names another process: here
// the record names the sandbox's PID 1 (root's) with its very start time,
// and the launch runs as another user. Nothing answers on the channel and
// no game holds the all-users lock, so the launch plays instead of being
// told that the game runs for another user.
TEST_F(SandboxTest, ARecordNamingAnotherProcessOfThePidNamespaceIsNotBelieved) {
  const std::string setpriv = FindProgram("setpriv");
  if (getuid() != 0 || setpriv.empty()) GTEST_SKIP() << "needs root and setpriv";
  chmod(tmp.path().c_str(), 0755);
  const std::string go = tmp / "go";
  std::vector<std::string> argv, env;
  Wrap({kFlatpak}, 0, {}, {"TE_RUN=return"}, &argv, &env);
  const std::string exe = argv.back();
  argv.pop_back();
  // The launch waits until the record names the sandbox's first process.
  argv.insert(argv.end(), {"/bin/sh", "-c", "while [ ! -e \"$0\" ]; do sleep 0.01; done; exec \"$@\"", go, setpriv,
                           "--reuid=nobody", "--regid=nogroup", "--clear-groups", exe});
  ASSERT_TRUE(WriteFile(calls, ""));
  const std::string config = home + "/.config/orvan";
  MakeDirs(config);
  for (const std::string& path : {home, home + "/.config", config, home + "/.run", calls}) {
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  }
  pid_t outer = started.Add(StartProcess(argv, env, "", tmp / "err"));
  std::string first;  // the sandbox's PID 1, as the host knows it
  const std::string children = "/proc/" + std::to_string(outer) + "/task/" + std::to_string(outer) + "/children";
  ASSERT_TRUE(WaitFor([&] {
    first = ReadFile(children);
    return !first.empty();
  }));
  const std::string identity = RecordIdentity(std::stoi(first), 1);
  ASSERT_FALSE(identity.empty());
  ASSERT_TRUE(WriteRecord(config + "/preferences.db", identity));
  ASSERT_EQ(chown((config + "/preferences.db").c_str(), 65534, 65534), 0);
  ASSERT_TRUE(WriteFile(go, ""));
  ProcessResult r = started.Finish(outer);
  EXPECT_TRUE(r.exited && r.exit_code == 0) << ReadFile(tmp / "err");
  EXPECT_EQ(ReadFile(tmp / "err").find("another user"), std::string::npos) << ReadFile(tmp / "err");
  EXPECT_EQ(CallCount("vokRun"), 1) << "the launch plays";
}

// 32 launches at once, each in a Flatpak-like sandbox of its own: one game,
// every other launch's message delivered once.
TEST_F(SandboxTest, ThirtyTwoFlatpakLaunchesAtOnceOneGameEveryMessageOnce) {
  const int kLaunches = 32;
  const std::string quit = tmp / "quit";
  std::vector<pid_t> pids;
  for (int i = 0; i < kLaunches; ++i) pids.push_back(Start({kFlatpak}, i, {"launch" + std::to_string(i)}, quit));
  ASSERT_TRUE(WaitFor([&] { return Delivered().size() >= kLaunches - 1u; }, 120000)) << Delivered().size();
  WriteFile(quit, "");
  for (pid_t pid : pids) {
    ProcessResult r = started.Finish(pid);
    EXPECT_TRUE(r.exited && r.exit_code == 0) << pid << " " << r.err;
  }
  EXPECT_EQ(CallCount("vokCreate"), 1);
  std::vector<std::string> got = Delivered();
  std::sort(got.begin(), got.end());
  EXPECT_EQ(std::adjacent_find(got.begin(), got.end()), got.end()) << "a message came twice";
  EXPECT_EQ(got.size(), kLaunches - 1u);
}

// A Flatpak's files are Flatpak's: "-Uninstall" inside one removes nothing,
// even what a list beside it names, says how the game is removed, and never
// that it was.
TEST_F(SandboxTest, UninstallInAFlatpakSaysHowAndRemovesNothing) {
  ASSERT_TRUE(WriteFile(game.resources + "/data.pak", "x"));
  ASSERT_TRUE(WriteFile(game.resources + "/uninstall.log", "File:data.pak\nSelf:"));
  std::vector<std::string> argv, env;
  Wrap({kFlatpak}, 0, {"-Uninstall"}, {"TE_RUN=return", "ORVAN_DIALOG=terminal"}, &argv, &env);
  ProcessResult r = RunProcess(argv, env, "y\ny\n", 60000);
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, std::string("Error: Test Game was installed as a Flatpak.\n\nRemove it with your software "
                               "centre, or with:\nflatpak uninstall ") +
                       kAppId + "\n[OK] \n");
  EXPECT_EQ(r.err.find("removed from your computer"), std::string::npos);
  EXPECT_TRUE(FileExists(game.resources + "/data.pak"));
  EXPECT_TRUE(FileExists(game.resources + "/uninstall.log"));
  EXPECT_NE(Log().find("[main] Uninstall: a Flatpak, nothing removed\n"), std::string::npos) << Log();
}

}  // namespace
