// A second launch and the running game, with real processes: what reaches
// the engine, on which thread and when, and what a launch that cannot hand
// over says.
#include <gtest/gtest.h>

#include <signal.h>
#include <sqlite3.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/game_test.h"
#include "tests/support/test_support.h"
#include "tests/support/xserver.h"

using namespace orvan_test;

namespace {

class HandOffTest : public GameTest {
 protected:
  void SetUp() override { MakeGame(ORVAN_LAUNCHER, ORVAN_TEST_ENGINE); }

  std::vector<std::string> Env(std::vector<std::string> extra = {}) const {
    std::vector<std::string> env = {"TE_LOG=" + calls, "TE_IPC_CONTEXT=1"};
    env.insert(env.end(), extra.begin(), extra.end());
    return LaunchEnv(home, env);
  }
  pid_t StartGame(const std::vector<std::string>& extra = {"TE_RUN=poll"}) {
    pid_t pid = started.Add(StartProcess({game.exe}, Env(extra)));
    EXPECT_TRUE(WaitFor([&] { return CallCount("vokRun") >= 1; })) << "the game did not start";
    return pid;
  }
  ProcessResult Second(const std::vector<std::string>& args, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv = {game.exe};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProcess(argv, Env(extra), "", 30000);
  }
  std::string HandOff(const std::vector<std::string>& args, const char* context = " [thread=main run=1]") const {
    std::string m = "CommandLine|" + game.exe + "|";
    for (const std::string& a : args) m += a + "|";
    return m + context;
  }
  ProcessResult Quit(pid_t pid) {
    kill(pid, SIGTERM);
    return started.Finish(pid);
  }
  std::string Socket() const { return home + "/.run/orvan-com.brambleford.Test Game.sock"; }

