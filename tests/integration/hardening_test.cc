// The launcher against hostile surroundings: a working folder that holds
// another module or another game's list, links planted where it writes,
// another user's folders, signals at awkward moments and inherited settings.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/game_test.h"
#include "tests/support/test_support.h"

using namespace orvan_test;

namespace {

class HardeningTest : public GameTest {
 protected:
  void SetUp() override {
    MakeGame(ORVAN_LAUNCHER, ORVAN_TEST_ENGINE);
    foreign = tmp / "foreign";
    MakeDirs(foreign);
  }
  std::vector<std::string> Env(const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> all = {"TE_LOG=" + calls};
    all.insert(all.end(), extra.begin(), extra.end());
    return LaunchEnv(home, all);
  }
  // `argv` run from the folder `cwd`.
  ProcessResult RunIn(const std::string& cwd, std::vector<std::string> argv,
                      const std::vector<std::string>& env, const std::string& input = "") {
    argv.insert(argv.begin(), {"/usr/bin/env", "-C", cwd});
    return RunProcess(argv, env, input, 30000);
  }
  std::string Resources() const {
    char* real = realpath(game.resources.c_str(), nullptr);
    std::string r = real != nullptr ? real : "";
    free(real);
    return r;
  }

  std::string foreign;  // the player's working folder
};

// Started through a link to the bundle's MacOS folder, or with an argv[0]
// that names no bundle, the launcher used to run whatever "zizuzo.so" the
// working folder held. It loads the bundle's own module, from the bundle's
// resources folder, whatever argv[0] says.
TEST_F(HardeningTest, TheModuleComesFromTheRunningExecutablesBundle) {
  ASSERT_TRUE(WriteFile(foreign + "/zizuzo.so", "not the game's module"));
  std::string bin = tmp / "bin";
  ASSERT_EQ(symlink((game.app + "/Contents/MacOS").c_str(), bin.c_str()), 0);
  const std::vector<std::string> starts[] = {
      {bin + "/Game"},
      {"/bin/bash", "-c", "exec -a /nowhere/Other.app/Contents/MacOS/Game \"$0\"", game.exe},
  };
  for (const std::vector<std::string>& start : starts) {
    RemoveTree(calls);
    ProcessResult r = RunIn(foreign, start, Env());
    ASSERT_TRUE(r.exited) << start[0];
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err.find("Can't load"), std::string::npos) << r.err;
    std::string got = ReadFile(calls);
    EXPECT_NE(got.find("cwd=" + Resources() + "\n"), std::string::npos) << got;
    EXPECT_NE(got.find("vokClose -> 0"), std::string::npos) << got;
  }
}

// -Uninstall started from another game's resources folder used that game's
// list: it removed the other game's files.
TEST_F(HardeningTest, UninstallReadsOnlyItsOwnList) {
  ASSERT_TRUE(WriteFile(foreign + "/uninstall.log", "File:other-game.dat\nSelf:"));
  ASSERT_TRUE(WriteFile(foreign + "/other-game.dat", "x"));
  ASSERT_TRUE(WriteFile(game.resources + "/uninstall.log", "File:mine.dat\n"));
  ASSERT_TRUE(WriteFile(game.resources + "/mine.dat", "x"));
  std::string bin = tmp / "bin";
  ASSERT_EQ(symlink((game.app + "/Contents/MacOS").c_str(), bin.c_str()), 0);
  ProcessResult r = RunIn(foreign, {bin + "/Game", "-Uninstall"}, Env({"ORVAN_DIALOG=terminal"}), "y\nn\n");
  ASSERT_TRUE(r.exited);
  EXPECT_TRUE(FileExists(foreign + "/other-game.dat"));
  EXPECT_TRUE(FileExists(foreign + "/uninstall.log"));
  EXPECT_FALSE(FileExists(game.resources + "/mine.dat")) << r.err;
}

// Runs as `nobody`: the whole test folder must be reachable for that user.
std::vector<std::string> AsNobody(std::vector<std::string> argv) {
  argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
  return argv;
}

void MakeOpenFolders(const std::string& path) {
  ASSERT_TRUE(MakeDirs(path));
  for (std::string p = path; p.find("/home") != std::string::npos; p = p.substr(0, p.rfind('/'))) {
    chmod(p.c_str(), 0777);
  }
}

