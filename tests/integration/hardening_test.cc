// The launcher against hostile surroundings: a working folder that holds
// another module or another game's list, links planted where it writes,
// another user's folders, signals at awkward moments and inherited settings.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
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

}  // namespace
