// The demo game shipped three ways: the one-file installer run by root into
// a prefix and by a player (nobody) into their home, the Debian package
// installed and removed with dpkg, and the metadata checked by the tools that
// read it. Installs are undone with `OrvanDemo -Uninstall` and the trees
// compared with what they were before.
#ifdef ORVAN_DEMO_RUN
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/desktop_entry.h"
#include "tests/support/test_support.h"

using namespace orvan_test;

namespace {

const char kGame[] = "OrvanDemo";
const char kDesktopId[] = "com.brambleford.OrvanDemo";
const char kOnScreen[] = "Orvan Demo: cycle 1 on screen";
// The demo opens a window; see WithoutLeakCheck in install_test.cc.
const char kNoLeakCheck[] = "ASAN_OPTIONS=detect_leaks=0";

// Everything under `root` by path: kind, mode and, for a link, its target;
// what a player would call a change, less the times.
using Tree = std::map<std::string, std::string>;
Tree Snapshot(const std::string& root, const std::vector<std::string>& leave_out = {}) {
  Tree tree;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::string path = it->path().string();
    bool skip = false;
    for (const std::string& out : leave_out) {
      if (path == out || path.rfind(out + "/", 0) == 0) skip = true;
    }
    if (skip) {
      if (it->is_directory(ec) && !it->is_symlink(ec)) it.disable_recursion_pending();
      continue;
    }
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    char mode[16];
    snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(st.st_mode & 07777));
    if (S_ISLNK(st.st_mode)) {
      tree[path] = "link -> " + std::filesystem::read_symlink(path, ec).string();
    } else if (S_ISDIR(st.st_mode)) {
      tree[path] = std::string("folder ") + mode;
    } else {
      tree[path] = std::string("file ") + mode + " " + std::to_string(st.st_size);
    }
  }
  return tree;
}

// The first difference between two trees, for a failure message.
std::string Difference(const Tree& before, const Tree& after) {
  for (const auto& [path, what] : after) {
    auto it = before.find(path);
    if (it == before.end()) return "added: " + path + " (" + what + ")";
    if (it->second != what) return "changed: " + path + " (" + it->second + " -> " + what + ")";
  }
  for (const auto& [path, what] : before) {
    if (!after.count(path)) return "removed: " + path;
  }
  return "";
}

bool IsRoot() { return geteuid() == 0; }

// Takes out of `tree` what update-mime-database and update-desktop-database
// built in the folder `share`.
void ForgetDatabases(Tree& tree, const std::string& share) {
  const std::string mime = share + "/mime/";
  for (auto it = tree.begin(); it != tree.end();) {
    const std::string& path = it->first;
    bool generated = (path.rfind(mime, 0) == 0 && path.rfind(mime + "packages", 0) != 0) ||
                     path == share + "/applications/mimeinfo.cache";
    it = generated ? tree.erase(it) : std::next(it);
  }
}

class PackagingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FileExists(ORVAN_DEMO_RUN)) << "make the packages first (the OrvanDemo_packages target)";
    // A player other than root must reach the installer and the folders.
    chmod(tmp.path().c_str(), 0755);
    MakeDirs(tmp / "dl");
    run = tmp / "dl/OrvanDemo.run";
    ASSERT_TRUE(CopyFile(ORVAN_DEMO_RUN, run));
    chmod(run.c_str(), 0755);
    // makeself unpacks under TMPDIR.
    MakeDirs(tmp / "unpack");
    chmod((tmp / "unpack").c_str(), 01777);
    home = tmp / "home";
    MakeDirs(home + "/.config");
    // The runtime folder every launch of a test gets (LaunchEnv) is there
    // before the install, as a session's is.
    MakeDirs(home + "/.run");
    chmod((home + "/.run").c_str(), 0700);
    if (IsRoot()) {
      struct passwd* nobody = getpwnam("nobody");
      ASSERT_NE(nobody, nullptr) << "no user nobody";
      player_uid = nobody->pw_uid;
      player_gid = nobody->pw_gid;
      setpriv = FindProgram("setpriv");
      ASSERT_FALSE(setpriv.empty()) << "setpriv not found (Debian: util-linux)";
    }
  }

  // argv, as the player when the test runs as root.
  std::vector<std::string> AsPlayer(std::vector<std::string> argv) const {
    if (!IsRoot()) return argv;
    std::vector<std::string> wrapped = {setpriv, "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"};
    wrapped.insert(wrapped.end(), argv.begin(), argv.end());
    return wrapped;
  }
  // Makes `path` and what it holds the player's.
  void GiveToPlayer(const std::string& path) const {
    if (!IsRoot()) return;
    std::error_code ec;
    chown(path.c_str(), player_uid, player_gid);
    for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      lchown(it->path().c_str(), player_uid, player_gid);
    }
  }

  std::vector<std::string> Env(const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> env = {"TMPDIR=" + tmp / "unpack", kNoLeakCheck};
    env.insert(env.end(), extra.begin(), extra.end());
    return LaunchEnv(home, env);
  }

  // The installer with `args` after makeself's "--".
  ProcessResult Install(const std::vector<std::string>& args, bool as_player = false,
                        const std::string& installer = "") const {
    std::vector<std::string> argv = {installer.empty() ? run : installer, "--"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProcess(as_player ? AsPlayer(argv) : argv, Env(), "", 120000);
  }

  // The game started through `link` shows its first frames.
  void ExpectGameStarts(const std::string& program, bool as_player = false) const {
    ProcessResult r = RunProcess(as_player ? AsPlayer({program, "-frames", "5"}) : std::vector<std::string>{program, "-frames", "5"}, Env());
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find(kOnScreen), std::string::npos) << r.out << r.err;
  }

  // OK to the question, no to the exit poll.
  ProcessResult Uninstall(const std::string& program, bool as_player = false) const {
    std::vector<std::string> argv = {program, "-Uninstall"};
    return RunProcess(as_player ? AsPlayer(argv) : argv, Env({"ORVAN_DIALOG=terminal"}), "y\nn\n");
  }

  void ExpectValidDesktopEntry(const std::string& path) const {
    std::string validator = FindProgram("desktop-file-validate");
    if (validator.empty()) {
      ADD_FAILURE() << "desktop-file-validate not found (Debian: desktop-file-utils; scripts/deps.sh)";
      return;
    }
    ProcessResult v = RunProcess({validator, path}, Env());
    EXPECT_TRUE(v.exited && v.exit_code == 0) << path << "\n" << v.out << v.err;
  }

  // What the launcher itself keeps in the home: the game's data folder and
  // the preferences (the uninstall leaves both, as it always has).
  std::vector<std::string> LauncherState() const {
    return {home + "/Library", home + "/.config/orvan", home + "/shared-prefs"};
  }

  TempDir tmp;
  std::string run, home, setpriv;
  uid_t player_uid = 0;
  gid_t player_gid = 0;
};