// Everything below `dir` that `uid` made.
std::vector<std::string> OwnedBy(const std::string& dir, uid_t uid) {
  std::vector<std::string> found;
  std::vector<std::string> todo = {dir};
  while (!todo.empty()) {
    std::string d = todo.back();
    todo.pop_back();
    DIR* h = opendir(d.c_str());
    if (h == nullptr) continue;
    while (dirent* e = readdir(h)) {
      std::string n = e->d_name;
      if (n == "." || n == "..") continue;
      std::string p = d + "/" + n;
      struct stat st;
      if (lstat(p.c_str(), &st) != 0) continue;
      if (st.st_uid == uid) found.push_back(p);
      if (S_ISDIR(st.st_mode)) todo.push_back(p);
    }
    closedir(h);
  }
  return found;
}

// An administrator (here: nobody) runs the game with a HOME that is not
// theirs, which the owner could prepare: links at the probe, the log and the
// lock. Nothing is written in that HOME, and nothing through the links.
TEST_F(HardeningTest, NothingIsWrittenInAHomeThatIsNotTheRunningUsers) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  chmod(tmp.path().c_str(), 0755);
  std::string folder = UserFolder();
  MakeOpenFolders(folder);
  MakeOpenFolders(home + "/.config/orvan");
  std::string victim = tmp / "victim";
  ASSERT_TRUE(WriteFile(victim, "precious"));
  ASSERT_EQ(chown(victim.c_str(), 65534, 65534), 0);
  ASSERT_EQ(symlink(victim.c_str(), (folder + "/Game.txt").c_str()), 0);
  ASSERT_EQ(symlink(victim.c_str(), (folder + "/__BRF_WRITE_TEST__.txt").c_str()), 0);
  ASSERT_EQ(symlink((tmp / "made-by-lock").c_str(), (home + "/.config/orvan/instance.lock").c_str()), 0);

  ProcessResult r = RunProcess(AsNobody({game.exe}), Env(), "", 30000);
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.err.find("FAILED to find a writeable folder"), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(victim), "precious");
  EXPECT_FALSE(FileExists(tmp / "made-by-lock"));
  EXPECT_EQ(OwnedBy(home, 65534), std::vector<std::string>());
}

// Root runs the game with the preferences folder of another user (sudo -E
// keeps XDG_CONFIG_HOME): that folder is left alone, and its planted lock
// link leads nowhere; the game runs with root's own.
TEST_F(HardeningTest, AnotherUsersConfigFolderIsNotUsed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to own folders of another user";
  std::string xdg = tmp / "xdg";
  ASSERT_TRUE(MakeDirs(xdg + "/orvan"));
  ASSERT_EQ(symlink((tmp / "made-by-lock").c_str(), (xdg + "/orvan/instance.lock").c_str()), 0);
  ASSERT_EQ(chown(xdg.c_str(), 65534, 65534), 0);
  ASSERT_EQ(chown((xdg + "/orvan").c_str(), 65534, 65534), 0);
  ASSERT_EQ(lchown((xdg + "/orvan/instance.lock").c_str(), 65534, 65534), 0);

  ProcessResult r = RunProcess({game.exe}, Env({"XDG_CONFIG_HOME=" + xdg}), "", 30000);
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(ReadFile(calls).find("vokRun"), std::string::npos) << r.err;
  EXPECT_FALSE(FileExists(tmp / "made-by-lock"));
  EXPECT_FALSE(FileExists(xdg + "/orvan/preferences.db"));
  EXPECT_EQ(OwnedBy(xdg, 0), std::vector<std::string>());
  EXPECT_TRUE(FileExists(home + "/.config/orvan/instance.lock"));
}

// A link or a FIFO at the log's own name, in the user's own folder: the log
// is not opened (a FIFO used to block the launch for good), the game runs.
TEST_F(HardeningTest, ALogPathThatIsNotARegularFileIsNotOpened) {
  std::string folder = UserFolder();
  ASSERT_TRUE(MakeDirs(folder));
  chmod(folder.c_str(), 0700);
  std::string other = tmp / "other.txt";
  ASSERT_TRUE(WriteFile(other, "kept"));
  for (int fifo = 0; fifo < 2; ++fifo) {
    unlink((folder + "/Game.txt").c_str());
    if (fifo) {
      ASSERT_EQ(mkfifo((folder + "/Game.txt").c_str(), 0600), 0);
    } else {
      ASSERT_EQ(symlink(other.c_str(), (folder + "/Game.txt").c_str()), 0);
    }
    RemoveTree(calls);
    ProcessResult r = RunProcess({game.exe}, Env(), "", 20000);
    ASSERT_TRUE(r.exited) << (fifo ? "FIFO" : "link");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(ReadFile(calls).find("vokClose"), std::string::npos);
    EXPECT_EQ(ReadFile(other), "kept");
  }
}

