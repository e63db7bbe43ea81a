// The portable one-file installer of the demo tried as a player would, in
// minimal roots of Debian 11, 12 and 13 with no SDL, no X11 and no sound
// libraries (scripts/debian-root.sh, cached in ~/.cache/orvan-roots), each
// entered with bubblewrap: the root read-only, the player's home a folder of
// the test's. The installer, the game and -Uninstall see only the root's
// programs and libraries and what the bundle carries.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

using namespace orvan_test;

namespace {

const char kGame[] = "OrvanDemo";
const char kPlayerHome[] = "/home/player";
const char kOnScreen[] = "Orvan Demo: cycle 1 on screen";

std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  size_t line = s.rfind('\n');
  return line == std::string::npos ? s : s.substr(line + 1);
}

// The cached root of `suite`, made by the systems_roots fixture (or here,
// when a test runs on its own).
std::string RootOf(const std::string& suite, std::string* why) {
  // This user's environment: the cache is in their home.
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
  ProcessResult r = RunProcess({"/bin/bash", std::string(ORVAN_SOURCE_DIR) + "/scripts/debian-root.sh", "player", suite},
                               env, "", 1800000);
  if (!r.exited || r.exit_code != 0) {
    *why = r.err;
    return "";
  }
  return Trimmed(r.out);
}

std::vector<std::string> FilesIn(const std::string& dir, const std::string& prefix) {
  std::vector<std::string> found;
  std::error_code ec;
  for (auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) == 0) found.push_back(entry.path().string());
  }
  return found;
}

class SystemsTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FileExists(ORVAN_PORTABLE_RUN)) << ORVAN_PORTABLE_RUN
                                                << " is missing: make it with scripts/package.sh portable";
    bwrap = FindProgram("bwrap");
    ASSERT_FALSE(bwrap.empty()) << "bwrap not found (Debian: bubblewrap)";
    ASSERT_EQ(geteuid(), 0u) << "entering the roots needs root (CI runs as root)";
    std::string why;
    root = RootOf(GetParam(), &why);
    ASSERT_FALSE(root.empty()) << "no Debian " << GetParam() << " root: " << why;
    home = tmp / "home";
    MakeDirs(home + "/.run");
    chmod((home + "/.run").c_str(), 0700);
    MakeDirs(tmp / "dl");
    ASSERT_TRUE(CopyFile(ORVAN_PORTABLE_RUN, tmp / "dl/OrvanDemo.run"));
    chmod((tmp / "dl/OrvanDemo.run").c_str(), 0755);
  }

  // argv inside the root as the player (uid 1000), with the home and the
  // download folder of the test; the host's /proc, so that a second launch
  // sees the first one's process.
  std::vector<std::string> InRoot(const std::vector<std::string>& argv) const {
    std::vector<std::string> wrapped = {bwrap, "--ro-bind", root, "/", "--dev", "/dev", "--ro-bind", "/proc", "/proc",
                                        "--tmpfs", "/tmp", "--tmpfs", "/home", "--bind", home, kPlayerHome,
                                        "--ro-bind", tmp / "dl", "/tmp/downloads",
                                        "--unshare-user", "--uid", "1000", "--gid", "1000",
                                        "--die-with-parent", "--chdir", kPlayerHome, "--"};
    wrapped.insert(wrapped.end(), argv.begin(), argv.end());
    return wrapped;
  }
  std::vector<std::string> Env(const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> env = {"PATH=/usr/local/bin:/usr/bin:/bin",
                                    "HOME=" + std::string(kPlayerHome),
                                    "XDG_RUNTIME_DIR=" + std::string(kPlayerHome) + "/.run",
                                    "ORVAN_SHARED_PREFS_DIR=" + std::string(kPlayerHome) + "/shared-prefs",
                                    "TMPDIR=/tmp", "LANG=C.UTF-8",
                                    "SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"};
    bool dialog = false;
    for (const std::string& item : extra) dialog = dialog || item.rfind("ORVAN_DIALOG=", 0) == 0;
    if (!dialog) env.push_back("ORVAN_DIALOG=none");
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
  }
  ProcessResult Run(const std::vector<std::string>& argv, const std::vector<std::string>& extra = {},
                    const std::string& input = "") const {
    return RunProcess(InRoot(argv), Env(extra), input, 120000);
  }
  ProcessResult Install(const std::vector<std::string>& args = {}) const {
    std::vector<std::string> argv = {"/tmp/downloads/OrvanDemo.run", "--", "--yes"};
    argv.insert(argv.end(), args.begin(), args.end());
    return Run(argv);
  }
  // OK to the question, no to the exit poll.
  ProcessResult Uninstall(const std::string& program) const {
    return Run({program, "-Uninstall"}, {"ORVAN_DIALOG=terminal"}, "y\nn\n");
  }
  // The game's data folder, as the host sees it.
  std::string DataFolder() const { return home + "/Library/Application Support/Brambleford/Orvan Demo"; }
  std::string Log() const { return ReadFile(DataFolder() + "/" + kGame + ".txt"); }

  TempDir tmp;
  std::string bwrap, root, home;
};