  StartedProcesses started;
};

// Inside vokRun, on the engine's thread, from inside its event calls: an
// engine that polls and one that blocks in SDL_WaitEvent (woken for it),
// each polling again inside vokSendIPC without being handed a second message.
TEST_F(HandOffTest, ReachesTheEngineOnItsThreadWhileItWaitsForEvents) {
  for (const char* run : {"TE_RUN=poll", "TE_RUN=waitevent"}) {
    SCOPED_TRACE(run);
    RemoveTree(calls);
    pid_t first = StartGame({run, "TE_IPC_POLL=1"});
    for (int i = 0; i < 3; ++i) {
      ProcessResult r = Second({"-level", std::to_string(i), "with | bar"});
      ASSERT_TRUE(r.exited);
      EXPECT_EQ(r.exit_code, 0);
      EXPECT_EQ(r.err, "");
    }
    ASSERT_TRUE(WaitFor([&] { return Delivered().size() == 3; })) << ReadFile(calls);
    ProcessResult r = Quit(first);
    ASSERT_TRUE(r.exited);
    std::vector<std::string> expected;
    for (int i = 0; i < 3; ++i) expected.push_back(HandOff({"-level", std::to_string(i), "with | bar"}));
    EXPECT_EQ(Delivered(), expected);
    EXPECT_EQ(CallCount("reentered"), 0);
    EXPECT_EQ(CallCount("vokCreate"), 1);
    EXPECT_NE(Log().find("[SendIPC] " + HandOff({"-level", "2", "with | bar"}, "\n")), std::string::npos);
    EXPECT_EQ(Log().find("[Channel]"), std::string::npos) << "nothing refused or dropped";
  }
}

TEST_F(HandOffTest, TwentyHandOffsArriveOnceEachInOrder) {
  pid_t first = StartGame();
  std::vector<std::string> expected;
  for (int i = 0; i < 20; ++i) {
    ProcessResult r = Second({std::to_string(i)});
    ASSERT_TRUE(r.exited && r.exit_code == 0) << r.err;
    expected.push_back(HandOff({std::to_string(i)}));
  }
  ASSERT_TRUE(WaitFor([&] { return Delivered().size() >= 20; }));
  Quit(first);
  EXPECT_EQ(Delivered(), expected);
}

// Across a restart the channel stays: a launch between the cycles is kept
// for the next one (after vokCreate, before vokRun) instead of starting a
// second game.
TEST_F(HandOffTest, MessagesBetweenCyclesWaitForTheNextOne) {
  const std::string goOn = tmp / "go-on";
  pid_t first = StartGame({"TE_RUN=poll", "TE_RESTARTS=1", "TE_CLOSE_WAIT=" + goOn});
  ASSERT_TRUE(Second({"one"}).exited);
  ASSERT_TRUE(WaitFor([&] { return Delivered().size() == 1; }));
  kill(first, SIGTERM);
  ASSERT_TRUE(WaitFor([&] { return CallCount("vokClose -> 1") == 1; }));
  ProcessResult between = Second({"two"});
  EXPECT_TRUE(between.exited && between.exit_code == 0 && between.err.empty()) << between.err;
  WriteFile(goOn, "");
  ASSERT_TRUE(WaitFor([&] { return CallCount("vokRun") == 2; }));
  ASSERT_TRUE(Second({"three"}).exited);
  ASSERT_TRUE(WaitFor([&] { return Delivered().size() == 3; }));
  Quit(first);

  EXPECT_EQ(CallCount("vokCreate"), 2) << "one game, two cycles";
  std::vector<std::string> expected = {HandOff({"one"}), HandOff({"two"}, " [thread=main run=0]"),
                                       HandOff({"three"})};
  EXPECT_EQ(Delivered(), expected);
  // "two" came right after the second create, before its vokRun.
  std::vector<std::string> lines = Calls();
  int runs = 0;
  for (const std::string& line : lines) {
    if (line.rfind("vokRun", 0) == 0) ++runs;
    if (line.find("|two|") != std::string::npos) {
      EXPECT_EQ(runs, 1);
    }
  }
}

// Once its last cycle has ended the game takes no more hand-offs, however
// long its teardown takes: a launch then waits for it to end and plays,
// instead of handing its message to a game that will never take it.
TEST_F(HandOffTest, ALaunchDuringTheLastTeardownPlaysInsteadOfHandingOver) {
  pid_t first = StartGame({"TE_RUN=poll", "TE_QUIT_SLEEP=700"});
  kill(first, SIGTERM);
  ASSERT_TRUE(WaitFor([&] { return CallCount("teardown slowed") == 1; })) << ReadFile(calls);
  ProcessResult second = Second({"two"});
  EXPECT_TRUE(second.exited && second.exit_code == 0) << second.err;
  EXPECT_TRUE(started.Finish(first).exited);
  EXPECT_EQ(CallCount("vokCreate"), 2) << "the second launch played\n" << ReadFile(calls);
  EXPECT_TRUE(Delivered().empty()) << "nothing handed to the ending game";
}

TEST_F(HandOffTest, AfterAKilledGameTheNextLaunchPlaysAndLaterOnesReachIt) {
  pid_t first = StartGame();
  kill(first, SIGKILL);
  started.Finish(first);
  ASSERT_TRUE(FileExists(Socket())) << "a killed game leaves its socket";

  pid_t next = started.Add(StartProcess({game.exe, "next"}, Env({"TE_RUN=poll"})));
  ASSERT_TRUE(WaitFor([&] { return CallCount("vokRun") == 2; }));
  ProcessResult r = Second({"later"});
  EXPECT_TRUE(r.exited && r.exit_code == 0 && r.err.empty()) << r.err;
  ASSERT_TRUE(WaitFor([&] { return Delivered().size() == 1; }));
  Quit(next);
  EXPECT_EQ(Delivered(), std::vector<std::string>{HandOff({"later"})});
  EXPECT_FALSE(FileExists(Socket())) << "removed when the game ended";
}

// A stopped game: the launch waits a bounded time, says so, and leaves
// nothing behind for the game to find when it goes on.
TEST_F(HandOffTest, AStoppedGameIsReportedNotWaitedFor) {
  pid_t first = StartGame();
  kill(first, SIGSTOP);
  // Stopped for certain, not just signalled: the state letter of its stat.
  ASSERT_TRUE(WaitFor([&] {
    std::string stat = ReadFile("/proc/" + std::to_string(first) + "/stat");
    size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'T';
  }));
  ProcessResult r = Second({"while stopped"});
  kill(first, SIGCONT);
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.err.find("is already running but does not respond"), std::string::npos) << r.err;
  EXPECT_EQ(CallCount("vokCreate"), 1);

  ProcessResult after = Second({"after"});
  EXPECT_TRUE(after.exited && after.err.empty()) << after.err;
  ASSERT_TRUE(WaitFor([&] { return Delivered().size() >= 1; }));
  Quit(first);
  EXPECT_EQ(Delivered(), std::vector<std::string>{HandOff({"after"})});
  EXPECT_NE(Log().find("[Channel] dropped a message whose sender gave up waiting"), std::string::npos);
}