// A parent that ignores SIGCHLD made every dialog tool's answer unreadable,
// so the uninstall question counted as Cancel.
TEST_F(HardeningTest, AnIgnoredSigchldFromTheParentDoesNotCancelDialogs) {
  std::string bin = tmp / "bin";
  ASSERT_TRUE(MakeDirs(bin));
  for (const char* tool : {"zenity", "xdg-open"}) {
    ASSERT_TRUE(WriteFile(bin + "/" + tool, "#!/bin/sh\nexit 0\n"));
    chmod((bin + "/" + tool).c_str(), 0755);
  }
  ASSERT_TRUE(WriteFile(game.resources + "/uninstall.log", "File:a.dat\n"));
  ASSERT_TRUE(WriteFile(game.resources + "/a.dat", "x"));
  std::vector<std::string> env =
      Env({"ORVAN_DIALOG=gui", "DISPLAY=:99", "PATH=" + bin + ":/usr/bin:/bin"});
  struct sigaction ignore, saved;
  memset(&ignore, 0, sizeof ignore);
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGCHLD, &ignore, &saved);  // inherited by the child, kept across exec
  pid_t pid = StartProcess({game.exe, "-Uninstall"}, env);
  sigaction(SIGCHLD, &saved, nullptr);
  ASSERT_GT(pid, 0);
  ProcessResult r = WaitProcess(pid, 30000);
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_FALSE(FileExists(game.resources + "/a.dat"));
}

// With `ulimit -f` below what the launcher writes, it used to die of
// SIGXFSZ; the writes past the limit fail and the launch goes on.
TEST_F(HardeningTest, AFileSizeLimitFailsWritesInsteadOfEndingTheLauncher) {
  ProcessResult r = RunProcess({"/usr/bin/prlimit", "--fsize=2048", "--", game.exe},
                               Env({"TE_RESTARTS=9"}), "", 30000);
  ASSERT_TRUE(r.exited) << "signal " << r.signal;
  EXPECT_EQ(r.exit_code, 0);
  std::string log = Log();
  EXPECT_LE(log.size(), 2048u);
  EXPECT_EQ(log.rfind("EXE LOG opened ", 0), 0u) << log;
}

// No descriptor of the launcher's reaches a program the engine starts.
TEST_F(HardeningTest, NoDescriptorOfTheLauncherIsInherited) {
  std::string done = tmp / "done";
  pid_t pid = StartProcess({game.exe}, Env({"TE_RUN=wait:" + done}));
  ASSERT_GT(pid, 0);
  StartedProcesses started;
  started.Add(pid);
  ASSERT_TRUE(WaitFor([&] { return ReadFile(calls).find("vokRun") != std::string::npos; }));
  std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  std::vector<std::string> leaking;
  if (DIR* d = opendir(fds.c_str())) {
    while (dirent* e = readdir(d)) {
      int fd = atoi(e->d_name);
      // Passed through from whoever started the test is not the launcher's.
      if (e->d_name[0] == '.' || fd <= 2 || (fcntl(fd, F_GETFD) >= 0 && !(fcntl(fd, F_GETFD) & FD_CLOEXEC))) {
        continue;
      }
      std::string info = ReadFile("/proc/" + std::to_string(pid) + "/fdinfo/" + e->d_name);
      size_t at = info.find("flags:");
      unsigned long flags = at == std::string::npos ? 0 : strtoul(info.c_str() + at + 6, nullptr, 8);
      if ((flags & O_CLOEXEC) == 0) {
        char target[4096] = "";
        ssize_t n = readlink((fds + "/" + e->d_name).c_str(), target, sizeof target - 1);
        if (n > 0) target[n] = '\0';
        leaking.push_back(std::string(e->d_name) + " -> " + target);
      }
    }
    closedir(d);
  }
  EXPECT_EQ(leaking, std::vector<std::string>());
  ASSERT_TRUE(WriteFile(done, ""));
  ProcessResult r = started.Finish(pid, 30000);
  EXPECT_TRUE(r.exited);
}

}  // namespace