// Root, into a prefix whose name holds blanks, quotes and a '$'; installed
// twice; started through the link and the desktop entry; removed.
TEST_F(PackagingTest, InstallerAsRootIntoAPrefixThenUninstall) {
  if (!IsRoot()) GTEST_SKIP() << "installs system-wide only as root";
  std::string prefix = tmp / "Games \"and\" 'more' $HOME";
  Tree before = Snapshot(tmp.path());

  ProcessResult r = Install({"--prefix", prefix, "--yes"});
  ASSERT_TRUE(r.exited && r.exit_code == 0) << r.out << r.err;
  std::string app = prefix + "/" + kGame + ".app";
  std::string list = app + "/Contents/Resources/uninstall.log";
  std::string first_list = ReadFile(list);
  Tree installed = Snapshot(prefix);
  // As if an earlier version had put down a file this one no longer has.
  std::string old_file = app + "/Contents/Resources/data/old-level.dat";
  WriteFile(old_file, "x");
  WriteFile(list, first_list + "File:" + old_file + "\n");
  r = Install({"--prefix", prefix, "--yes"});
  ASSERT_TRUE(r.exited && r.exit_code == 0) << r.out << r.err;
  EXPECT_EQ(ReadFile(list), first_list) << "a second install changed the list";
  EXPECT_EQ(Difference(installed, Snapshot(prefix)), "") << "a second install is not the same game";

  // The list names all the install put down, nothing else; the databases
  // the desktop tools built from it are theirs, not the game's.
  Tree put_down = Snapshot(tmp.path());
  ForgetDatabases(put_down, prefix + "/share");
  EXPECT_TRUE(FileExists(prefix + "/share/mime/mime.cache")) << r.out;
  for (const std::string& line : SplitLines(first_list)) {
    std::string path = line.substr(line.find(':') + 1);
    EXPECT_TRUE(put_down.erase(path)) << "listed but not there: " << line;
  }
  EXPECT_EQ(Difference(before, put_down), "") << "put down but not listed";

  std::string link = prefix + "/bin/" + kGame;
  ExpectGameStarts(link);
  std::string desktop = prefix + "/share/applications/" + kDesktopId + ".desktop";
  ExpectValidDesktopEntry(desktop);
  std::string exec = ExecProgram(DesktopValue(ReadFile(desktop), "Exec"));
  EXPECT_EQ(exec, app + "/Contents/MacOS/" + kGame);
  ExpectGameStarts(exec);
  EXPECT_TRUE(FileExists(prefix + "/share/metainfo/" + kDesktopId + ".metainfo.xml"));
  EXPECT_TRUE(FileExists(prefix + "/share/icons/hicolor/scalable/apps/" + kDesktopId + ".svg"));

  ProcessResult un = Uninstall(link);
  ASSERT_TRUE(un.exited && un.exit_code == 0) << un.err;
  EXPECT_EQ(Difference(before, Snapshot(tmp.path(), LauncherState())), "") << un.err;
}

