// A desktop session that a test starts headless, as a player's would be: run
// as nobody when the test runs as root (the game must see what a player's
// session gives it, not root's), on its own session bus, with its home and
// runtime folder in the test's own folders. What is the desktop's own (its
// extensions or scripts, the script that starts it, how it is asked about
// its windows) stays with each suite.
#ifndef ORVAN_TESTS_SUPPORT_DESKTOP_SESSION_H
#define ORVAN_TESTS_SUPPORT_DESKTOP_SESSION_H

#include <gtest/gtest.h>

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace orvan_test {

// The demo as built, the id its entry and window carry, and its user folder
// under the session's home.
inline const std::string kExe = std::string(ORVAN_BINARY_DIR) + "/OrvanDemo.app/Contents/MacOS/OrvanDemo";
inline const std::string kId = "com.brambleford.OrvanDemo";
inline const std::string kUserFolder = "/Library/Application Support/Brambleford/Orvan Demo";

inline bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class DesktopSessionTest : public ::testing::Test {
 protected:
  // Who runs the session, and its folders: `run` (0700) and `home` with its
  // configuration and applications folders. Skips the test where the
  // session cannot be run as another user.
  void PrepareSession() {
    if (geteuid() == 0) {
      const std::string setpriv = FindProgram("setpriv");
      passwd* nobody = getpwnam("nobody");
      if (setpriv.empty() || nobody == nullptr) GTEST_SKIP() << "as root, needs setpriv and the user nobody";
      asUser = {setpriv, "--reuid=" + std::to_string(nobody->pw_uid), "--regid=" + std::to_string(nobody->pw_gid),
                "--clear-groups"};
    }
    chmod(tmp.path().c_str(), 0711);
    run = tmp / "run";
    home = tmp / "home";
    ASSERT_TRUE(MakeDirs(run) && MakeDirs(home + "/.config") && MakeDirs(home + "/.local/share/applications"));
    chmod(run.c_str(), 0700);
    artifacts = std::string(ORVAN_BINARY_DIR) + "/test-artifacts";
    MakeDirs(artifacts);
  }

  // Starts the suite's tmp/session.sh as the session's user once every file
  // of the session is in place; its output goes to `log`.
  void StartSession(const std::vector<std::string>& env, const std::string& log) {
    ASSERT_EQ(RunProcess({"/bin/chown", "-R", "nobody:", run, home}, {}).exit_code, 0);
    sessionPid = processes.Add(StartProcess(AsUser({"/bin/sh", tmp / "session.sh"}), env, log, log));
  }

  // The session script ends the desktop and its buses together.
  void TearDown() override {
    if (sessionPid > 0) {
      kill(sessionPid, SIGTERM);
      processes.Finish(sessionPid, 20000);
    }
  }

  std::vector<std::string> AsUser(std::vector<std::string> argv) const {
    std::vector<std::string> all = asUser;
    all.insert(all.end(), argv.begin(), argv.end());
    return all;
  }

  // What every program of the session is given, before the desktop's own.
  std::vector<std::string> SessionEnv() const {
    return {"HOME=" + home, "XDG_RUNTIME_DIR=" + run, "XDG_CONFIG_HOME=" + home + "/.config",
            "XDG_DATA_HOME=" + home + "/.local/share", "DBUS_SESSION_BUS_ADDRESS=unix:path=" + run + "/bus"};
  }

  TempDir tmp;
  StartedProcesses processes;
  std::string run, home, artifacts;
  std::vector<std::string> asUser;
  pid_t sessionPid = -1;
};

}  // namespace orvan_test

#endif  // ORVAN_TESTS_SUPPORT_DESKTOP_SESSION_H