// Installed as a player, started headless, a second launch handed over, a
// crash reported with its backtrace, removed.
TEST_P(SystemsTest, InstallPlayHandOverCrashUninstall) {
  ProcessResult r = Install();
  ASSERT_TRUE(r.exited && r.exit_code == 0) << r.out << r.err;
  const std::string link = std::string(kPlayerHome) + "/.local/bin/" + kGame;
  ASSERT_TRUE(std::filesystem::is_symlink(home + "/.local/bin/" + kGame)) << r.out << r.err;

  r = Run({link, "-frames", "5"});
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find(kOnScreen), std::string::npos) << r.out << r.err;
  EXPECT_NE(Log().find("[main] Orvan Initialized: Orvan Demo"), std::string::npos) << Log();

  // A second launch hands its command line to the first, which then ends
  // by itself.
  StartedProcesses started;
  std::string first_out = tmp / "first.out";
  pid_t first = started.Add(StartProcess(InRoot({link, "-frames", "900"}), Env(), first_out));
  ASSERT_GT(first, 0);
  ASSERT_TRUE(WaitFor([&] { return ReadFile(first_out).find(kOnScreen) != std::string::npos; }, 60000))
      << ReadFile(first_out);
  r = Run({link, "from-the-second-launch"});
  EXPECT_TRUE(r.exited && r.exit_code == 0) << r.out << r.err;
  ProcessResult f = started.Finish(first, 120000);
  EXPECT_TRUE(f.exited && f.exit_code == 0) << ReadFile(first_out);
  EXPECT_NE(ReadFile(first_out).find("|from-the-second-launch|"), std::string::npos) << ReadFile(first_out);

  // The crash report's backtrace comes through the bundle's libunwind.
  r = Run({link, "-crash", "3"});
  // bwrap ends with 128 + the signal the game ended with.
  EXPECT_TRUE(r.exited && r.exit_code == 128 + 11) << r.exit_code << r.out << r.err;
  std::vector<std::string> reports;
  for (const std::string& path : FilesIn(DataFolder(), "crash-")) {
    if (path.size() > 4 && path.compare(path.size() - 4, 4, ".txt") == 0) reports.push_back(path);
  }
  ASSERT_EQ(reports.size(), 1u) << r.out << r.err << Log();
  const std::string report = ReadFile(reports[0]);
  EXPECT_NE(report.find("Contents/Resources/zizuzo.so"), std::string::npos) << report;
  EXPECT_EQ(report.find("no backtrace"), std::string::npos) << report;

  ProcessResult un = Uninstall(link);
  EXPECT_TRUE(un.exited && un.exit_code == 0) << un.out << un.err;
  EXPECT_FALSE(std::filesystem::exists(home + "/.local/opt/" + kGame + ".app"));
  EXPECT_FALSE(std::filesystem::is_symlink(home + "/.local/bin/" + kGame));
}

// What a player's system may do to a bundle, tried on Debian 12.
using BundleOnAStrangeSystemTest = SystemsTest;

TEST_P(BundleOnAStrangeSystemTest, SpacesOtherLibrariesAndAMissingOne) {
  // Installed where the path holds blanks.
  const std::string prefix = std::string(kPlayerHome) + "/My Games";
  ProcessResult r = Install({"--prefix", prefix});
  ASSERT_TRUE(r.exited && r.exit_code == 0) << r.out << r.err;
  const std::string link = prefix + "/bin/" + kGame;
  r = Run({link, "-frames", "5"});
  EXPECT_TRUE(r.exited && r.exit_code == 0 && r.out.find(kOnScreen) != std::string::npos) << r.out << r.err;

  // LD_LIBRARY_PATH leads to other copies, here broken ones: the bundle's
  // own are still the ones loaded.
  MakeDirs(home + "/other");
  for (const char* name : {"libSDL-1.2.so.0", "libpng16.so.16", "libunwind.so.8"}) {
    WriteFile(home + "/other/" + name, "not a library\n");
  }
  r = Run({link, "-frames", "5"}, {"LD_LIBRARY_PATH=" + std::string(kPlayerHome) + "/other"});
  EXPECT_TRUE(r.exited && r.exit_code == 0 && r.out.find(kOnScreen) != std::string::npos) << r.out << r.err;

  // This machine's own SDL 1.2 (sdl12-compat, a newer one) is installed
  // here: the bundle still loads its own.
  const std::string host_app = home + "/My Games/" + kGame + ".app";
  std::vector<std::string> host_env = LaunchEnv(tmp / "host-home", {"LD_DEBUG=libs"});
  r = RunProcess({host_app + "/Contents/MacOS/" + kGame, "-frames", "5"}, host_env, "", 120000);
  EXPECT_TRUE(r.exited && r.exit_code == 0 && r.out.find(kOnScreen) != std::string::npos) << r.out << r.err;
  EXPECT_NE(r.err.find("calling init: " + host_app + "/Contents/MacOS/../Frameworks/libSDL-1.2.so.0"),
            std::string::npos) << r.err.substr(0, 4000);

  // A library gone from the bundle: the game does not start, and says which.
  const std::string sdl = host_app + "/Contents/Frameworks/libSDL-1.2.so.0";
  ASSERT_EQ(rename(sdl.c_str(), (sdl + ".away").c_str()), 0);
  r = Run({link, "-frames", "5"});
  EXPECT_TRUE(r.exited && r.exit_code != 0) << r.out << r.err;
  EXPECT_NE(r.err.find("libSDL-1.2.so.0"), std::string::npos) << r.err;
  ASSERT_EQ(rename((sdl + ".away").c_str(), sdl.c_str()), 0);

  ProcessResult un = Uninstall(link);
  EXPECT_TRUE(un.exited && un.exit_code == 0) << un.out << un.err;
  EXPECT_FALSE(std::filesystem::exists(host_app));
}

INSTANTIATE_TEST_SUITE_P(Debian, BundleOnAStrangeSystemTest, ::testing::Values("bookworm"),
                         [](const auto& info) { return std::string(info.param); });

INSTANTIATE_TEST_SUITE_P(Debian, SystemsTest, ::testing::Values("bullseye", "bookworm", "trixie"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
