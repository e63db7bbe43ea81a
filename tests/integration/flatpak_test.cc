// The game as a real Flatpak: `flatpak run` of the launcher and the test
// engine on a Debian 12 runtime, in the installation tests/flatpak/setup.sh
// made (the CTest fixture FlatpakTest.SetUp), with a home and runtime folder
// of each test's own.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/test_support.h"

using namespace orvan_test;

namespace {

const char kAppId[] = "com.brambleford.FlatpakTestGame";
const std::string kWork = std::string(ORVAN_BINARY_DIR) + "/flatpak-test";

class FlatpakTest : public ::testing::Test {
 protected:
  void SetUp() override {
    flatpak = FindProgram("flatpak");
    ASSERT_FALSE(flatpak.empty()) << "flatpak not found (Debian: flatpak)";
    ASSERT_TRUE(FileExists(kWork + "/user/app/" + kAppId))
        << "no Flatpak installation to run in: the test FlatpakTest.SetUp (tests/flatpak/setup.sh) makes it";
    // The home as a player's is: not under /tmp, which Flatpak replaces
    // with a folder of the app's own (a home there would be that).
    char made[4096];
    snprintf(made, sizeof made, "%s/home.XXXXXX", kWork.c_str());
    ASSERT_NE(mkdtemp(made), nullptr);
    home = made;
    run = tmp / "run";
    shared = tmp / "shared";
    MakeDirs(run);
    chmod(run.c_str(), 0700);
    // The one folder of the test's that the sandbox sees: what the engine
    // records and the file that tells it to end.
    MakeDirs(shared);
    calls = shared + "/calls.txt";
  }
  void TearDown() override { RemoveTree(home); }

  // `flatpak run` of the game with `options` before the app ID and `args`
  // after it; the environment reaches the game through --env.
  std::vector<std::string> Argv(const std::vector<std::string>& options, const std::vector<std::string>& args,
                                const std::vector<std::string>& env) const {
    std::vector<std::string> argv = {flatpak, "run", "--user", "--filesystem=" + shared};
    for (const std::string& e : env) argv.push_back("--env=" + e);
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(kAppId);
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }
  std::vector<std::string> Env() const {
    const char* path = getenv("PATH");
    return {"HOME=" + home, "XDG_RUNTIME_DIR=" + run, "FLATPAK_USER_DIR=" + kWork + "/user",
            std::string("PATH=") + (path != nullptr ? path : "/usr/bin:/bin"), "LANG=C.UTF-8"};
  }
  std::vector<std::string> GameEnv(const std::vector<std::string>& extra) const {
    std::vector<std::string> env = {"TE_LOG=" + calls, "SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy",
                                    "ORVAN_DIALOG=none"};
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
  }

  // The user folder Flatpak keeps with --persist=Library.
  std::string KeptUserFolder() const {
    return home + "/.var/app/" + kAppId + "/Library/Application Support/Brambleford/Test Game";
  }
  std::vector<std::string> Calls() const { return SplitLines(ReadFile(calls)); }
  int CallCount(const std::string& prefix) const {
    int n = 0;
    for (const std::string& line : Calls()) n += line.rfind(prefix, 0) == 0;
    return n;
  }
  // The messages the game was handed.
  std::vector<std::string> Delivered() const {
    std::vector<std::string> out;
    for (const std::string& line : Calls()) {
      if (line.rfind("vokSendIPC ", 0) == 0) out.push_back(line.substr(11));
    }
    return out;
  }
  // The names in `folder` that start with `prefix` and end with `suffix`.
  std::vector<std::string> FilesIn(const std::string& folder, const std::string& prefix,
                                   const std::string& suffix = "") const {
    std::vector<std::string> out;
    if (DIR* d = opendir(folder.c_str())) {
      while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name.rfind(prefix, 0) == 0 && name.size() >= prefix.size() + suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
          out.push_back(name);
        }
      }
      closedir(d);
    }
    return out;
  }

  TempDir tmp;
  std::string flatpak, home, run, shared, calls;
  StartedProcesses started;
};

