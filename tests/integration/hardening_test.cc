// The launcher against hostile surroundings: a working folder that holds
// another module or another game's list, links planted where it writes,
// another user's folders, signals at awkward moments and inherited settings.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/integration/reliability_support.h"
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

  // One row of the reliability report: what was tried, what the launcher
  // did, what was lost.
  void Note(const std::string& tried, const std::string& did, const std::string& lost) {
    ReliabilityNote({"hostile", tried, did, lost, ::testing::Test::HasFailure() ? "FAILED" : "passed"});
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
  Note("started through a link to the bundle's MacOS folder, and with an argv[0] naming another bundle, from a folder holding a foreign zizuzo.so",
       "loaded the module of the running executable's own bundle (found from /proc/self/exe) and ran the game there, exit status 0",
       "nothing; the foreign module was never opened");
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
  Note("-Uninstall started through a link to the MacOS folder from another game's resources folder",
       "read and worked through its own bundle's uninstall list",
       "nothing of the other game: its files and list untouched");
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
  Note("run as nobody with a HOME of another user (world-writable) holding links at the log, the write probe and the instance lock",
       "used no folder of that HOME; with no home of its own it showed \"FAILED to find a writeable folder\" and ended, exit status 0",
       "nothing: the links' targets byte for byte as before, no file of the running user in that HOME");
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
  Note("run as root with XDG_CONFIG_HOME naming another user's folder, a dangling link at its instance.lock",
       "kept its preferences and lock under its own HOME and ran the game, exit status 0",
       "nothing: the other user's folder unchanged, the link's target never made");
}

