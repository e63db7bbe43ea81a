// The instance record in an all-users folder that players can write: it is
// anybody's word, so a launch does not take it for a running game unless
// the game answers or holds its all-users lock. Needs root (to run the
// launch as another user with setpriv).
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/game_test.h"
#include "tests/support/test_support.h"

using namespace orvan_test;

namespace {

// Process `pid`'s identity as a record holds it (id and low 32 bits of the
// start time, host order, 16 hex digits).
std::string Identity(pid_t pid) {
  std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  size_t at = stat.rfind(')');
  size_t pos = at == std::string::npos ? stat.size() : at + 2;
  for (int field = 3; field < 22 && pos < stat.size(); ++field) pos = stat.find(' ', pos) + 1;
  uint32_t words[2] = {(uint32_t)pid, (uint32_t)std::stoull(stat.substr(pos))};
  unsigned char bytes[8];
  memcpy(bytes, words, 8);
  std::string hex;
  for (unsigned char b : bytes) {
    hex.push_back("0123456789ABCDEF"[b >> 4]);
    hex.push_back("0123456789ABCDEF"[b & 15]);
  }
  return hex;
}

class RecordTrustTest : public GameTest {};

TEST_F(RecordTrustTest, ARecordNamingPid1InAPlayersWritableFolderRefusesNobody) {
  const std::string setpriv = FindProgram("setpriv");
  if (getuid() != 0 || setpriv.empty()) GTEST_SKIP() << "needs root and setpriv";
  MakeGame(ORVAN_LAUNCHER, ORVAN_TEST_ENGINE);
  chmod(tmp.path().c_str(), 0755);
  const std::string shared = tmp / "shared";
  MakeDirs(shared);
  chmod(shared.c_str(), 01777);
  // Planted by some player: the record names PID 1, which runs for good.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((shared + "/preferences.db").c_str(), &db), SQLITE_OK);
  const std::string sql =
      "CREATE TABLE preferences (host TEXT NOT NULL, domain TEXT NOT NULL, key TEXT NOT NULL, value, "
      "PRIMARY KEY (host, domain, key)); INSERT INTO preferences VALUES ('" + ThisHost() +
      "', 'com.brambleford.Test Game', 'PSN', '" + Identity(1) + "');";
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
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