// Peers that are not a second launch: garbage, a huge message, a stream
// socket, one that says nothing. Each is refused and logged; the game and
// the next real launch are not affected.
TEST_F(HandOffTest, HostilePeersAreRefusedAndTheGameGoesOn) {
  pid_t first = StartGame();
  auto raw = [&](int type) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "%s", Socket().c_str());
    int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(fd);
      fd = -1;
    }
    return fd;
  };
  char answer = 0;
  int garbage = raw(SOCK_SEQPACKET);
  ASSERT_GE(garbage, 0);
  ASSERT_EQ(send(garbage, "\x01\xff garbage", 10, 0), 10);
  EXPECT_EQ(recv(garbage, &answer, 1, 0), 1);
  EXPECT_EQ(answer, 'R');
  close(garbage);
  int huge = raw(SOCK_SEQPACKET);
  ASSERT_GE(huge, 0);
  std::string big(200000, 'C');
  big.replace(0, 12, "CommandLine|");
  ASSERT_EQ(send(huge, big.data(), big.size(), 0), static_cast<ssize_t>(big.size()));
  EXPECT_EQ(recv(huge, &answer, 1, 0), 1);
  EXPECT_EQ(answer, 'R');
  close(huge);
  std::string mega(1 << 20, 'C');
  int tooBig = raw(SOCK_SEQPACKET);
  ASSERT_GE(tooBig, 0);
  EXPECT_EQ(send(tooBig, mega.data(), mega.size(), MSG_DONTWAIT), -1) << "a megabyte never leaves its sender";
  close(tooBig);
  EXPECT_EQ(raw(SOCK_STREAM), -1);
  int silent = raw(SOCK_SEQPACKET);
  ASSERT_GE(silent, 0);

  ProcessResult r = Second({"real"});
  EXPECT_TRUE(r.exited && r.err.empty()) << r.err;
  ASSERT_TRUE(WaitFor([&] { return Delivered().size() >= 1; }));
  // Served beside the real launch, the silent one is dropped in its time.
  EXPECT_TRUE(WaitFor([&] { return Log().find("[Channel] dropped a peer that sent nothing") != std::string::npos; }));
  close(silent);
  Quit(first);
  EXPECT_EQ(Delivered(), std::vector<std::string>{HandOff({"real"})});
  const std::string log = Log();
  EXPECT_NE(log.find("[Channel] refused a message that is none of the game's"), std::string::npos) << log;
  EXPECT_NE(log.find("[Channel] refused a message longer than 4095 bytes"), std::string::npos) << log;
  EXPECT_NE(log.find("[Channel] dropped a peer that sent nothing"), std::string::npos) << log;
}

// Runtime folders the channel cannot use: one open to others is passed
// over for a private one of our own; one too long for a socket leaves the
// game without a channel, which both launches say.
TEST_F(HandOffTest, AnUnusableRuntimeFolderIsToldNotHidden) {
  const std::string open = tmp / "open";
  MakeDirs(open);
  chmod(open.c_str(), 0755);
  // A name of this test's own: the fallback folder is shared by every test.
  const std::string name = "TE_LONG=Relay Fallback " + std::to_string(getpid());
  pid_t first = StartGame({"TE_RUN=poll", "XDG_RUNTIME_DIR=" + open, name});
  ProcessResult r = Second({"via fallback"}, {"XDG_RUNTIME_DIR=" + open, name});
  EXPECT_TRUE(r.exited && r.err.empty()) << r.err;
  ASSERT_TRUE(WaitFor([&] { return Delivered().size() == 1; }));
  Quit(first);

  RemoveTree(calls);
  const std::string deep = tmp / std::string(110, 'd');
  MakeDirs(deep);
  chmod(deep.c_str(), 0700);
  first = StartGame({"TE_RUN=poll", "XDG_RUNTIME_DIR=" + deep});
  r = Second({"lost"}, {"XDG_RUNTIME_DIR=" + deep});
  ASSERT_TRUE(r.exited);
  EXPECT_NE(r.err.find("is already running, but this launch cannot reach it"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("too long"), std::string::npos) << r.err;
  Quit(first);
  EXPECT_EQ(CallCount("vokCreate"), 1);
  EXPECT_NE(Log().find("[Channel] second launches cannot reach this game"), std::string::npos);
}

}  // namespace