// A player without root: everything under ~/.local, where some folders are
// there already and hold other programs; afterwards the home is as it was.
TEST_F(PackagingTest, InstallerAsPlayerIntoTheirHomeThenUninstall) {
  MakeDirs(home + "/.local/share/applications");
  WriteFile(home + "/.local/share/applications/other.desktop", "[Desktop Entry]\n");
  GiveToPlayer(home);
  Tree before = Snapshot(home);

  ProcessResult r = Install({"--yes"}, true);
  ASSERT_TRUE(r.exited && r.exit_code == 0) << r.out << r.err;
  std::string app = home + "/.local/opt/" + kGame + ".app";
  std::string link = home + "/.local/bin/" + kGame;
  EXPECT_EQ(std::filesystem::read_symlink(link).string(), app + "/Contents/MacOS/" + kGame);
  ExpectValidDesktopEntry(home + "/.local/share/applications/" + kDesktopId + ".desktop");
  EXPECT_TRUE(FileExists(home + "/.local/share/metainfo/" + kDesktopId + ".metainfo.xml"));
  if (IsRoot()) {
    struct stat st;
    ASSERT_EQ(lstat((app + "/Contents/Resources/uninstall.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, player_uid) << "the player's install belongs to the player";
  }
  ExpectGameStarts(link, true);

  ProcessResult un = Uninstall(link, true);
  ASSERT_TRUE(un.exited && un.exit_code == 0) << un.err;
  EXPECT_EQ(Difference(before, Snapshot(home, LauncherState())), "") << un.err;
}

// Installers that must not install: each leaves the folders as they were and
// says why.
TEST_F(PackagingTest, BadInstallerOrTargetInstallsNothing) {
  std::string whole = ReadFile(run);
  std::string cut = tmp / "dl/cut.run";
  WriteFile(cut, whole.substr(0, whole.size() / 2));
  std::string altered = tmp / "dl/altered.run";
  std::string changed = whole;
  changed[changed.size() - 200] ^= 0x20;  // inside the compressed payload
  WriteFile(altered, changed);
  chmod(cut.c_str(), 0755);
  chmod(altered.c_str(), 0755);
  WriteFile(tmp / "a-file", "not a folder\n");
  MakeDirs(tmp / "locked");  // root's, 0755: the player cannot write it

  const struct {
    const char* what;
    std::string installer;
    std::string prefix;
    bool as_player;
    const char* says;
  } cases[] = {
      {"cut short", cut, tmp / "p1", false, "Unexpected archive size"},
      {"altered", altered, tmp / "p2", false, "Error in"},
      {"line break in the folder", run, tmp / "two\nlines", false, "line break"},
      {"'..' after a folder that is not there", run, tmp / "missing/../p", false, "leads nowhere"},
      {"a file on the way", run, tmp / "a-file/prefix", false, "a-file is in the way"},
      {"folder the player cannot write", run, tmp / "locked/prefix", true, "cannot be written"},
      {"/proc", run, "/proc/orvan-test-prefix", false, "Cannot install OrvanDemo into /proc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.as_player && !IsRoot()) continue;  // without root the test is its own player
    // makeself leaves its empty unpack folder behind when a checksum fails.
    const std::vector<std::string> unpack = {tmp / "unpack"};
    Tree before = Snapshot(tmp.path(), unpack);
    ProcessResult r = Install({"--prefix", c.prefix, "--yes"}, c.as_player, c.installer);
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << r.out << r.err;
    EXPECT_EQ(Difference(before, Snapshot(tmp.path(), unpack)), "");
    EXPECT_FALSE(FileExists(c.prefix));
  }
}

// A game this computer cannot run (a library the system lacks, a newer C
// library, another kind of computer) would neither start nor uninstall: the
// installer says what is missing and installs nothing, and `--check` says
// the same. Of the real game, `--check` says it can run, and installs nothing.
TEST_F(PackagingTest, InstallerRefusesAGameThisComputerCannotRun) {
  const std::string makeself = FindProgram("makeself");
  ASSERT_FALSE(makeself.empty()) << "makeself not found (Debian: makeself; scripts/deps.sh)";
  const std::vector<std::string> unpack = {tmp / "unpack"};
  Tree before = Snapshot(tmp.path(), unpack);
  ProcessResult r = Install({"--check"});
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find(" can run on this computer."), std::string::npos) << r.out;
  EXPECT_EQ(Difference(before, Snapshot(tmp.path(), unpack)), "");

  // The real installer's contents, altered and packed again.
  const std::string unpacked = tmp / "unpacked";
  r = RunProcess({run, "--noexec", "--quiet", "--target", unpacked}, Env(), "", 120000);
  ASSERT_TRUE(r.exited && r.exit_code == 0) << r.out << r.err;
  using Patch = std::function<bool(std::string&)>;
  auto replace = [](std::string from, std::string to) -> Patch {
    return [=](std::string& bytes) {
      size_t at = bytes.find(from);
      if (at == std::string::npos) return false;
      bytes.replace(at, from.size(), to);
      return true;
    };
  };
  // The first C library version the program needs, made 9.9...: no glibc has it.
  Patch newer_glibc = [](std::string& bytes) {
    size_t at = bytes.find(std::string("\0GLIBC_2.", 9));
    if (at == std::string::npos) return false;
    bytes[at + 7] = '9';
    for (size_t i = at + 9; i < bytes.size() && bytes[i] != '\0'; ++i) {
      if (bytes[i] != '.') bytes[i] = '9';
    }
    return true;
  };
  // e_machine: 64-bit ARM, or x86-64 on an ARM machine.
  Patch other_machine = [](std::string& bytes) {
    if (bytes.size() < 20) return false;
    bytes[18] = bytes[18] == char(183) ? char(62) : char(183);
    bytes[19] = 0;
    return true;
  };
  // Both: the loader stops at the missing library and never compares versions.
  Patch missing_library_and_newer_glibc = [=](std::string& bytes) {
    return replace(std::string("\0libSDL-1.2.so.0\0", 17), std::string("\0libOrvanFx.so.7\0", 17))(bytes) &&
           newer_glibc(bytes);
  };
  const struct {
    const char* what;
    const char* file;  // in the bundle
    Patch patch;
    const char* says;
  } cases[] = {
      {"an engine needing a library the system lacks", "Contents/Resources/zizuzo.so",
       replace(std::string("\0libSDL-1.2.so.0\0", 17), std::string("\0libOrvanFx.so.7\0", 17)),
       "it needs the library libOrvanFx.so.7, which this system does not have."},
      {"a program needing a newer C library", "Contents/MacOS/OrvanDemo", newer_glibc,
       "it needs a newer GNU C library: glibc 9."},
      {"a program for another kind of computer", "Contents/MacOS/OrvanDemo", other_machine,
       "; this computer is "},
      {"a program needing a library the system lacks and a newer C library", "Contents/MacOS/OrvanDemo",
       missing_library_and_newer_glibc, "it needs a newer GNU C library: glibc 9."},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string work = tmp / ("altered" + std::to_string(++n));
    std::filesystem::copy(unpacked, work, std::filesystem::copy_options::recursive);
    const std::string file = work + "/stage/" + kGame + ".app/" + c.file;
    std::string bytes = ReadFile(file);
    ASSERT_TRUE(c.patch(bytes)) << file;
    ASSERT_TRUE(WriteFile(file, bytes));
    const std::string altered = tmp / ("dl/altered" + std::to_string(n) + ".run");
    r = RunProcess({makeself, "--quiet", "--nox11", "--sha256", "--tar-quietly", work, altered, kGame, "./install.sh"},
                   Env(), "", 120000);
    ASSERT_TRUE(r.exited && r.exit_code == 0) << r.out << r.err;

    const std::string prefix = tmp / ("p" + std::to_string(n));
    before = Snapshot(tmp.path(), unpack);
    r = Install({"--prefix", prefix, "--yes"}, false, altered);
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_NE(r.err.find(" cannot run on this computer:\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Nothing was installed."), std::string::npos) << r.err;
    EXPECT_EQ(Difference(before, Snapshot(tmp.path(), unpack)), "");

    r = Install({"--check"}, true, altered);
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
}

// A full disk part way: the installer stops, says so and takes back what it
// put down, also the folders it made.
TEST_F(PackagingTest, NoSpaceLeftRemovesWhatWasPutDown) {
  if (!IsRoot()) GTEST_SKIP() << "mounting a small tmpfs needs root";
  std::string disk = tmp / "small";
  MakeDirs(disk);
  std::string mount = FindProgram("mount");
  ProcessResult m = RunProcess({mount, "-t", "tmpfs", "-o", "size=64k,mode=0755", "tmpfs", disk}, Env());
  if (mount.empty() || !(m.exited && m.exit_code == 0)) GTEST_SKIP() << "cannot mount a tmpfs here: " << m.err;
  struct Unmount {
    std::string path;
    ~Unmount() { RunProcess({FindProgram("umount"), path}, {}); }
  } unmount{disk};

  ProcessResult r = Install({"--prefix", disk + "/games", "--yes"});
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(r.err.find("is the disk full?"), std::string::npos) << r.out << r.err;
  EXPECT_NE(r.err.find("nothing of OrvanDemo was installed"), std::string::npos) << r.err;
  EXPECT_EQ(Difference({}, Snapshot(disk)), "");
}

// A second install while the game runs would change the files under it: it
// is refused, whichever way the folder is named, and the running game goes
// on. The first install names its folder with '..', '.' and a trailing
// slash: what it puts down names the folder plainly.
TEST_F(PackagingTest, SecondInstallWhileTheGameRunsIsRefused) {
  MakeDirs(tmp / "x");
  const std::string prefix = tmp / "my games";
  ProcessResult r = Install({"--prefix", tmp / "x/../my games/./", "--yes"});
  ASSERT_TRUE(r.exited && r.exit_code == 0) << r.out << r.err;
  const std::string app = prefix + "/" + kGame + ".app";
  const std::string exe = app + "/Contents/MacOS/" + kGame;
  EXPECT_EQ(std::filesystem::read_symlink(prefix + "/bin/" + kGame).string(), exe);
  for (const std::string& line : SplitLines(ReadFile(app + "/Contents/Resources/uninstall.log"))) {
    EXPECT_EQ((line + "/").find(tmp.path() + "/my games/"), line.find('/')) << line;
    EXPECT_EQ(line.find("/."), std::string::npos) << line;
    EXPECT_EQ(line.find("//"), std::string::npos) << line;
  }
  ASSERT_EQ(symlink(prefix.c_str(), (tmp / "link").c_str()), 0);
  StartedProcesses started;
  pid_t game = started.Add(StartProcess({exe, "-frames", "100000"}, Env(), tmp / "game.out"));
  ASSERT_GT(game, 0);
  ASSERT_TRUE(WaitFor([&] { return ReadFile(tmp / "game.out").find(kOnScreen) != std::string::npos; }));
  Tree before = Snapshot(prefix);

  for (const std::string& named : {prefix, prefix + "/.", prefix + "//", prefix + "/", tmp / "x/../my games",
                                   tmp / "link"}) {
    SCOPED_TRACE(named);
    r = Install({"--prefix", named, "--yes"});
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_NE(r.exit_code, 0) << r.out;
    EXPECT_NE(r.err.find("OrvanDemo is running (process " + std::to_string(game) + ")"), std::string::npos)
        << r.err;
    EXPECT_EQ(Difference(before, Snapshot(prefix)), "");
  }
  EXPECT_EQ(kill(game, 0), 0) << "the game ended";

  // Once the game has ended, the process that carries its output for the
  // programs it started (here: this test, holding the output pipe) is no
  // running game.
  int pipe = open(("/proc/" + std::to_string(game) + "/fd/1").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(pipe, 0);
  kill(game, SIGTERM);
  started.Finish(game);
  auto carrier = [&] {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
      if (ReadFile(entry.path() / "comm") == "orvan-output\n" &&
          std::filesystem::read_symlink(entry.path() / "exe", error).string() == exe) {
        return true;
      }
    }
    return false;
  };
  EXPECT_TRUE(carrier()) << "the output's process ended with the game";
  r = Install({"--prefix", prefix, "--yes"});
  close(pipe);
  EXPECT_TRUE(r.exited && r.exit_code == 0) << r.out << r.err;
}

// Root installing where a player can change a folder on the way: the
// player's links would take root's writes, and the removals an earlier list
// asks for, anywhere. Each attack is refused and says why; a list naming
// what the game never put down is left unused.
TEST_F(PackagingTest, RootNeverInstallsThroughWhatAPlayerControls) {
  if (!IsRoot()) GTEST_SKIP() << "the attacks are on root's install";
  // What root keeps from players: folders only root can enter, and a file.
  const std::string vault = tmp / "vault";
  MakeDirs(vault + "/share");
  MakeDirs(vault + "/bin");
  MakeDirs(vault + "/prefix");
  chmod(vault.c_str(), 0700);
  const std::string secret = vault + "/secret";
  ASSERT_TRUE(WriteFile(secret, "root's\n"));
  // share and bin leading into the vault, and a list naming the secret.
  auto plant = [&](const std::string& prefix, bool links) {
    MakeDirs(prefix + "/" + kGame + ".app/Contents/Resources");
    WriteFile(prefix + "/" + kGame + ".app/Contents/Resources/uninstall.log", "File:" + secret + "\n");
    if (links) {
      EXPECT_EQ(symlink((vault + "/share").c_str(), (prefix + "/share").c_str()), 0);
      EXPECT_EQ(symlink((vault + "/bin").c_str(), (prefix + "/bin").c_str()), 0);
    }
  };
  const std::string p1 = tmp / "players", p2 = tmp / "open", p3 = tmp / "above", p4 = tmp / "link",
                    p5 = tmp / "roots";
  MakeDirs(p1);
  plant(p1, true);
  GiveToPlayer(p1);
  MakeDirs(p2);
  plant(p2, true);
  GiveToPlayer(p2 + "/" + kGame + ".app");
  chmod(p2.c_str(), 0777);
  MakeDirs(p3 + "/games");
  plant(p3 + "/games", true);
  ASSERT_EQ(chown(p3.c_str(), player_uid, player_gid), 0);
  ASSERT_EQ(symlink((vault + "/prefix").c_str(), p4.c_str()), 0);
  ASSERT_EQ(lchown(p4.c_str(), player_uid, player_gid), 0);
  MakeDirs(p5);
  plant(p5, false);

  const struct {
    const char* what;
    std::string prefix;
    std::string says;  // empty: installs
  } cases[] = {
      {"the player's folder, links and list", p1, p1 + " belongs to nobody"},
      {"root's folder that players can write", p2, "other users can write to " + p2 + " (mode 777)"},
      {"a player's folder above root's", p3 + "/games", p3 + " belongs to nobody"},
      {"the prefix a player's link", p4, p4 + " belongs to nobody"},
      {"root's folder, a list naming a file the game never put down", p5, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::string> unpack = {tmp / "unpack"};
    Tree before = Snapshot(tmp.path(), unpack);
    ProcessResult r = Install({"--prefix", c.prefix, "--yes"});
    ASSERT_TRUE(r.exited) << r.err;
    if (c.says.empty()) {
      EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
      EXPECT_EQ(ReadFile(c.prefix + "/" + kGame + ".app/Contents/Resources/uninstall.log").find(secret),
                std::string::npos);
    } else {
      EXPECT_NE(r.exit_code, 0) << r.out;
      EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("Install into a folder that only root can change"), std::string::npos)
          << r.err;
      EXPECT_EQ(Difference(before, Snapshot(tmp.path(), unpack)), "");
    }
    EXPECT_EQ(ReadFile(secret), "root's\n");
    EXPECT_EQ(Difference({}, Snapshot(vault + "/share")), "");
    EXPECT_EQ(Difference({}, Snapshot(vault + "/bin")), "");
  }
}

// Root installs into a folder that is not there yet under a sticky folder
// every user can write (as /tmp): the checks pass, and a player then makes
// the folders the install is about to make, with share/mime a link to one of
// root's folders, which update-mime-database would rewrite. The player moves
// while the installer waits at its question, or while it looks for a running
// game (with --yes). Either the install is refused, or the player came too
// late and every folder is root's; nothing root owns is touched.
TEST_F(PackagingTest, RootInstallUnderAStickyFolderNeverUsesAPlayersFolders) {
  if (!IsRoot()) GTEST_SKIP() << "the attack is on root's install";
  const std::string sticky = tmp / "sticky";
  MakeDirs(sticky);
  ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
  const std::string roots = tmp / "roots-mime";  // stands for /usr/share/mime
  MakeDirs(roots);
  ASSERT_TRUE(WriteFile(roots + "/aliases", "application/x-old application/x-new\n"));
  const Tree roots_before = Snapshot(roots);

  int n = 0;
  for (bool at_question : {true, false}) {
    SCOPED_TRACE(at_question ? "at the question" : "while it looks for a running game");
    const std::string prefix = sticky + "/games" + std::to_string(++n);
    auto player_moves = [&] {
      RunProcess(AsPlayer({"/bin/mkdir", prefix, prefix + "/share"}), Env());
      RunProcess(AsPlayer({"/bin/ln", "-s", roots, prefix + "/share/mime"}), Env());
    };
    const std::string err_file = tmp / "installer.err";
    ProcessResult r;
    if (at_question) {
      // The question is asked on a terminal only.
      int master = posix_openpt(O_RDWR | O_NOCTTY);
      ASSERT_GE(master, 0);
      ASSERT_EQ(grantpt(master), 0);
      ASSERT_EQ(unlockpt(master), 0);
      const std::string terminal = ptsname(master);
      std::vector<std::string> env = Env();
      pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        setsid();
        int fd = open(terminal.c_str(), O_RDWR);
        int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || err < 0) _exit(127);
        dup2(fd, 0);
        dup2(fd, 1);
        dup2(err, 2);
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string dashes = "--", option = "--prefix", folder = prefix;
        char* argv[] = {run.data(), dashes.data(), option.data(), folder.data(), nullptr};
        execve(argv[0], argv, envp.data());
        _exit(127);
      }
      StartedProcesses started;
      started.Add(pid);
      std::string seen;
      char buffer[4096];
      bool asked = false, answered = false;
      for (;;) {
        struct pollfd ready = {master, POLLIN, 0};
        if (poll(&ready, 1, 120000) <= 0) break;
        ssize_t got = read(master, buffer, sizeof buffer);  // EIO once the terminal has no writer
        if (got <= 0) break;
        seen.append(buffer, static_cast<size_t>(got));
        asked = seen.find("[Y/n]") != std::string::npos;
        if (asked && !answered) {
          player_moves();
          EXPECT_EQ(write(master, "y\n", 2), 2);
          answered = true;
        }
      }
      close(master);
      EXPECT_TRUE(asked) << seen;
      r = started.Finish(pid, 120000);
      r.out = seen;
      r.err = ReadFile(err_file);
    } else {
      // The player watches for the programs the installer starts to read
      // /proc/<pid>/exe.
      StartedProcesses started;
      pid_t pid = started.Add(StartProcess({run, "--", "--prefix", prefix, "--yes"}, Env(), tmp / "installer.out", err_file));
      ASSERT_GT(pid, 0);
      WaitFor([&] {
        const std::string state = ReadFile("/proc/" + std::to_string(pid) + "/stat");
        if (state.empty() || state.find(") Z ") != std::string::npos) return true;  // it has ended
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
          if (ReadFile(e.path().string() + "/comm") == "readlink\n" &&
              ReadFile(e.path().string() + "/cmdline").find("/exe") != std::string::npos) {
            return true;
          }
        }
        return false;
      }, 120000);
      player_moves();
      r = started.Finish(pid, 120000);
      r.err = ReadFile(err_file);
    }
    EXPECT_EQ(Difference(roots_before, Snapshot(roots)), "") << r.out << r.err;
    struct stat st;
    if (r.exited && r.exit_code == 0) {
      EXPECT_FALSE(at_question) << "the player's folders were used: " << r.out << r.err;
      for (const auto& [path, what] : Snapshot(prefix)) {
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u) << path << " is the player's, in root's install";
      }
    } else {
      EXPECT_NE(r.err.find(prefix + " belongs to nobody"), std::string::npos) << r.out << r.err;
      // What is left is the player's: root took back all it put down.
      for (const auto& [path, what] : Snapshot(prefix)) {
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, player_uid) << path;
      }
    }
  }
}

