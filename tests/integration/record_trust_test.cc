// The instance record in an all-users folder that players can write: it is
// anybody's word, so a launch does not take it for a running game unless
// the game answers or holds its all-users lock. Needs root (to run the
// launch as another user with setpriv).
#include <gtest/gtest.h>

#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/game_test.h"
#include "tests/support/record.h"
#include "tests/support/test_support.h"

using namespace orvan_test;

namespace {

class RecordTrustTest : public GameTest {
 protected:
  // The all-users database as an administrator shares it: a folder of
  // root's that no one else can change, the database and its side files
  // made by root in WAL mode and given to the players' group (nogroup).
  bool MakeSharedDatabase(const std::string& shared) {
    if (!MakeDirs(shared) || chmod(tmp.path().c_str(), 0755) != 0 || chmod(shared.c_str(), 0755) != 0) return false;
    sqlite3* db = nullptr;
    if (sqlite3_open((shared + "/preferences.db").c_str(), &db) != SQLITE_OK) return false;
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    int rc = sqlite3_exec(db,
                          "PRAGMA journal_mode=WAL; CREATE TABLE preferences (host TEXT NOT NULL, domain TEXT "
                          "NOT NULL, key TEXT NOT NULL, value, PRIMARY KEY (host, domain, key))",
                          nullptr, nullptr, nullptr);
    sqlite3_close(db);
    for (const char* file : {"/preferences.db", "/preferences.db-wal", "/preferences.db-shm"}) {
      if (chown((shared + file).c_str(), 0, 65534) != 0 || chmod((shared + file).c_str(), 0664) != 0) return false;
    }
    return rc == SQLITE_OK;
  }

  // What a player with write access to the database can put there.
  bool PlantRecord(const std::string& shared, const std::string& value) {
    sqlite3* db = nullptr;
    bool ok = sqlite3_open((shared + "/preferences.db").c_str(), &db) == SQLITE_OK;
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    const std::string sql = "INSERT OR REPLACE INTO preferences VALUES ('" + ThisHost() +
                            "', 'com.brambleford.Test Game', 'PSN', '" + value + "');";
    ok = ok && sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
  }

  StartedProcesses started;
};

// A process of one user named in the all-users record, and a launch of
// another user. Believed only on what the kernel shows of the file the
// process runs: a copy of any program named like the game proves nothing,
// and a player cannot see which file another user's process runs at all.
TEST_F(RecordTrustTest, AnotherUsersProcessIsBelievedOnlyForTheGamesOwnExecutable) {
  const std::string setpriv = FindProgram("setpriv");
  if (getuid() != 0 || setpriv.empty()) GTEST_SKIP() << "needs root and setpriv";
  struct Case {
    std::string name;
    bool realGame;   // the recorded process runs the game (as nobody); else a renamed sleep
    bool launchAsRoot;  // else as daemon, a player of the group
    bool runs;       // the launch starts the game
  };
  const Case cases[] = {
      {"a renamed sleep, seen by root", false, true, true},
      {"a renamed sleep, seen by a player", false, false, true},
      {"the game itself, seen by root", true, true, false},
      {"the game itself, seen by a player, who cannot see its program", true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir box;
    chmod(box.path().c_str(), 0755);
    MakeGame(ORVAN_LAUNCHER, ORVAN_TEST_ENGINE);
    chmod(tmp.path().c_str(), 0755);
    const std::string shared = box / "shared";
    ASSERT_TRUE(MakeSharedDatabase(shared));

    // The recorded process, of nobody.
    const std::string otherHome = box / "other";
    const std::string otherCalls = box / "other.calls";
    for (const std::string& dir : {otherHome, otherHome + "/.run"}) {
      MakeDirs(dir);
      ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
    }
    chmod((otherHome + "/.run").c_str(), 0700);
    ASSERT_TRUE(WriteFile(otherCalls, ""));
    ASSERT_EQ(chown(otherCalls.c_str(), 65534, 65534), 0);
    pid_t other;
    if (c.realGame) {
      std::vector<std::string> env = LaunchEnv(otherHome, {"TE_LOG=" + otherCalls, "TE_RUN=poll",
                                                           "ORVAN_SHARED_PREFS_DIR=" + shared,
                                                           "XDG_RUNTIME_DIR=" + otherHome + "/.run"});
      other = started.Add(StartProcess({setpriv, "--reuid=nobody", "--regid=nogroup", "--clear-groups", game.exe}, env));
      ASSERT_TRUE(WaitFor([&] { return ReadFile(otherCalls).find("vokRun") != std::string::npos; }));
    } else {
      const std::string fake = otherHome + "/Game";  // the game's executable's name
      ASSERT_TRUE(CopyFile("/bin/sleep", fake));
      other = started.Add(StartProcess({setpriv, "--reuid=nobody", "--regid=nogroup", "--clear-groups", fake, "60"},
                                       LaunchEnv(otherHome)));
      ASSERT_TRUE(WaitFor([&] { return ReadFile("/proc/" + std::to_string(other) + "/comm") == "Game\n"; }));
      ASSERT_TRUE(PlantRecord(shared, RecordIdentity(other, other)));
    }

    // The launch, of root or of daemon.
    ASSERT_TRUE(WriteFile(calls, ""));
    std::vector<std::string> env = LaunchEnv(home, {"TE_LOG=" + calls, "ORVAN_SHARED_PREFS_DIR=" + shared});
    std::vector<std::string> argv = {game.exe};
    if (!c.launchAsRoot) {
      for (const std::string& path : {home, home + "/.run", calls}) ASSERT_EQ(chown(path.c_str(), 1, 1), 0);
      argv = {setpriv, "--reuid=daemon", "--regid=daemon", "--groups=65534", game.exe};
    }
    ProcessResult r = RunProcess(argv, env);
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.err.find("already running for another user") == std::string::npos, c.runs) << r.err;
    EXPECT_EQ(CallCount("vokRun"), c.runs ? 1 : 0);
    kill(other, SIGTERM);
    started.Finish(other);
    RemoveTree(home);
  }
}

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