// Under umask 000 the user folder is made open to all; it is closed to
// others before the log goes there, rather than refused.
TEST_F(HardeningTest, AUserFolderMadeUnderUmaskZeroIsClosedToOthers) {
  mode_t saved = umask(0);  // inherited by the launcher
  pid_t pid = StartProcess({game.exe}, Env());
  umask(saved);
  ProcessResult r = WaitProcess(pid, 30000);
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(ReadFile(calls).find("vokRun"), std::string::npos) << r.err;
  struct stat st;
  ASSERT_EQ(stat(UserFolder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & S_IWOTH, 0u);  // group write stays: the group is the user's own
  Note("umask 000: the user folder made writable by everybody",
       "took other users' write permission away from its own folder and ran the game, exit status 0",
       "nothing");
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
  Note("a symbolic link, then a FIFO, at the log's path in the user folder",
       "did not open the log (the FIFO used to block the launch for good) and ran the game, exit status 0",
       "the log of those launches; the link's target unchanged");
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
  Note("started with SIGCHLD ignored by its parent, -Uninstall answered OK in the dialog tool",
       "read the tool's answer and removed the listed file, exit status 0",
       "nothing");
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
  Note("ulimit -f of 2 KiB (prlimit), a game that restarts nine times",
       "ran every cycle, exit status 0; writes past the limit failed instead of raising SIGXFSZ",
       "the log past 2 KiB and the preferences writes that needed more room");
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
  Note("the descriptors open while the game runs",
       "every descriptor of its own (log, locks, databases, pipes) is close-on-exec",
       "nothing reaches a program the engine starts");
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A quit request after vokRun returned, in a cycle that restarts, used to be
// pushed into the media layer's queue just before it was destroyed: the next
// cycle ran as if nobody had asked.
TEST_F(HardeningTest, AQuitAfterTheGameEndedMeansNoRestart) {
  pid_t pid = StartProcess({game.exe}, Env({"TE_RESTARTS=5", "TE_CLOSE_SLEEP=1000"}));
  ASSERT_GT(pid, 0);
  StartedProcesses started;
  started.Add(pid);
  ASSERT_TRUE(WaitFor([&] { return ReadFile(calls).find("vokClose") != std::string::npos; }));
  kill(pid, SIGTERM);
  ProcessResult r = started.Finish(pid, 30000);
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(Count(ReadFile(calls), "vokCreate"), 1);
  EXPECT_NE(Log().find("[main] Quit requested: no restart\n[main] Exiting\n"), std::string::npos) << Log();
  Note("SIGTERM while vokClose runs, in a cycle that asks for a restart",
       "ended the process after that cycle, \"[main] Quit requested: no restart\", exit status 0",
       "nothing: the request is no longer destroyed with the media layer's queue");
}

// Another launch stopped while it holds the instance lock (Ctrl-Z, a
// debugger) used to hold every later launch for good. The wait has a bound,
// and a quit request ends it at once, with nothing left behind.
TEST_F(HardeningTest, AStoppedLockHolderDelaysALaunchOnlyBriefly) {
  std::string folder = home + "/.config/orvan";
  ASSERT_TRUE(MakeDirs(folder));
  chmod(folder.c_str(), 0700);
  StartedProcesses started;
  std::string lock = folder + "/instance.lock";
  pid_t holder = fork();
  if (holder == 0) {
    int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
    raise(SIGSTOP);  // stopped for good while it holds the lock
    _exit(0);
  }
  ASSERT_GT(holder, 0);
  started.Add(holder);
  int status = 0;
  ASSERT_EQ(waitpid(holder, &status, WUNTRACED), holder);
  ASSERT_TRUE(WIFSTOPPED(status));

  ProcessResult r = RunProcess({game.exe}, Env(), "", 30000);
  ASSERT_TRUE(r.exited) << (r.timed_out ? "timed out" : "signal");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(Count(ReadFile(calls), "vokRun"), 1);

  RemoveTree(calls);
  unlink((UserFolder() + "/Game.txt").c_str());
  pid_t pid = started.Add(StartProcess({game.exe}, Env()));
  // The instance guard comes right after this line; the lock is still held.
  ASSERT_TRUE(WaitFor([&] { return Log().find("[main] Orvan Initialized") != std::string::npos; }));
  kill(pid, SIGTERM);
  r = started.Finish(pid, 30000);
  ASSERT_TRUE(r.exited) << (r.timed_out ? "timed out" : "signal");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(Count(ReadFile(calls), "vokCreate"), 0);
  EXPECT_NE(Log().find("[main] Quit requested before the game ran\n[main] Exiting\n"), std::string::npos)
      << Log();
  Note("another process stopped (SIGSTOP) while it holds the instance lock; then SIGTERM during that wait",
       "waited 3 s for the lock, then ran the game without it; the SIGTERM ended the launch before the game, record released, log closed, exit status 0",
       "nothing");
}

// A dialog tool that never ends (or a player who never answers) used to keep
// the launcher until SIGKILL. A quit request ends the tool and is Cancel.
TEST_F(HardeningTest, AQuitRequestClosesADialogAsCancel) {
  std::string bin = tmp / "bin";
  ASSERT_TRUE(MakeDirs(bin));
  std::string toolPid = tmp / "tool.pid";
  ASSERT_TRUE(WriteFile(bin + "/zenity", "#!/bin/sh\necho $$ > \"" + toolPid + "\"\nexec sleep 600\n"));
  chmod((bin + "/zenity").c_str(), 0755);
  ASSERT_TRUE(WriteFile(game.resources + "/uninstall.log", "File:a.dat\n"));
  ASSERT_TRUE(WriteFile(game.resources + "/a.dat", "x"));
  StartedProcesses started;
  pid_t pid = started.Add(StartProcess(
      {game.exe, "-Uninstall"}, Env({"ORVAN_DIALOG=gui", "DISPLAY=:99", "PATH=" + bin + ":/usr/bin:/bin"})));
  ASSERT_TRUE(WaitFor([&] { return !ReadFile(toolPid).empty(); }));
  pid_t tool = atoi(ReadFile(toolPid).c_str());
  kill(pid, SIGHUP);
  ProcessResult r = started.Finish(pid, 10000);
  ASSERT_TRUE(r.exited) << (r.timed_out ? "timed out" : "signal");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(FileExists(game.resources + "/a.dat"));
  EXPECT_NE(kill(tool, 0), 0) << "the dialog tool still runs";
  Note("SIGHUP while the uninstall question is shown by a dialog tool that never ends",
       "ended the tool and took the request as Cancel, exit status 0",
       "nothing: no file removed, no tool left running");
}

// Ctrl-C at the terminal's question did nothing: the read was restarted.
TEST_F(HardeningTest, CtrlCAtTheTerminalQuestionIsCancel) {
  ASSERT_TRUE(WriteFile(game.resources + "/uninstall.log", "File:a.dat\n"));
  ASSERT_TRUE(WriteFile(game.resources + "/a.dat", "x"));
  int in[2];
  ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);  // held open, never written: nobody answers
  std::vector<std::string> env = Env({"ORVAN_DIALOG=terminal"});
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string exe = game.exe, flag = "-Uninstall";
  char* argv[] = {exe.data(), flag.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  StartedProcesses started;
  started.Add(pid);
  close(in[0]);
  ASSERT_TRUE(WaitFor([&] { return Log().find("Initialized") != std::string::npos; }));
  usleep(300 * 1000);
  kill(pid, SIGINT);
  ProcessResult r = started.Finish(pid, 10000);
  close(in[1]);
  ASSERT_TRUE(r.exited) << (r.timed_out ? "timed out" : "signal");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(FileExists(game.resources + "/a.dat"));
  Note("SIGINT (Ctrl-C) at the terminal's uninstall question, nobody answering",
       "took it as Cancel and ended, exit status 0",
       "nothing: no file removed");
}

// Preferences databases of garbage (or locked) hold no record, yet a second
// launch still finds the running game: the game's own lock says so.
TEST_F(HardeningTest, OneGameWhileThePreferencesCannotBeUsed) {
  for (const std::string& folder : {home + "/.config/orvan", home + "/shared-prefs"}) {
    ASSERT_TRUE(MakeDirs(folder));
    chmod(folder.c_str(), 0700);
    ASSERT_TRUE(WriteFile(folder + "/preferences.db", std::string(4096, 'g')));
  }
  std::string done = tmp / "done";
  StartedProcesses started;
  pid_t first = started.Add(StartProcess({game.exe}, Env({"TE_RUN=wait:" + done})));
  ASSERT_TRUE(WaitFor([&] { return ReadFile(calls).find("vokRun") != std::string::npos; }));
  ProcessResult second = RunProcess({game.exe, "level2"}, Env(), "", 30000);
  ASSERT_TRUE(second.exited);
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_EQ(second.err, "") << "the hand-off is not a failure to report";
  // Found through the game lock, reached through the channel like any other.
  ASSERT_TRUE(WaitFor([&] { return ReadFile(calls).find("vokSendIPC CommandLine|") != std::string::npos; }));
  EXPECT_NE(ReadFile(calls).find("|level2|"), std::string::npos) << ReadFile(calls);
  ASSERT_TRUE(WriteFile(done, ""));
  EXPECT_TRUE(started.Finish(first, 30000).exited);
  EXPECT_EQ(Count(ReadFile(calls), "vokRun"), 1) << ReadFile(calls);
  EXPECT_EQ(ReadFile(home + "/.config/orvan/preferences.db"), std::string(4096, 'g'));
  Note("preferences databases of garbage (both scopes), a second launch while the game runs",
       "the second launch found the running game through its game.lock and handed over its command line, exit status 0",
       "nothing: the garbage files unchanged; one game ran");
}

}  // namespace
