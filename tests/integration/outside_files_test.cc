// What reaches the launcher from outside: the folders on the way to the user
// folder, files opened from the desktop, names and arguments that end up in
// the log.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/integration/reliability_support.h"
#include "tests/support/game_test.h"
#include "tests/support/test_support.h"
#include "tests/support/xserver.h"

using namespace orvan_test;

namespace {

class OutsideFilesTest : public GameTest {
 protected:
  void SetUp() override { MakeGame(ORVAN_LAUNCHER, ORVAN_TEST_ENGINE); }
  std::vector<std::string> Env(const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> all = {"TE_LOG=" + calls};
    all.insert(all.end(), extra.begin(), extra.end());
    return LaunchEnv(home, all);
  }
  void Note(const std::string& tried, const std::string& did, const std::string& lost) {
    ReliabilityNote({"hostile", tried, did, lost, ::testing::Test::HasFailure() ? "FAILED" : "passed"});
  }
};

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    }
    closedir(d);
  }
  return names;
}

// Under umask 000 every folder on the way used to be made open to all, and
// the launcher's files were opened by their path: a user who renamed the
// game's folder aside and put one of theirs in its place while the game ran
// received its crash report. The folders are the player's alone, and the
// launcher keeps writing into the folder it checked.
TEST_F(OutsideFilesTest, TheUserFolderIsPrivateAndStaysTheOneChecked) {
  std::string done = tmp / "done";
  mode_t saved = umask(0);  // inherited by the launcher
  pid_t pid = StartProcess({game.exe}, Env({"TE_RUN=wait:" + done}));
  umask(saved);
  StartedProcesses started;
  started.Add(pid);
  ASSERT_TRUE(WaitFor([&] { return ReadFile(calls).find("vokRun") != std::string::npos; }));
  for (const char* folder : {"/Library", "/Library/Application Support", "/Library/Application Support/Brambleford",
                             "/Library/Application Support/Brambleford/Test Game"}) {
    struct stat st;
    ASSERT_EQ(lstat((home + folder).c_str(), &st), 0) << folder;
    EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;
  }

#if defined(__SANITIZE_ADDRESS__)
  // No crash handler in this build (AddressSanitizer reports crashes itself).
  ASSERT_TRUE(WriteFile(done, ""));
  EXPECT_TRUE(started.Finish(pid, 30000).exited);
  return;
#endif
  // The swap, as another user would make it were the folders open to them.
  std::string aside = home + "/Library/Application Support/Brambleford/Aside";
  ASSERT_EQ(rename(UserFolder().c_str(), aside.c_str()), 0);
  ASSERT_TRUE(MakeDirs(UserFolder()));
  kill(pid, SIGSEGV);
  ProcessResult r = started.Finish(pid, 30000);
  EXPECT_EQ(r.signal, SIGSEGV);
  EXPECT_EQ(Names(UserFolder()), std::vector<std::string>()) << "nothing in the folder swapped in";
  std::vector<std::string> kept = Names(aside);
  int reports = 0;
  for (const std::string& name : kept) reports += name.rfind("crash-2", 0) == 0;
  EXPECT_EQ(reports, 1);
  EXPECT_TRUE(FileExists(aside + "/crash-pending"));
  Note("umask 000; while the game runs its user folder is renamed aside and another put in its place, then the game crashes",
       "made every folder on the way 0700; wrote the crash report and its note into the folder it had checked, held open since",
       "nothing reaches the folder put in its place");
}