// Root's -Uninstall of a game whose folders a player can change (it was
// installed by root in a folder the player owns, before the installer
// refused that): the player swapped share for a link to root's folder that
// holds files of the same names. Nothing is removed, and the player is told.
TEST_F(PackagingTest, RootUninstallNeverRemovesThroughAPlayersFolder) {
  if (!IsRoot()) GTEST_SKIP() << "the attack is on root's -Uninstall";
  const std::string prefix = tmp / "player/games";
  ProcessResult r = Install({"--prefix", prefix, "--yes"});
  ASSERT_TRUE(r.exited && r.exit_code == 0) << r.out << r.err;
  const std::string vault = tmp / "vault";
  MakeDirs(vault);
  chmod(vault.c_str(), 0700);
  std::filesystem::copy(prefix + "/share", vault + "/share", std::filesystem::copy_options::recursive);
  Tree roots = Snapshot(vault);
  ASSERT_EQ(chown((tmp / "player").c_str(), player_uid, player_gid), 0);
  // What the player does with their folder.
  ASSERT_EQ(rename((prefix + "/share").c_str(), (prefix + "/share.old").c_str()), 0);
  ASSERT_EQ(symlink((vault + "/share").c_str(), (prefix + "/share").c_str()), 0);
  ASSERT_EQ(lchown((prefix + "/share").c_str(), player_uid, player_gid), 0);

  ProcessResult un = Uninstall(prefix + "/bin/" + kGame);
  ASSERT_TRUE(un.exited) << un.err;
  EXPECT_NE(un.err.find("another user can change a folder on its way"), std::string::npos) << un.err;
  EXPECT_EQ(Difference(roots, Snapshot(vault)), "");
}