namespace {

// Files given with the desktop's switch: each one that exists becomes an
// "OpenFile|" message with its bytes as they are (a name need not be UTF-8);
// one that does not is named in an alert and not sent. On a first launch
// they follow vokCreate; a second launch sends them after its hand-off.
TEST_F(HandOffTest, FilesAfterTheDesktopSwitchReachTheGame) {
  const std::string latin1 = tmp / "caf\xe9.sav";
  const std::string plain = tmp / "plain.sav";
  ASSERT_TRUE(WriteFile(latin1, "") && WriteFile(plain, ""));
  const std::string missing = tmp / "missing.sav";
  pid_t first = started.Add(
      StartProcess({game.exe, "-x", "--orvan-open-files", plain, missing}, Env({"TE_RUN=poll"}), "", tmp / "first.err"));
  ASSERT_TRUE(WaitFor([&] { return CallCount("vokRun") == 1; }));
  ProcessResult r = Second({"--orvan-open-files", latin1});
  EXPECT_TRUE(r.exited && r.err.empty()) << r.err;
  ASSERT_TRUE(WaitFor([&] { return Delivered().size() == 3; }));
  Quit(first);

  std::vector<std::string> expected = {"OpenFile|" + plain + " [thread=main run=0]",
                                       HandOff({}), "OpenFile|" + latin1 + " [thread=main run=1]"};
  EXPECT_EQ(Delivered(), expected);
  EXPECT_EQ(CallCount("argv[1]=-x"), 1);
  EXPECT_EQ(CallCount("vokCreate argc=2"), 1) << "the switch and the files are not the engine's";
  EXPECT_NE(ReadFile(tmp / "first.err").find("Cannot open " + missing), std::string::npos);
}

}  // namespace

namespace {

std::string Trim(const std::string& text) {
  size_t end = text.find_last_not_of(" \n");
  return end == std::string::npos ? "" : text.substr(0, end + 1);
}

// Under a real window manager (openbox on a private Xvfb): another window
// covers the game, a second launch with a desktop's startup id comes, and
// the game's window is the active one afterwards.
TEST_F(HandOffTest, ASecondLaunchBringsTheGameToTheFront) {
  const std::string xvfb = FindProgram("Xvfb"), openbox = FindProgram("openbox"),
                    xdotool = FindProgram("xdotool"), xmessage = FindProgram("xmessage");
  if (xvfb.empty() || openbox.empty() || xdotool.empty() || xmessage.empty() ||
      FindProgram("xprop").empty()) {
    GTEST_SKIP() << "needs Xvfb, openbox, xdotool and xmessage (Debian: xvfb openbox xdotool x11-utils)";
  }
  XServer x(xvfb, tmp / "xvfb.log");
  ASSERT_FALSE(x.display().empty()) << ReadFile(tmp / "xvfb.log");
  const std::vector<std::string> env =
      LaunchEnv(home, {"DISPLAY=" + x.display(), "SDL_VIDEODRIVER=x11", "ASAN_OPTIONS=detect_leaks=0"});
  started.Add(StartProcess({openbox}, env, tmp / "openbox.out", tmp / "openbox.err"));
  const std::string xprop = FindProgram("xprop");
  ASSERT_TRUE(WaitFor([&] {
    return RunProcess({xprop, "-root", "_NET_SUPPORTING_WM_CHECK"}, env, "", 10000).out.find("window id") !=
           std::string::npos;
  })) << "openbox did not start: " << ReadFile(tmp / "openbox.err");
  auto active = [&] { return Trim(RunProcess({xdotool, "getactivewindow", "getwindowname"}, env, "", 10000).out); };
  const std::string demo = std::string(ORVAN_BINARY_DIR) + "/OrvanDemo.app/Contents/MacOS/OrvanDemo";
  pid_t game = started.Add(StartProcess({demo}, env, tmp / "game.out", tmp / "game.err"));
  ASSERT_TRUE(WaitFor([&] { return active() == "Orvan Demo"; })) << active() << ReadFile(tmp / "game.err");

  started.Add(StartProcess({xmessage, "-geometry", "700x500+0+0", "on top"}, env));
  ASSERT_TRUE(WaitFor([&] { return active() == "xmessage"; }));
  std::vector<std::string> second = env;
  second.push_back("DESKTOP_STARTUP_ID=orvan-test-" + std::to_string(getpid()) + "_TIME0");
  ProcessResult r = RunProcess({demo}, second, "", 30000);
  EXPECT_TRUE(r.exited && r.exit_code == 0) << r.err;
  EXPECT_TRUE(WaitFor([&] { return active() == "Orvan Demo"; }, 5000)) << "active: " << active();
  kill(game, SIGTERM);
  EXPECT_TRUE(started.Finish(game).exited);
}

}  // namespace

