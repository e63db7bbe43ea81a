// The preferences store against temporary databases: XDG_CONFIG_HOME and
// ORVAN_SHARED_PREFS_DIR point into a fresh folder for every test.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "launcher/internal.h"
#include "launcher/launcher.h"
#include "platform/platform.h"
#include "tests/support/test_support.h"

using namespace orvan_test;

namespace {

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    const char* old = getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (had_) {
      setenv(name_, old_.c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  bool had_;
  std::string old_;
};

// Runs SQL on a database file directly, as another tool would.
bool Sql(const std::string& path, const std::string& sql, std::string* result = nullptr) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return false;
  }
  sqlite3_stmt* stmt = nullptr;
  bool ok = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK;
  int rc = ok ? sqlite3_step(stmt) : SQLITE_ERROR;
  ok = ok && (rc == SQLITE_ROW || rc == SQLITE_DONE);
  if (ok && result != nullptr) {
    const unsigned char* text = rc == SQLITE_ROW ? sqlite3_column_text(stmt, 0) : nullptr;
    *result = text != nullptr ? std::string(reinterpret_cast<const char*>(text),
                                            static_cast<size_t>(sqlite3_column_bytes(stmt, 0)))
                              : "(none)";
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return ok;
}

class PrefsTest : public ::testing::Test {
 protected:
  PrefsTest()
      : config_env("XDG_CONFIG_HOME", tmp / "config"),
        shared_env("ORVAN_SHARED_PREFS_DIR", tmp / "shared"),
        home_env("HOME", tmp / "home") {}

  std::string UserDb() const { return tmp / "config/orvan/preferences.db"; }
  std::string SharedDb() const { return tmp / "shared/preferences.db"; }