// A player installs with the .run: the desktop then knows a saved game's
// type and that the game opens it, and `gio open` of a save hands it to the
// running game. -Uninstall takes the type back out of the databases: the
// home is as it was.
TEST_F(PackagingTest, SaveFilesOpenInTheGameUntilItIsUninstalled) {
  const std::string gio = FindProgram("gio");
  ASSERT_FALSE(gio.empty()) << "gio not found (Debian: libglib2.0-bin; scripts/deps.sh)";
  GiveToPlayer(home);
  Tree before = Snapshot(home);
  const std::string saves = tmp / "saves";
  const std::string save = saves + "/level 2.orvandemo";
  MakeDirs(saves);
  ASSERT_TRUE(WriteFile(save, "score 12\n"));
  GiveToPlayer(saves);
  auto type_of = [&] {
    ProcessResult t = RunProcess(AsPlayer({gio, "info", "-a", "standard::content-type", save}), Env());
    return t.out;
  };
  auto opener = [&] { return RunProcess(AsPlayer({gio, "mime", "application/x-orvan-demo-save"}), Env()).out; };
  const std::string type = "standard::content-type: application/x-orvan-demo-save";
  EXPECT_EQ(type_of().find(type), std::string::npos) << "known before the install";

  ProcessResult r = Install({"--yes"}, true);
  ASSERT_TRUE(r.exited && r.exit_code == 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Updated the MIME database in " + home + "/.local/share/mime"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Updated the desktop database in " + home + "/.local/share/applications"),
            std::string::npos)
      << r.out;
  EXPECT_NE(type_of().find(type), std::string::npos) << type_of();
  EXPECT_NE(opener().find(std::string("Default application for “application/x-orvan-demo-save”: ") + kDesktopId +
                          ".desktop"),
            std::string::npos)
      << opener();

  const std::string link = home + "/.local/bin/" + kGame;
  const std::string log = home + "/Library/Application Support/Brambleford/Orvan Demo/" + kGame + ".txt";
  {
    StartedProcesses started;
    pid_t game = started.Add(StartProcess(AsPlayer({link, "-frames", "100000"}), Env(), tmp / "game.out"));
    ASSERT_GT(game, 0);
    ASSERT_TRUE(WaitFor([&] { return ReadFile(tmp / "game.out").find(kOnScreen) != std::string::npos; }))
        << ReadFile(tmp / "game.out");
    ProcessResult open = RunProcess(AsPlayer({gio, "open", save}), Env());
    EXPECT_TRUE(open.exited && open.exit_code == 0) << open.err;
    EXPECT_TRUE(WaitFor([&] { return ReadFile(log).find("[SendIPC] OpenFile|" + save + "\n") != std::string::npos; }))
        << ReadFile(log);
    kill(game, SIGTERM);
    EXPECT_TRUE(started.Finish(game).exited);
  }

  ProcessResult un = Uninstall(link, true);
  ASSERT_TRUE(un.exited && un.exit_code == 0) << un.err;
  EXPECT_EQ(type_of().find(type), std::string::npos) << type_of();
  EXPECT_EQ(opener().find(kDesktopId), std::string::npos) << opener();
  EXPECT_EQ(Difference(before, Snapshot(home, LauncherState())), "") << un.err;
}