namespace {

// 32 launches at once, each with an argument of its own: one game, and the
// other 31 messages each delivered once (load: about a second, more under
// valgrind).
class HandOffLoadTest : public HandOffTest {};

TEST_F(HandOffLoadTest, ThirtyTwoLaunchesAtOnceOneGameEveryMessageOnce) {
  const int kLaunches = 32;
  std::vector<pid_t> pids;
  for (int i = 0; i < kLaunches; ++i) {
    pids.push_back(started.Add(StartProcess({game.exe, "launch" + std::to_string(i)}, Env({"TE_RUN=poll"}))));
  }
  ASSERT_TRUE(WaitFor([&] { return Delivered().size() >= kLaunches - 1u; }, 60000)) << Delivered().size();
  // The game is the launch that recorded its pid; every other one has ended.
  pid_t gamePid = -1;
  for (const std::string& line : Calls()) {
    if (line.rfind("pid=", 0) == 0) gamePid = std::stoi(line.substr(4));
  }
  ASSERT_GT(gamePid, 0);
  EXPECT_TRUE(Quit(gamePid).exited);
  for (pid_t pid : pids) {
    if (pid == gamePid) continue;
    ProcessResult r = started.Finish(pid);
    EXPECT_TRUE(r.exited && r.exit_code == 0) << pid;
  }
  EXPECT_EQ(CallCount("vokCreate"), 1);
  std::vector<std::string> got = Delivered();
  std::sort(got.begin(), got.end());
  EXPECT_EQ(std::adjacent_find(got.begin(), got.end()), got.end()) << "a message came twice";
  EXPECT_EQ(got.size(), kLaunches - 1u);
}

}  // namespace

namespace {

// The game runs for another user (recorded for all users): a launch of
// this user does not start a second game beside it and says why. Needs
// root, to run the first game as nobody.
TEST_F(HandOffTest, AGameOfAnotherUserIsNamedInAnAlert) {
  const std::string setpriv = FindProgram("setpriv");
  if (getuid() != 0 || setpriv.empty()) GTEST_SKIP() << "needs root and setpriv";
  const uid_t nobody = 65534;
  const gid_t nogroup = 65534;
  chmod(tmp.path().c_str(), 0755);
  const std::string shared = tmp / "shared";
  const std::string otherHome = tmp / "other";
  for (const std::string& dir : {otherHome, otherHome + "/.run"}) {
    MakeDirs(dir);
    ASSERT_EQ(chown(dir.c_str(), nobody, nogroup), 0);
  }
  chmod((otherHome + "/.run").c_str(), 0700);
  // The all-users database as an administrator shares it: a folder of
  // root's that no one else can change, and the database with its side
  // files made by root and handed to the users who may record in it.
  ASSERT_TRUE(MakeDirs(shared));
  chmod(shared.c_str(), 0755);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((shared + "/preferences.db").c_str(), &db), SQLITE_OK);
  sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  ASSERT_EQ(sqlite3_exec(db,
                         "PRAGMA journal_mode=WAL; CREATE TABLE preferences (host TEXT NOT NULL, domain TEXT "
                         "NOT NULL, key TEXT NOT NULL, value, PRIMARY KEY (host, domain, key))",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  for (const char* file : {"/preferences.db", "/preferences.db-wal", "/preferences.db-shm"}) {
    ASSERT_EQ(chown((shared + file).c_str(), nobody, nogroup), 0) << file;
  }
  const std::string otherCalls = tmp / "other.calls";
  ASSERT_TRUE(WriteFile(otherCalls, ""));
  ASSERT_EQ(chown(otherCalls.c_str(), nobody, nogroup), 0);
  std::vector<std::string> otherEnv = LaunchEnv(
      otherHome, {"TE_LOG=" + otherCalls, "TE_RUN=poll", "ORVAN_SHARED_PREFS_DIR=" + shared,
                  "XDG_RUNTIME_DIR=" + otherHome + "/.run"});
  pid_t other = started.Add(StartProcess(
      {setpriv, "--reuid=nobody", "--regid=nogroup", "--clear-groups", game.exe}, otherEnv));
  ASSERT_TRUE(WaitFor([&] { return ReadFile(otherCalls).find("vokRun") != std::string::npos; }))
      << ReadFile(otherCalls);

  ProcessResult r = Second({"mine"}, {"ORVAN_SHARED_PREFS_DIR=" + shared});
  ASSERT_TRUE(r.exited);
  EXPECT_NE(r.err.find("is already running for another user of this computer"), std::string::npos) << r.err;
  EXPECT_EQ(CallCount("vokCreate"), 0);
  EXPECT_EQ(ReadFile(otherCalls).find("vokSendIPC"), std::string::npos) << "nothing reaches another user's game";
  kill(other, SIGTERM);
  EXPECT_TRUE(started.Finish(other).exited);
}

}  // namespace