  TempDir tmp;
  ScopedEnv config_env;
  ScopedEnv shared_env;
  ScopedEnv home_env;
};

TEST_F(PrefsTest, KeepsValuesPerScopeAndDomainForThisHost) {
  EXPECT_EQ(SetSystemPreference(1, "Test Game", "PSN", "shared value"), 1);
  EXPECT_EQ(SetSystemPreference(0, "Test Game", "PSN", "user value"), 1);
  EXPECT_STREQ(GetSystemPreference(1, "Test Game", "PSN", nullptr), "shared value");
  EXPECT_STREQ(GetSystemPreference(0, "Test Game", "PSN", nullptr), "user value");

  // "!" names the domain text itself; without it the vendor prefix comes first.
  EXPECT_STREQ(GetSystemPreference(0, "!com.brambleford.Test Game", "PSN", nullptr), "user value");
  EXPECT_EQ(GetSystemPreference(0, "!Test Game", "PSN", nullptr), nullptr);
  EXPECT_EQ(SetSystemPreference(0, "!Test Game", "PSN", "bare"), 1);
  EXPECT_STREQ(GetSystemPreference(0, "Test Game", "PSN", nullptr), "user value");

  std::string row;
  ASSERT_TRUE(Sql(UserDb(), "SELECT group_concat(host || '|' || domain || '|' || key || '|' || value, ';') "
                            "FROM (SELECT * FROM preferences ORDER BY domain)", &row));
  EXPECT_EQ(row, ThisHost() + "|Test Game|PSN|bare;" + ThisHost() + "|com.brambleford.Test Game|PSN|user value");

  // Another host's value is not this machine's.
  ASSERT_TRUE(Sql(UserDb(), "UPDATE preferences SET host = 'elsewhere' WHERE domain = 'Test Game'"));
  EXPECT_EQ(GetSystemPreference(0, "!Test Game", "PSN", nullptr), nullptr);

  EXPECT_EQ(RemoveSystemPreference(1, "Test Game", "PSN"), 1);
  EXPECT_EQ(GetSystemPreference(1, "Test Game", "PSN", nullptr), nullptr);
  EXPECT_STREQ(GetSystemPreference(0, "Test Game", "PSN", nullptr), "user value");
  EXPECT_EQ(RemoveSystemPreference(1, "Test Game", "PSN"), 1);  // nothing there: still 1
  EXPECT_EQ(RemoveSystemPreference(0, "Never Written", "PSN"), 1);
}

TEST_F(PrefsTest, Latin1TextComesBackAsTheSameBytes) {
  std::string all;
  for (int c = 1; c < 256; ++c) all.push_back(static_cast<char>(c));
  const std::string domain = "Jeu \xE9t\xE9";
  const std::string key = "cl\xE9";
  ASSERT_EQ(SetSystemPreference(0, domain.c_str(), key.c_str(), all.c_str()), 1);
  const char* got = GetSystemPreference(0, domain.c_str(), key.c_str(), nullptr);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(std::string(got), all);

  // Stored as UTF-8 text, readable by any SQLite tool.
  ASSERT_EQ(SetSystemPreference(0, domain.c_str(), key.c_str(), "caf\xE9"), 1);
  std::string stored;
  ASSERT_TRUE(Sql(UserDb(), "SELECT typeof(value) || ':' || value || ':' || domain FROM preferences", &stored));
  EXPECT_EQ(stored, "text:caf\xC3\xA9:com.brambleford.Jeu \xC3\xA9t\xC3\xA9");
}

TEST_F(PrefsTest, KeysAndValuesAreDataNotSql) {
  const char* key = "k'); DROP TABLE preferences; --";
  const char* value = "v' OR '1'='1";
  ASSERT_EQ(SetSystemPreference(0, "Game\"'", key, value), 1);
  EXPECT_STREQ(GetSystemPreference(0, "Game\"'", key, nullptr), value);
  EXPECT_EQ(GetSystemPreference(0, "Game\"'", "k", nullptr), nullptr);
}

TEST_F(PrefsTest, ReadsComeBackInTheSharedScratchBufferUpTo1023Characters) {
  const std::string fits(1023, 'x');
  const std::string too_long(1024, 'y');
  const char* def = "default";
  ASSERT_EQ(SetSystemPreference(0, "G", "fits", fits.c_str()), 1);
  ASSERT_EQ(SetSystemPreference(0, "G", "long", too_long.c_str()), 1);

  const char* first = GetSystemPreference(0, "G", "fits", def);
  EXPECT_EQ(first, s_sTempPath);
  EXPECT_EQ(std::string(first), fits);
  EXPECT_EQ(GetSystemPreference(0, "G", "long", def), def);
  EXPECT_EQ(GetSystemPreference(0, "G", "missing", def), def);
  EXPECT_EQ(GetSystemPreference(0, "G", "missing", nullptr), nullptr);

  ASSERT_EQ(SetSystemPreference(0, "G", "other", "second"), 1);
  const char* second = GetSystemPreference(0, "G", "other", def);
  EXPECT_EQ(second, first);
  EXPECT_STREQ(first, "second");
  ASSERT_NE(GetHomePath(), nullptr);
  EXPECT_STREQ(second, (tmp / "home").c_str());
}

TEST_F(PrefsTest, StoredValuesThatAreNotLatin1TextReadAsNoValue) {
  const char* cases[] = {
      "42",                          // INTEGER, as `sqlite3 db "UPDATE ... SET value = 42"` leaves it
      "4.5",                         // REAL
      "X'6869'",                     // BLOB, even of text bytes
      "NULL",                        //
      "'\xC4\x80'",                  // U+0100: no Latin-1 form
      "'a' || char(0) || 'b'",       // a zero inside
      "CAST(X'C3' AS TEXT)",         // cut UTF-8 sequence
      "CAST(X'C080' AS TEXT)",       // overlong form of U+0000
      "CAST(X'E282AC' AS TEXT)",     // the euro sign
  };
  const char* def = "default";
  for (const char* value : cases) {
    ASSERT_EQ(SetSystemPreference(0, "G", "k", "text"), 1);
    ASSERT_TRUE(Sql(UserDb(), std::string("UPDATE preferences SET value = ") + value)) << value;
    EXPECT_EQ(GetSystemPreference(0, "G", "k", def), def) << value;
  }
  // The same row holding proper text reads again.
  ASSERT_TRUE(Sql(UserDb(), "UPDATE preferences SET value = '\xC3\xBF'"));
  EXPECT_STREQ(GetSystemPreference(0, "G", "k", def), "\xFF");
}

TEST_F(PrefsTest, ReadsAndRemovalsNeverCreateADatabaseWritesDo) {
  EXPECT_EQ(GetSystemPreference(0, "G", "k", nullptr), nullptr);
  EXPECT_EQ(GetSystemPreference(1, "G", "k", nullptr), nullptr);
  EXPECT_EQ(RemoveSystemPreference(0, "G", "k"), 1);
  EXPECT_EQ(RemoveSystemPreference(1, "G", "k"), 1);
  EXPECT_FALSE(FileExists(tmp / "config"));
  EXPECT_FALSE(FileExists(tmp / "shared"));

  ASSERT_EQ(SetSystemPreference(0, "G", "k", "v"), 1);
  ASSERT_EQ(SetSystemPreference(1, "G", "k", "v"), 1);
  struct stat st;
  ASSERT_EQ(stat((tmp / "config/orvan").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(FileExists(UserDb()));
  EXPECT_TRUE(FileExists(SharedDb()));
}

TEST_F(PrefsTest, DomainTextOver255CharactersIsRefusedNotCut) {
  const std::string prefix = "com.brambleford.";
  struct Case {
    std::string name;
    bool fits;
  };
  const Case cases[] = {
      {std::string(255 - prefix.size(), 'a'), true},
      {std::string(256 - prefix.size(), 'b'), false},
      {"!" + std::string(255, 'c'), true},
      {"!" + std::string(256, 'd'), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SetSystemPreference(0, c.name.c_str(), "k", "v"), c.fits ? 1 : 0) << c.name.size();
    EXPECT_EQ(GetSystemPreference(0, c.name.c_str(), "k", nullptr) != nullptr, c.fits) << c.name.size();
    EXPECT_EQ(RemoveSystemPreference(0, c.name.c_str(), "k"), c.fits ? 1 : 0) << c.name.size();
  }
  // Nothing was stored under a cut name either.
  std::string count;
  ASSERT_TRUE(Sql(UserDb(), "SELECT count(*) FROM preferences", &count));
  EXPECT_EQ(count, "0");
}

TEST_F(PrefsTest, FileThatIsNotADatabaseIsLeftAlone) {
  for (size_t size : {37u, 5000u}) {
    std::string garbage;
    for (size_t i = 0; i < size; ++i) garbage.push_back(static_cast<char>((i * 7 + 3) % 256));
    ASSERT_TRUE(MakeDirs(tmp / "config/orvan"));
    ASSERT_TRUE(WriteFile(UserDb(), garbage));
    EXPECT_EQ(GetSystemPreference(0, "G", "k", nullptr), nullptr);
    EXPECT_EQ(SetSystemPreference(0, "G", "k", "v"), 0);
    EXPECT_EQ(RemoveSystemPreference(0, "G", "k"), 0);
    EXPECT_EQ(ReadFile(UserDb()), garbage) << size;
    EXPECT_FALSE(FileExists(UserDb() + "-journal"));
  }
}

TEST_F(PrefsTest, FolderThatCannotBeMadeRefusesWrites) {
  ASSERT_TRUE(WriteFile(tmp / "plain-file", "x"));
  ScopedEnv config("XDG_CONFIG_HOME", tmp / "plain-file/config");
  ScopedEnv shared("ORVAN_SHARED_PREFS_DIR", tmp / "plain-file/shared");
  EXPECT_EQ(SetSystemPreference(0, "G", "k", "v"), 0);
  EXPECT_EQ(SetSystemPreference(1, "G", "k", "v"), 0);
  EXPECT_EQ(GetSystemPreference(0, "G", "k", nullptr), nullptr);
  EXPECT_EQ(ReadFile(tmp / "plain-file"), "x");
}

// A database that another process holds locked past the busy timeout: the
// store gives up instead of waiting for ever, and the file stays as it was.
TEST_F(PrefsTest, DatabaseLockedByAnotherProcessFailsAfterTheBusyTimeout) {
  ASSERT_EQ(SetSystemPreference(0, "G", "k", "before"), 1);
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    close(release[1]);
    sqlite3* db = nullptr;
    if (sqlite3_open(UserDb().c_str(), &db) != SQLITE_OK ||
        sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) != SQLITE_OK) {
      _exit(1);
    }
    if (write(ready[1], "1", 1) != 1) _exit(1);
    char c;
    while (read(release[0], &c, 1) > 0) {
    }
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    _exit(0);
  }
  close(ready[1]);
  close(release[0]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);

  PlatformPrefsSetBusyTimeout(200);
  // A write waits for the lock and gives up; a read of a WAL database is not
  // held up by a writer and sees the last change committed.
  EXPECT_STREQ(GetSystemPreference(0, "G", "k", nullptr), "before");
  EXPECT_EQ(SetSystemPreference(0, "G", "k", "during"), 0);
  EXPECT_EQ(RemoveSystemPreference(0, "G", "k"), 0);
  PlatformPrefsSetBusyTimeout(500);

  close(release[1]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(ready[0]);
  EXPECT_STREQ(GetSystemPreference(0, "G", "k", nullptr), "before");
}

// A transient change (the record of a running instance) is read like any
// other and commits without waiting for the disk: it never copies the log
// back, so the log grows past its bound until a durable change checkpoints
// it. The log and shared-memory files stay after every change, which is what
// lets a user who cannot write the folder read the database.
TEST_F(PrefsTest, TransientChangesReadLikeAnyOtherAndLeaveTheLogToDurableOnes) {
  auto size = [](const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (long)st.st_size : -1L;
  };
  const long bound = 32 * 4096;
  ASSERT_EQ(SetTransientPreference(0, "G", "PSN", "00000001000000AB"), 1);
  EXPECT_STREQ(GetSystemPreference(0, "G", "PSN", nullptr), "00000001000000AB");
  ASSERT_EQ(SetSystemPreference(0, "G", "PSN", "durable"), 1);
  EXPECT_STREQ(GetSystemPreference(0, "G", "PSN", nullptr), "durable");
  ASSERT_EQ(RemoveTransientPreference(0, "G", "PSN"), 1);
  EXPECT_EQ(GetSystemPreference(0, "G", "PSN", nullptr), nullptr);
  EXPECT_EQ(RemoveTransientPreference(0, "G", "never written"), 1);
  EXPECT_EQ(RemoveTransientPreference(1, "G", "PSN"), 1);
  EXPECT_FALSE(FileExists(SharedDb())) << "a removal makes no database";

  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(SetTransientPreference(0, "G", "PSN", std::to_string(i).c_str()), 1);
  }
  EXPECT_GT(size(UserDb() + "-wal"), bound) << "no transient change checkpoints";
  ASSERT_EQ(SetSystemPreference(0, "G", "k", "v"), 1);
  EXPECT_LE(size(UserDb() + "-wal"), bound) << "a durable change checkpoints the log and starts it anew";
  EXPECT_GT(size(UserDb() + "-shm"), 0);
  EXPECT_STREQ(GetSystemPreference(0, "G", "PSN", nullptr), "99");

  std::string mode;
  ASSERT_TRUE(Sql(UserDb(), "PRAGMA journal_mode", &mode));
  EXPECT_EQ(mode, "wal");
  std::string verdict;
  ASSERT_TRUE(Sql(UserDb(), "PRAGMA integrity_check", &verdict));
  EXPECT_EQ(verdict, "ok");
}

// A database comes into being whole, in WAL mode, however many processes
// make it at once: each change lands in the one database that got the name,
// and nothing else is left in the folder.
TEST_F(PrefsTest, ProcessesMakingTheDatabaseAtOnceAllLandInTheOne) {
  const int kWriters = 8;
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  std::vector<pid_t> writers;
  for (int i = 0; i < kWriters; ++i) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(go[1]);
      char byte;
      if (read(go[0], &byte, 1) != 0) _exit(3);  // released when the pipe closes
      const std::string key = "k" + std::to_string(i);
      PlatformPrefsSetBusyTimeout(20000);  // the others' syncs may be slow on a busy disk
      int ok = i % 2 == 0 ? SetTransientPreference(1, "G", key.c_str(), "transient")
                          : SetSystemPreference(1, "G", key.c_str(), "durable");
      _exit(ok ? 0 : 1);
    }
    writers.push_back(pid);
  }
  close(go[0]);
  close(go[1]);
  for (pid_t pid : writers) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer's change failed";
  }
  for (int i = 0; i < kWriters; ++i) {
    const std::string key = "k" + std::to_string(i);
    EXPECT_STREQ(GetSystemPreference(1, "G", key.c_str(), nullptr), i % 2 == 0 ? "transient" : "durable") << key;
  }
  std::vector<std::string> names;
  DIR* dir = opendir((tmp / "shared").c_str());
  ASSERT_NE(dir, nullptr);
  while (dirent* entry = readdir(dir)) {
    if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) names.push_back(entry->d_name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"preferences.db", "preferences.db-shm", "preferences.db-wal"}));
  std::string mode, verdict;
  ASSERT_TRUE(Sql(SharedDb(), "PRAGMA journal_mode", &mode));
  EXPECT_EQ(mode, "wal");
  ASSERT_TRUE(Sql(SharedDb(), "PRAGMA integrity_check", &verdict));
  EXPECT_EQ(verdict, "ok");
}