// The databases cannot be updated: the game is installed and starts all the
// same, the installer says which database was not updated, and -Uninstall
// still leaves the home as it was.
TEST_F(PackagingTest, DatabasesThatCannotBeUpdatedLeaveTheGameInstalled) {
  // A PATH holding every program but the two database tools.
  const std::string bin = tmp / "bin";
  MakeDirs(bin);
  for (const char* dir : {"/usr/local/bin", "/usr/bin", "/usr/sbin"}) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
      std::string name = e.path().filename();
      if (name == "update-mime-database" || name == "update-desktop-database") continue;
      symlink(e.path().c_str(), (bin + "/" + name).c_str());
    }
  }
  const struct {
    const char* what;
    std::string path;  // PATH, empty: as it is
    bool locked_mime;  // share/mime there already, and the player cannot write it
    std::vector<std::string> says;
  } cases[] = {
      {"tools missing", bin, false,
       {"update-mime-database not found: the MIME database in " + home + "1/.local/share/mime was not updated",
        "update-desktop-database not found: the desktop database in " + home + "1/.local/share/applications was not updated"}},
      {"a MIME folder the player cannot write", "", true,
       {"The MIME database in " + home + "2/.local/share/mime was not updated: "}},
  };
  const std::string homes = home;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    home = homes + std::to_string(++n);
    MakeDirs(home + "/.config");
    MakeDirs(home + "/.local/share/mime/packages");
    if (c.locked_mime) chmod((home + "/.local/share/mime").c_str(), 0555);
    std::vector<std::string> extra = {"ORVAN_DIALOG=terminal"};
    if (!c.path.empty()) extra.push_back("PATH=" + c.path);
    const std::vector<std::string> env = Env(extra);  // makes the runtime folder
    GiveToPlayer(home);
    Tree before = Snapshot(home);
    ProcessResult r = RunProcess(AsPlayer({run, "--", "--yes"}), env, "", 120000);
    ASSERT_TRUE(r.exited && r.exit_code == 0) << r.out << r.err;
    for (const std::string& said : c.says) EXPECT_NE(r.out.find(said), std::string::npos) << r.out;
    const std::string link = home + "/.local/bin/" + kGame;
    ExpectGameStarts(link, true);
    ProcessResult un = RunProcess(AsPlayer({link, "-Uninstall"}), env, "y\nn\n");
    ASSERT_TRUE(un.exited && un.exit_code == 0) << un.err;
    EXPECT_EQ(Difference(before, Snapshot(home, LauncherState())), "") << un.err;
  }
}