// A FIFO opened with the game from the desktop blocked an engine that opened
// it, and then SIGTERM no longer ended the game. Only regular files are sent;
// the others are named in an alert, as a missing file is.
TEST_F(OutsideFilesTest, OnlyRegularFilesFromTheDesktopReachTheGame) {
  std::string file = tmp / "save.sav";
  std::string fifo = tmp / "pipe.sav";
  std::string folder = tmp / "folder.sav";
  std::string socketPath = tmp / "socket.sav";
  ASSERT_TRUE(WriteFile(file, "saved"));
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_TRUE(MakeDirs(folder));
  int s = socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
  ASSERT_EQ(bind(s, (struct sockaddr*)&address, sizeof address), 0);
  struct Case {
    std::string path;
    const char* said;
  };
  const Case refused[] = {
      {fifo, "it is a FIFO (named pipe), not a file"},
      {folder, "it is a folder, not a file"},
      {socketPath, "it is a socket, not a file"},
      {"/dev/null", "it is a device, not a file"},
  };
  std::vector<std::string> argv = {game.exe, "--orvan-open-files"};
  for (const Case& c : refused) argv.push_back(c.path);
  argv.push_back(file);
  ProcessResult r = RunProcess(argv, Env(), "", 30000);
  close(s);
  ASSERT_TRUE(r.exited) << (r.timed_out ? "timed out" : "signal");
  EXPECT_EQ(r.exit_code, 0);
  std::string got = ReadFile(calls);
  EXPECT_NE(got.find("vokSendIPC OpenFile|" + file + "\n"), std::string::npos) << got;
  for (const Case& c : refused) {
    EXPECT_EQ(got.find("OpenFile|" + c.path), std::string::npos) << c.path;
    EXPECT_NE(r.err.find("Cannot open " + c.path + ":\n" + c.said), std::string::npos) << r.err;
  }
  Note("a FIFO, a folder, a socket and /dev/null opened with the game from the desktop, beside a save file",
       "sent only the save file; named each of the others in an alert",
       "nothing: no engine blocks on a FIFO");
}

// A file name with line breaks opened from the desktop, or an argument with
// them, wrote lines of its choosing into the log (a fake crash line).
TEST_F(OutsideFilesTest, OutsideTextCannotForgeLogLines) {
  std::string forged = "x\n[crash] SIGSEGV: crash report written to elsewhere\n";
  std::string file = tmp / ("save" + forged);
  ASSERT_TRUE(WriteFile(file, "saved"));
  const std::string escaped = "x\\n[crash] SIGSEGV: crash report written to elsewhere\\n";
  const std::string opened = "[SendIPC] OpenFile|" + file.substr(0, file.size() - forged.size()) + escaped + "\n";
  const std::vector<std::string> starts[] = {{game.exe, "--orvan-open-files", file}, {game.exe, "level" + forged}};
  const std::string expected[] = {opened, "       level" + escaped + "\n"};
  for (int i = 0; i < 2; ++i) {
    ProcessResult r = RunProcess(starts[i], Env(), "", 30000);
    ASSERT_TRUE(r.exited);
    std::string log = Log();
    for (const std::string& line : SplitLines(log)) EXPECT_NE(line.rfind("[crash]", 0), 0u) << log;
    EXPECT_NE(log.find(expected[i]), std::string::npos) << log;
  }
  Note("a save file whose name holds line breaks and a fake \"[crash]\" line, opened from the desktop; the same as an argument",
       "logged both with the line breaks escaped as \\n, on the line of their own entry",
       "nothing");
}

// The X server of the tests used to be started with HOME=/nonexistent, and
// the runtime folder made for it there: a test wrote /nonexistent/.run on
// the machine it ran on.
TEST(TestSupport, TheXServerKeepsToTemporaryFolders) {
  TempDir tmp;
  std::string seen = tmp / "seen";
  std::string fake = tmp / "Xvfb";
  ASSERT_TRUE(WriteFile(fake, "#!/bin/sh\necho \"$HOME $XDG_RUNTIME_DIR\" >> \"" + seen + "\"\n"));
  chmod(fake.c_str(), 0755);
  std::vector<std::string> lines;
  {
    XServer server(fake, tmp / "xvfb.log");
    EXPECT_EQ(server.display(), "");
    lines = SplitLines(ReadFile(seen));
  }
  const char* dir = getenv("TMPDIR");
  std::string temp = dir != nullptr && dir[0] != '\0' ? dir : "/tmp";
  ASSERT_FALSE(lines.empty());
  for (const std::string& line : lines) {
    EXPECT_EQ(line.rfind(temp + "/", 0), 0u) << line;
    EXPECT_FALSE(FileExists(line.substr(0, line.find(' ')))) << "removed with the server";
  }
}

}  // namespace