// A connection stays open between calls, but every call sees the file that
// is at the path now: one moved in over it, a copy restored, none at all.
TEST_F(PrefsTest, EachCallSeesTheDatabaseNowAtThePath) {
  ASSERT_EQ(SetSystemPreference(0, "G", "k", "first"), 1);
  ASSERT_STREQ(GetSystemPreference(0, "G", "k", nullptr), "first");

  const std::string other = tmp / "config/orvan/other.db";
  ASSERT_TRUE(Sql(UserDb(), "VACUUM INTO '" + other + "'"));
  ASSERT_TRUE(Sql(other, "UPDATE preferences SET value = 'second'"));
  // As a careful tool does: the log copied back and emptied first, so that
  // no log of the old file is read against the new one.
  ASSERT_TRUE(Sql(UserDb(), "PRAGMA wal_checkpoint(TRUNCATE)"));
  ASSERT_EQ(rename(other.c_str(), UserDb().c_str()), 0);
  EXPECT_STREQ(GetSystemPreference(0, "G", "k", nullptr), "second");
  ASSERT_EQ(SetSystemPreference(0, "G", "k", "third"), 1);
  std::string stored;
  ASSERT_TRUE(Sql(UserDb(), "SELECT value FROM preferences", &stored));
  EXPECT_EQ(stored, "third") << "the write went into the file now at the path";

  for (const char* suffix : {"", "-wal", "-shm"}) unlink((UserDb() + suffix).c_str());
  EXPECT_EQ(GetSystemPreference(0, "G", "k", nullptr), nullptr);
  ASSERT_EQ(SetSystemPreference(0, "G", "k", "fourth"), 1);
  EXPECT_STREQ(GetSystemPreference(0, "G", "k", nullptr), "fourth");

  // A forked child opens its own connection and leaves its parent's alone.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const char* got = GetSystemPreference(0, "G", "k", nullptr);
    _exit(got != nullptr && strcmp(got, "fourth") == 0 && SetSystemPreference(0, "G", "k", "fifth") == 1 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_STREQ(GetSystemPreference(0, "G", "k", nullptr), "fifth");
}

// A database the process may read but not write (a read-only disk, or
// another user's file): reads work, writes give 0, the file is untouched.
// Permission bits do not stop root, so as root the checks run in a child
// that has become nobody.
TEST_F(PrefsTest, DatabaseThatCannotBeWrittenStillReads) {
  ASSERT_EQ(SetSystemPreference(0, "G", "k", "kept"), 1);
  ASSERT_EQ(SetTransientPreference(0, "G", "PSN", "running"), 1);  // only in the log
  const std::string before = ReadFile(UserDb());
  ASSERT_EQ(chmod(tmp.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod((tmp / "config").c_str(), 0755), 0);
  ASSERT_EQ(chmod((tmp / "config/orvan").c_str(), 0555), 0);
  ASSERT_EQ(chmod(UserDb().c_str(), 0444), 0);
  // The reader below is another user: the folders must be theirs, as a
  // user's preferences folder is (another user's is never used at all).
  if (geteuid() == 0) {
    for (const std::string& p : {tmp / "config", tmp / "config/orvan", UserDb()}) {
      ASSERT_EQ(chown(p.c_str(), 65534, 65534), 0) << p;
    }
  }

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(10);
    if (access(UserDb().c_str(), R_OK) != 0) _exit(20);  // a folder above is closed to us
    int failures = 0;
    const char* got = GetSystemPreference(0, "G", "k", nullptr);
    if (got == nullptr || strcmp(got, "kept") != 0) failures |= 1;
    got = GetSystemPreference(0, "G", "PSN", nullptr);
    if (got == nullptr || strcmp(got, "running") != 0) failures |= 1;
    if (SetSystemPreference(0, "G", "k", "changed") != 0) failures |= 2;
    if (RemoveSystemPreference(0, "G", "k") != 0) failures |= 4;
    if (SetSystemPreference(0, "G", "new", "x") != 0) failures |= 8;
    _exit(failures);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 20) GTEST_SKIP() << "the temporary folder is not reachable for another user";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "bits: 1 read, 2 write, 4 remove, 8 new key, 10 no setuid";

  chmod((tmp / "config/orvan").c_str(), 0700);
  if (geteuid() == 0) {
    for (const std::string& p : {tmp / "config", tmp / "config/orvan", UserDb()}) {
      ASSERT_EQ(chown(p.c_str(), 0, 0), 0) << p;
    }
  }
  EXPECT_EQ(ReadFile(UserDb()), before);
  EXPECT_STREQ(GetSystemPreference(0, "G", "k", nullptr), "kept");
}

// Root given an all-users folder that another user can change used to
// write through a dangling `preferences.db` link planted there, making
// files in a folder only root may write. The all-users scope is used only
// where nobody but root or the running user can change the folder, and its
// database is never a link: anything else is refused (0, no value), and
// nothing is made. A sound shared database stays readable by a user who
// cannot write it.
TEST_F(PrefsTest, AnAllUsersFolderOthersCanChangeIsNeverUsed) {
  const std::string target = tmp / "root-only";  // where the planted links lead
  ASSERT_TRUE(MakeDirs(target));
  ASSERT_EQ(chmod(target.c_str(), 0700), 0);
  // What a folder holds: its entries but "." and "..".
  auto entries = [](const std::string& folder) {
    int n = 0;
    if (DIR* dir = opendir(folder.c_str())) {
      while (dirent* e = readdir(dir)) n += strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0;
      closedir(dir);
    }
    return n;
  };
  struct Case {
    const char* what;
    bool another;  // the folder and what is planted in it are another user's (else this user's)
    mode_t mode;
    bool onTheWay;  // planted: a link "via" to the root-only folder, named on the way; else preferences.db
  };
  const uid_t me = geteuid();
  const Case cases[] = {
      {"another user's folder, a link at the database", true, 0755, false},
      {"a folder anyone can write, a link at the database", false, 0777, false},
      {"a sticky folder anyone can write (as /tmp), a link at the database", false, 01777, false},
      {"a sound folder, a link at the database", false, 0755, false},
      {"another user's folder, a link on the way", true, 0755, true},
      {"a folder anyone can write, a link on the way", false, 0777, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    if (c.another && me != 0) continue;  // only root can give a folder away
    const uid_t owner = c.another ? 65534 : me;
    const gid_t group = c.another ? 65534 : getegid();
    const std::string folder = tmp / ("planted-" + std::to_string(n++));
    ASSERT_TRUE(MakeDirs(folder));
    const std::string link = folder + (c.onTheWay ? "/via" : "/preferences.db");
    ASSERT_EQ(symlink(c.onTheWay ? target.c_str() : (target + "/made.db").c_str(), link.c_str()), 0);
    ASSERT_EQ(chmod(folder.c_str(), c.mode), 0);
    ASSERT_EQ(lchown(link.c_str(), owner, group), 0);
    ASSERT_EQ(chown(folder.c_str(), owner, group), 0);
    ScopedEnv shared("ORVAN_SHARED_PREFS_DIR", c.onTheWay ? folder + "/via/shared" : folder);
    EXPECT_EQ(SetSystemPreference(1, "G", "PSN", "x"), 0) << c.what;
    EXPECT_EQ(SetTransientPreference(1, "G", "PSN", "x"), 0) << c.what;
    EXPECT_EQ(GetSystemPreference(1, "G", "PSN", nullptr), nullptr) << c.what;
    EXPECT_EQ(RemoveTransientPreference(1, "G", "PSN"), 0) << c.what;
    EXPECT_EQ(entries(target), 0) << c.what << ": nothing made where the link leads";
    EXPECT_EQ(entries(folder), 1) << c.what << ": no journal, log or shared memory beside the link";
  }

  // A sound one, made by this user: written and read; another user reads it.
  const std::string sound = tmp / "sound";
  ScopedEnv shared("ORVAN_SHARED_PREFS_DIR", sound);
  ASSERT_EQ(SetTransientPreference(1, "G", "PSN", "0123456789ABCDEF"), 1);
  EXPECT_STREQ(GetSystemPreference(1, "G", "PSN", nullptr), "0123456789ABCDEF");
  {
    // A link is followed from a folder no one else can change.
    ASSERT_EQ(symlink(sound.c_str(), (tmp / "alias").c_str()), 0);
    ScopedEnv alias("ORVAN_SHARED_PREFS_DIR", tmp / "alias");
    EXPECT_STREQ(GetSystemPreference(1, "G", "PSN", nullptr), "0123456789ABCDEF");
  }
  if (me != 0) return;
  ASSERT_EQ(chmod(tmp.path().c_str(), 0755), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
    const char* got = GetSystemPreference(1, "G", "PSN", nullptr);
    int failures = got == nullptr || strcmp(got, "0123456789ABCDEF") != 0 ? 1 : 0;
    if (SetSystemPreference(1, "G", "PSN", "mine") != 0) failures |= 2;
    _exit(failures);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "bits: 1 read, 2 write, 10 no setuid";
  EXPECT_STREQ(GetSystemPreference(1, "G", "PSN", nullptr), "0123456789ABCDEF");
}

}  // namespace