// Removes the package when the test ends, whatever failed on the way.
struct RemovePackage {
  std::string dpkg;
  ~RemovePackage() {
    if (!dpkg.empty()) RunProcess({dpkg, "--purge", ORVAN_DEMO_PACKAGE}, {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"}, "", 120000);
  }
};

TEST_F(PackagingTest, DebianPackageInstallsStartsAndRemovesWithoutATrace) {
  std::string dpkg = FindProgram("dpkg");
  if (dpkg.empty()) GTEST_SKIP() << "no dpkg on this system";
  if (!IsRoot()) GTEST_SKIP() << "dpkg -i needs root; run the packaging tests as root (CI does)";
  ProcessResult status = RunProcess({FindProgram("dpkg-query"), "-W", "-f=${Status}", ORVAN_DEMO_PACKAGE}, Env());
  if (status.out.find("installed") != std::string::npos && status.out.find("not-installed") == std::string::npos) {
    GTEST_SKIP() << ORVAN_DEMO_PACKAGE << " is installed on this machine; the test leaves it alone";
  }
  std::string opt_app = std::string("/opt/") + kGame + ".app";
  if (FileExists(opt_app) || FileExists(std::string("/usr/games/") + kGame)) {
    GTEST_SKIP() << opt_app << " or /usr/games/" << kGame << " is there already (cmake --install?); "
                 << "dpkg would take it over";
  }
  // What the package holds, and which of its folders are there before.
  ProcessResult listing = RunProcess({FindProgram("dpkg-deb"), "-c", ORVAN_DEMO_DEB}, Env());
  ASSERT_TRUE(listing.exited && listing.exit_code == 0) << listing.err;
  std::map<std::string, bool> there_before;
  for (const std::string& line : SplitLines(listing.out)) {
    size_t at = line.find(" ./");
    if (at == std::string::npos) continue;
    std::string path = line.substr(at + 2);
    path = path.substr(0, path.find(" -> "));
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    there_before[path] = FileExists(path) || std::filesystem::is_symlink(path);
  }
  ASSERT_FALSE(there_before.empty());

  RemovePackage remove{dpkg};
  ProcessResult in = RunProcess({dpkg, "-i", ORVAN_DEMO_DEB}, Env(), "", 120000);
  ASSERT_TRUE(in.exited && in.exit_code == 0) << in.out << in.err;
  ProcessResult owned = RunProcess({dpkg, "-L", ORVAN_DEMO_PACKAGE}, Env());
  EXPECT_NE(owned.out.find(opt_app + "/Contents/MacOS/" + kGame), std::string::npos) << owned.out;
  EXPECT_FALSE(FileExists(opt_app + "/Contents/Resources/uninstall.log"));

  std::string link = std::string("/usr/games/") + kGame;
  ExpectGameStarts(link);
  std::string desktop = std::string("/usr/share/applications/") + kDesktopId + ".desktop";
  ExpectValidDesktopEntry(desktop);
  ExpectGameStarts(ExecProgram(DesktopValue(ReadFile(desktop), "Exec")));

  // -Uninstall leaves the package to dpkg and says how to remove it.
  ProcessResult un = Uninstall(link);
  ASSERT_TRUE(un.exited && un.exit_code == 0) << un.err;
  EXPECT_NE(un.err.find("sudo apt remove " ORVAN_DEMO_PACKAGE), std::string::npos) << un.err;
  ProcessResult verify = RunProcess({dpkg, "--verify", ORVAN_DEMO_PACKAGE}, Env());
  EXPECT_TRUE(verify.exited && verify.exit_code == 0 && verify.out.empty()) << verify.out << verify.err;

  ProcessResult out = RunProcess({dpkg, "-r", ORVAN_DEMO_PACKAGE}, Env(), "", 120000);
  ASSERT_TRUE(out.exited && out.exit_code == 0) << out.out << out.err;
  for (const auto& [path, was_there] : there_before) {
    bool there = FileExists(path) || std::filesystem::is_symlink(path);
    EXPECT_EQ(there, was_there) << path;
  }
}

// dpkg removes an emptied folder that no other package lists, also one the
// system made before the package came, as Debian's /opt (which no package
// lists): removing the game must leave such a folder as it was, and take
// the ones it made. In a root of the test's own (dpkg --root, the package's
// scripts run without chroot), with /opt there (mode 0750) and not.
TEST_F(PackagingTest, DebianPackageRemovalLeavesTheFoldersItDidNotMake) {
  const std::string dpkg = FindProgram("dpkg");
  if (dpkg.empty()) GTEST_SKIP() << "no dpkg on this system";
  if (!IsRoot()) GTEST_SKIP() << "dpkg installs only as root";
  const std::vector<std::string> env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
  for (bool opt_there : {true, false}) {
    SCOPED_TRACE(opt_there ? "/opt there" : "no /opt");
    const std::string root = tmp / (opt_there ? "with-opt" : "without-opt");
    const std::string admin = root + "/var/lib/dpkg";
    MakeDirs(admin + "/info");
    MakeDirs(admin + "/updates");
    ASSERT_TRUE(WriteFile(admin + "/status", ""));
    if (opt_there) {
      MakeDirs(root + "/opt");
      chmod((root + "/opt").c_str(), 0750);
    }
    const Tree before = Snapshot(root, {admin});
    const std::vector<std::string> in_root = {dpkg, "--root=" + root, "--force-script-chrootless", "--force-depends"};
    std::vector<std::string> argv = in_root;
    argv.insert(argv.end(), {"-i", ORVAN_DEMO_DEB});
    ProcessResult in = RunProcess(argv, env, "", 120000);
    ASSERT_TRUE(in.exited && in.exit_code == 0) << in.out << in.err;
    EXPECT_TRUE(FileExists(root + "/opt/" + kGame + ".app/Contents/MacOS/" + kGame));
    argv = in_root;
    argv.insert(argv.end(), {"-r", ORVAN_DEMO_PACKAGE});
    ProcessResult out = RunProcess(argv, env, "", 120000);
    ASSERT_TRUE(out.exited && out.exit_code == 0) << out.out << out.err;
    EXPECT_EQ(Difference(before, Snapshot(root, {admin})), "") << out.out << out.err;
  }
}

// The tools that software centres, menus and the archive use to read what
// the packages carry.
TEST_F(PackagingTest, MetadataPassesItsValidators) {
  std::string appstream = FindProgram("appstreamcli");
  ASSERT_FALSE(appstream.empty()) << "appstreamcli not found (Debian: appstream; scripts/deps.sh)";
  ProcessResult a = RunProcess({appstream, "validate", "--no-net", "--no-color", ORVAN_DEMO_METAINFO}, Env());
  EXPECT_TRUE(a.exited && a.exit_code == 0) << a.out << a.err;
  EXPECT_EQ(a.out.find("E: "), std::string::npos) << a.out;

  std::string lintian = FindProgram("lintian");
  ASSERT_FALSE(lintian.empty()) << "lintian not found (Debian: lintian; scripts/deps.sh)";
  ProcessResult l = RunProcess({lintian, "--fail-on", "error", ORVAN_DEMO_DEB}, Env(), "", 180000);
  EXPECT_TRUE(l.exited && l.exit_code == 0) << l.out << l.err;
  EXPECT_EQ(l.out.find("E: "), std::string::npos) << l.out;
}

}  // namespace
#endif
