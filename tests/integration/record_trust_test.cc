// The instance record in an all-users folder that players can write: it is
// anybody's word, so a launch does not take it for a running game unless
// the game answers or holds its all-users lock. Needs root (to run the
// launch as another user with setpriv).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/game_test.h"
#include "tests/support/record.h"
#include "tests/support/test_support.h"

using namespace orvan_test;

namespace {

class RecordTrustTest : public GameTest {};

TEST_F(RecordTrustTest, ARecordNamingPid1InAPlayersWritableFolderRefusesNoOne) {
  const std::string setpriv = FindProgram("setpriv");
  if (getuid() != 0 || setpriv.empty()) GTEST_SKIP() << "needs root and setpriv";
  MakeGame(ORVAN_LAUNCHER, ORVAN_TEST_ENGINE);
  chmod(tmp.path().c_str(), 0755);
  const std::string shared = tmp / "shared";
  MakeDirs(shared);
  chmod(shared.c_str(), 01777);
  // Planted by some player: the record names PID 1, which runs for good.
  ASSERT_TRUE(WriteRecord(shared + "/preferences.db", RecordIdentity(1, 1)));
  chmod((shared + "/preferences.db").c_str(), 0666);

  std::vector<std::string> env =
      LaunchEnv(home, {"TE_LOG=" + calls, "TE_RUN=return", "ORVAN_SHARED_PREFS_DIR=" + shared});
  ASSERT_TRUE(WriteFile(calls, ""));
  for (const std::string& path : {home, home + "/.run", calls}) ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  ProcessResult r = RunProcess({setpriv, "--reuid=nobody", "--regid=nogroup", "--clear-groups", game.exe}, env);
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.err.find("already running for another user"), std::string::npos) << r.err;
  EXPECT_NE(ReadFile(calls).find("vokRun"), std::string::npos) << "the game runs";
}

}  // namespace