// Two launches at once inside the real sandbox: one game, the second
// launch's message delivered, through the folder Flatpak shares between
// the app's instances (which it reaches through a link).
TEST_F(FlatpakTest, TwoLaunchesMeetInTheAppsSharedFolder) {
  const std::string quit = shared + "/quit";
  std::vector<std::string> argv = Argv({"--persist=Library"}, {"first"}, GameEnv({"TE_RUN=wait:" + quit}));
  pid_t game = started.Add(StartProcess(argv, Env(), tmp / "out-0", tmp / "err-0"));
  ASSERT_TRUE(WaitFor([&] { return CallCount("vokRun") >= 1; }, 60000)) << ReadFile(tmp / "err-0");

  // The socket is in the app's folder of the host's runtime folder.
  EXPECT_FALSE(FilesIn(run + "/app/" + kAppId, "orvan-").empty()) << "the channel is not in $XDG_RUNTIME_DIR/app/<id>";
  ProcessResult second = RunProcess(Argv({"--persist=Library"}, {"second", "launch"}, GameEnv({"TE_RUN=return"})),
                                    Env(), "", 120000);
  EXPECT_TRUE(second.exited && second.exit_code == 0) << second.err;
  EXPECT_TRUE(WaitFor([&] { return Delivered().size() == 1; }, 30000)) << ReadFile(calls);
  WriteFile(quit, "");
  ProcessResult r = started.Finish(game, 120000);
  EXPECT_TRUE(r.exited && r.exit_code == 0) << ReadFile(tmp / "err-0");
  EXPECT_EQ(CallCount("vokCreate"), 1);
  std::vector<std::string> got = Delivered();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NE(got[0].find("|second|launch|"), std::string::npos) << got[0];

  const std::string log = ReadFile(KeptUserFolder() + "/Game.txt");
  EXPECT_NE(log.find(std::string("[Sandbox] Flatpak; second launches meet this game at /run/flatpak/app/") + kAppId +
                     "/orvan-"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("will not outlive the sandbox"), std::string::npos) << log;
}

// A crash inside the sandbox leaves its report in the kept user folder,
// and the next start there finds it.
TEST_F(FlatpakTest, ACrashReportIsKept) {
  ProcessResult r = RunProcess(Argv({"--persist=Library"}, {}, GameEnv({"TE_CRASH=segv"})), Env(), "", 120000);
  EXPECT_FALSE(r.exited && r.exit_code == 0) << r.err;
  std::vector<std::string> reports = FilesIn(KeptUserFolder(), "crash-", ".txt");
  ASSERT_EQ(reports.size(), 1u) << ReadFile(KeptUserFolder() + "/Game.txt");
  const std::string report = ReadFile(KeptUserFolder() + "/" + reports[0]);
  EXPECT_NE(report.find("signal: SIGSEGV"), std::string::npos) << report;
}

// Without --persist=Library the home is the sandbox's own: the log says that
// its files will not outlive the sandbox, and the next start shows it true.
TEST_F(FlatpakTest, WithoutPersistTheLogSaysItsFilesWillNotOutliveTheSandbox) {
  const std::string log = "$HOME/Library/Application Support/Brambleford/Test Game/Game.txt";
  ProcessResult r = RunProcess(Argv({"--command=sh"}, {"-c", "Game; cat \"" + log + "\""}, GameEnv({})), Env(), "",
                               120000);
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_NE(r.out.find("[Sandbox] Flatpak: the user folder "), std::string::npos) << r.out << r.err;
  EXPECT_NE(r.out.find("will not outlive the sandbox (a Flatpak keeps them with --persist=Library)"),
            std::string::npos)
      << r.out;
  ProcessResult later = RunProcess(Argv({"--command=sh"}, {"-c", "ls \"" + log + "\""}, {}), Env(), "", 120000);
  EXPECT_FALSE(later.exited && later.exit_code == 0) << later.out;
}

// "-Uninstall" inside the Flatpak says how the game is removed and removes
// nothing: the app stays installed.
TEST_F(FlatpakTest, UninstallSaysHowAndLeavesTheAppInstalled) {
  ProcessResult r =
      RunProcess(Argv({"--persist=Library"}, {"-Uninstall"}, GameEnv({"ORVAN_DIALOG=terminal"})), Env(), "y\ny\n",
                 120000);
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.err.find(std::string("Test Game was installed as a Flatpak.\n\nRemove it with your software centre, "
                                   "or with:\nflatpak uninstall ") +
                       kAppId + "\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("removed from your computer"), std::string::npos) << r.err;
  ProcessResult info = RunProcess({flatpak, "info", "--user", kAppId}, Env(), "", 60000);
  EXPECT_TRUE(info.exited && info.exit_code == 0) << info.err;
}

// Flatpak exported the desktop entry (run through `flatpak run`) and icon
// named by the app ID; the AppStream metadata is in the app.
TEST_F(FlatpakTest, DesktopEntryIconAndMetadataAreExported) {
  const std::string exports = kWork + "/user/exports/share";
  const std::string entry = ReadFile(exports + "/applications/" + kAppId + ".desktop");
  EXPECT_NE(entry.find("Exec="), std::string::npos) << entry;
  EXPECT_NE(entry.find("flatpak run"), std::string::npos) << entry;
  EXPECT_NE(entry.find(std::string(" ") + kAppId + " "), std::string::npos) << entry;
  EXPECT_TRUE(FileExists(exports + "/icons/hicolor/64x64/apps/" + kAppId + ".png"));
  EXPECT_TRUE(FileExists(kWork + "/user/app/" + kAppId + "/current/active/files/share/metainfo/" + kAppId +
                         ".metainfo.xml"));
}

}  // namespace
