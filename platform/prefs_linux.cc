// Preferences databases on Linux: one SQLite file per scope, a row per
// (host, domain, key). The current user's lives under $XDG_CONFIG_HOME, the
// machine's shared one under $ORVAN_SHARED_PREFS_DIR (/var/lib/orvan), which an
// ordinary user cannot create or write, so that scope refuses their writes.
// That folder may be named by anyone's environment, root's too: it is used
// only when nobody but root or the running user can change it or any folder
// above it, and its database is never a link, so SQLite's files (database,
// journal, log, shared memory) land nowhere else.
//
// Durability. On a local file system a database is kept in WAL mode. SQLite
// documents that a WAL database stays consistent through a crash or a power
// loss with synchronous=NORMAL, which syncs only when a checkpoint copies the
// log into the database, and that FULL syncs the log at every commit, which
// makes the commit durable. So a change that must outlive a power loss commits
// with FULL (one sync of the log, and its folder the first time), and a
// transient one (the record of a running process) with NORMAL and no
// checkpoint: no sync at all. Checkpoints run only once the log has grown past
// a bound, and never when a connection closes, so that the -wal and -shm files
// stay: users who cannot write the all-users folder can read a WAL database
// only while both exist.
//
// WAL needs shared memory that every process sees, which network file systems
// do not give: there the database stays in (or goes back to) the rollback
// journal, and every change, transient or not, commits with EXTRA. In that
// mode the commit point is the journal's deletion, which FULL does not sync:
// a power loss right after a commit could bring the journal back and roll the
// change out again; EXTRA syncs the folder too. Nothing weaker is safe there:
// with NORMAL or OFF a power loss can corrupt a database in rollback mode.
//
// A database file is only ever opened through SQLite: a file that is not a
// database, is locked or cannot be written makes the call fail, and is never
// replaced or removed.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sqlite3.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "platform/platform.h"

namespace {

const char kDatabaseName[] = "preferences.db";
// A writer holds the lock for one small transaction; longer means another
// program keeps the database locked, and a launch makes four calls in a row.
int s_busyTimeoutMs = 500;
// The size past which a change copies the WAL back into the database first.
// The first open of a database that no other process has open reads and
// checksums the whole log (about 6000 instructions a page), as every launch
// does, so the log is kept short. A launch adds four pages: one cycle in
// eight ends with a checkpoint.
const long kLogBound = 32 * 4096;

const char kCreateTable[] =
    "CREATE TABLE IF NOT EXISTS preferences (host TEXT NOT NULL, domain TEXT NOT NULL, "
    "key TEXT NOT NULL, value, PRIMARY KEY (host, domain, key))";

// Every text of this file is refused whole when it does not fit.
int Format(char* out, int size, const char* format, ...) __attribute__((format(printf, 3, 4)));
int Format(char* out, int size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = vsnprintf(out, (size_t)size, format, args);
  va_end(args);
  if (n < 0 || n >= size) {
    out[0] = '\0';
    return 0;
  }
  return 1;
}

// An environment variable naming a folder: set, not empty and absolute (a
// relative one is ignored, as XDG asks).
const char* EnvFolder(const char* name) {
  const char* value = getenv(name);
  return value != nullptr && value[0] == '/' ? value : nullptr;
}

void SyncFolder(const char* path) {
  int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// mkdir -p with `mode` for each folder it makes. A new folder's entry is
// synced into its parent, so that a database written into it survives a
// power loss along with the folder.
int MakeFolders(const char* path, mode_t mode) {
  char prefix[1024];
  if (!Format(prefix, sizeof prefix, "%s", path)) return 0;
  size_t n = strlen(prefix);
  for (size_t i = 1; i <= n; ++i) {
    if (prefix[i] != '/' && prefix[i] != '\0') continue;
    if (prefix[i - 1] == '/') continue;  // doubled '/'
    char saved = prefix[i];
    prefix[i] = '\0';
    if (mkdir(prefix, mode) == 0) {
      char* slash = strrchr(prefix, '/');
      if (slash == prefix) {
        SyncFolder("/");
      } else if (slash != nullptr) {
        *slash = '\0';
        SyncFolder(prefix);
        *slash = '/';
      }
    } else if (errno != EEXIST) {
      return 0;
    }
    prefix[i] = saved;
  }
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// 1 when `st` (a folder on the way to the all-users database, or the
// folder itself) is one that only root or the running user can change: a
// real folder owned by one of them, that no one else may write, except a
// sticky one above (as /tmp is) where others cannot rename what is not
// theirs. A group may write only a folder of the running user's own group.
int IsTrustedFolder(const struct stat& st, int last) {
  if (!S_ISDIR(st.st_mode) || (st.st_uid != 0 && st.st_uid != geteuid())) return 0;
  if (!last && (st.st_mode & S_ISVTX) != 0) return 1;
  if ((st.st_mode & S_IWOTH) != 0) return 0;
  return (st.st_mode & S_IWGRP) == 0 || (st.st_uid == geteuid() && st.st_gid == getegid());
}

// Walks the absolute path `named` from the root a part at a time and leaves
// in `out` the path it leads to, free of links. Every folder on the way must
// be trusted; a link is followed only from a trusted folder (where no one
// else can swap it), and its target is walked in turn. With `create`, a
// missing folder is made (mode 0755) in the trusted one above it, its entry
// synced there. 0 otherwise, errno ENOENT when a part is missing.
int WalkTrusted(const char* named, int create, char* out, int size, int depth) {
  if (depth > 8 || named[0] != '/') {
    errno = EACCES;
    return 0;
  }
  char cur[PATH_MAX] = "";  // "" is the root
  struct stat st;
  const char* p = named + strspn(named, "/");
  if (lstat("/", &st) != 0 || !IsTrustedFolder(st, *p == '\0')) {
    errno = EACCES;
    return 0;
  }
  while (*p != '\0') {
    size_t length = strcspn(p, "/");
    const char* rest = p + length + strspn(p + length, "/");
    char next[PATH_MAX];
    if (!Format(next, sizeof next, "%s/%.*s", cur, (int)length, p)) return 0;
    if (lstat(next, &st) != 0) {
      if (errno != ENOENT || !create) return 0;
      if (mkdir(next, 0755) != 0 && errno != EEXIST) return 0;
      SyncFolder(cur[0] != '\0' ? cur : "/");
      if (lstat(next, &st) != 0) return 0;
    }
    if (S_ISLNK(st.st_mode)) {
      // In a sticky folder open to all (/tmp), a link may be anyone's.
      if (st.st_uid != 0 && st.st_uid != geteuid()) {
        errno = EACCES;
        return 0;
      }
      char target[PATH_MAX];
      ssize_t n = readlink(next, target, sizeof target - 1);
      if (n <= 0) return 0;
      target[n] = '\0';
      char path[PATH_MAX];
      if (!Format(path, sizeof path, "%s%s%s/%s", target[0] == '/' ? "" : cur, target[0] == '/' ? "" : "/", target,
                  rest)) {
        return 0;
      }
      return WalkTrusted(path, create, out, size, depth + 1);
    }
    if (!IsTrustedFolder(st, *rest == '\0')) {
      errno = EACCES;
      return 0;
    }
    snprintf(cur, sizeof cur, "%s", next);
    p = rest;
  }
  return Format(out, size, "%s", cur[0] != '\0' ? cur : "/");
}

// The database's path in the scope's folder. A database that is there must
// be a regular file, not a link to one: SQLite would open it, and make its
// side files, wherever the link leads.
int DatabasePath(int allUsers, int create, char* folder, int folderSize, char* path, int size) {
  errno = 0;
  if (!PlatformPrefsFolder(allUsers, create, folder, folderSize) ||
      !Format(path, size, "%s/%s", folder, kDatabaseName)) {
    return 0;
  }
  struct stat st;
  if (allUsers && lstat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
    errno = EACCES;
    return 0;
  }
  return 1;
}

// The current machine: its machine id, else its host name.
int ReadHost(char* out, int size) {
  out[0] = '\0';
  FILE* f = fopen("/etc/machine-id", "re");
  if (f != nullptr) {
    if (fgets(out, size, f) == nullptr) out[0] = '\0';
    fclose(f);
    out[strcspn(out, " \t\r\n")] = '\0';
  }
  if (out[0] != '\0') return 1;
  if (gethostname(out, (size_t)size) != 0) return 0;
  out[size - 1] = '\0';
  return out[0] != '\0';
}

// Texts go into the database as UTF-8; the launcher's are Latin-1, where every
// byte is one character. -1 when the result does not fit.
int Latin1ToUtf8(const char* in, char* out, int size) {
  int n = 0;
  for (const unsigned char* p = (const unsigned char*)in; *p != '\0'; ++p) {
    if (n + (*p < 0x80 ? 1 : 2) >= size) return -1;
    if (*p < 0x80) {
      out[n++] = (char)*p;
    } else {
      out[n++] = (char)(0xC0 | (*p >> 6));
      out[n++] = (char)(0x80 | (*p & 0x3F));
    }
  }
  out[n] = '\0';
  return n;
}

// The way back. Only U+0001 to U+00FF have a Latin-1 form; anything else
// (a higher character, a zero, bytes that are not UTF-8) makes the text
// "not a string". 0 also when it does not fit in `size` with the terminator.
int Utf8ToLatin1(const unsigned char* in, int length, char* out, int size) {
  int n = 0;
  for (int i = 0; i < length; ++i) {
    unsigned char c = in[i];
    if (c == 0) return 0;
    if (c >= 0x80) {
      if ((c != 0xC2 && c != 0xC3) || i + 1 >= length || (in[i + 1] & 0xC0) != 0x80) return 0;
      c = (unsigned char)(((c & 0x03) << 6) | (in[++i] & 0x3F));
    }
    if (n + 1 >= size) return 0;
    out[n++] = (char)c;
  }
  out[n] = '\0';
  return 1;
}

sqlite3* OpenDatabase(const char* path, int flags) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path, &db, flags, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return nullptr;
  }
  sqlite3_busy_timeout(db, s_busyTimeoutMs);
  // A checkpoint on close would sync, and would delete the -wal and -shm
  // files that readers without write access need.
  sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  return db;
}

int Exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// One connection per scope stays open from one call to the next. Opening a
// database reads its schema and, when no other process has it open, its
// whole WAL again; a launch reads, writes and removes its record, and would
// pay that three times. Between calls a connection holds no transaction:
// other processes read and write as before (in WAL mode it keeps a shared
// lock on the file, which only stops a change of journal mode). It is opened
// anew when the file at the path is another one (moved, removed,
// replaced: SQLite tells, comparing the open file with the path), in a
// process forked from the one that opened it (a connection must not cross a
// fork; the child leaves it alone), and for a write when it was opened
// read-only.
struct KeptConnection {
  sqlite3* db;
  pid_t pid;
  char path[1100];
};
KeptConnection s_kept[2];

sqlite3* Connect(int allUsers, const char* path, int flags, int writing) {
  KeptConnection& kept = s_kept[allUsers != 0];
  // The all-users database is never one that a link leads to.
  if (allUsers) flags |= SQLITE_OPEN_NOFOLLOW;
  pid_t pid = getpid();
  if (kept.db != nullptr) {
    int moved = 1;
    if (kept.pid == pid && strcmp(kept.path, path) == 0 &&
        sqlite3_file_control(kept.db, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK && !moved &&
        !(writing && sqlite3_db_readonly(kept.db, "main") == 1)) {
      sqlite3_busy_timeout(kept.db, s_busyTimeoutMs);
      return kept.db;
    }
    if (kept.pid == pid) sqlite3_close(kept.db);
    kept.db = nullptr;
  }
  if (!Format(kept.path, sizeof kept.path, "%s", path)) return nullptr;
  kept.db = OpenDatabase(path, flags);
  kept.pid = pid;
  return kept.db;
}

// After a call: a connection left inside a transaction (a rollback that
// failed) would hold its locks, so it is closed rather than kept.
void Release(int allUsers, sqlite3* db) {
  if (sqlite3_get_autocommit(db)) return;
  sqlite3_close(db);
  s_kept[allUsers != 0].db = nullptr;
}

// File systems whose locks or shared memory are not those of one machine's
// kernel (statfs f_type): NFS, SMB/CIFS, SMB2, FUSE (sshfs and the like), Coda,
// AFS (two kinds), 9P, Ceph, NCP, OCFS2, GFS2. One that cannot be asked counts as
// one of them.
int OnNetworkFileSystem(const char* folder) {
  static const unsigned long kNetwork[] = {0x6969,     0x517B,     0xFF534D42, 0xFE534D42, 0x65735546,
                                           0x73757245, 0x5346414F, 0x6B414653, 0x01021997, 0x00C36400,
                                           0x564C,     0x7461636F, 0x01161970};
  struct statfs fs;
  if (statfs(folder, &fs) != 0) return 1;
  for (unsigned long type : kNetwork) {
    if ((unsigned long)(unsigned int)fs.f_type == type) return 1;
  }
  return 0;
}

// Puts the database in WAL mode, or in the rollback journal on a network file
// system, and sets the syncs of this change: 1 when that is done.
int SetJournal(sqlite3* db, const char* folder, int durable, int removal, int* inWal) {
  int network = OnNetworkFileSystem(folder);
  sqlite3_stmt* stmt = nullptr;
  int wal = 0;
  *inWal = 0;
  if (sqlite3_prepare_v2(db, network ? "PRAGMA journal_mode=DELETE" : "PRAGMA journal_mode=WAL", -1, &stmt,
                         nullptr) != SQLITE_OK) {
    return 0;
  }
  // The mode the database is in afterwards: a change of mode needs the
  // database to itself, and another process may be reading it.
  int ok = sqlite3_step(stmt) == SQLITE_ROW;
  if (ok) {
    const unsigned char* mode = sqlite3_column_text(stmt, 0);
    wal = mode != nullptr && strcmp((const char*)mode, "wal") == 0;
  }
  sqlite3_finalize(stmt);
  if (!ok) return 0;
  if (!wal) return Exec(db, "PRAGMA synchronous=EXTRA");
  *inWal = 1;
  // No checkpoint at commit: the change that follows a checkpoint starts the
  // log anew and syncs its header, and that must not be a launch's record.
  // So a change other than a transient write checkpoints a log grown past its
  // bound before it begins, and starts the log anew itself. The bound is
  // also what a log is cut back to when it starts anew, so that its size
  // tells whether it grew past the bound since.
  char sql[64];
  if (!Format(sql, sizeof sql, "PRAGMA journal_size_limit=%ld", kLogBound) || !Exec(db, sql) ||
      !Exec(db, "PRAGMA wal_autocheckpoint=0")) {
    return 0;
  }
  struct stat log;
  char logPath[1100];
  if ((durable || removal) && Format(logPath, sizeof logPath, "%s-wal", sqlite3_db_filename(db, "main")) &&
      stat(logPath, &log) == 0 && log.st_size > kLogBound) {
    Exec(db, "PRAGMA wal_checkpoint(PASSIVE)");
  }
  return Exec(db, durable ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL");
}

// Brings a database into being already in WAL mode, with its table: made in
// memory, written to an unnamed file in its folder, synced, and only then
// given its name, never over a database another process made meanwhile.
// Left to SQLite, a new database switches to WAL through the rollback
// journal, four syncs on a first launch's way to the game; this is one. The
// name needs no sync of its own: a process's first durable commit syncs the
// folder with its log. 1 when a database is at the path afterwards; 0 when
// the folder cannot hold an unnamed file (SQLite then makes it as before).
int CreateWalDatabase(const char* folder, const char* path) {
  sqlite3* mem = nullptr;
  unsigned char* image = nullptr;
  sqlite3_int64 size = 0;
  if (sqlite3_open_v2(":memory:", &mem, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) == SQLITE_OK &&
      Exec(mem, kCreateTable)) {
#if SQLITE_VERSION_NUMBER >= 3036000
    image = sqlite3_serialize(mem, "main", &size, 0);
#else
    // SQLite before 3.36 (an old system's, in a portable build) offers no
    // image unless built for it: SQLite makes the file as before.
    (void)size;
#endif
  }
  sqlite3_close(mem);
  // Bytes 18 and 19 of the header, the file format's read and write
  // versions, are 2 in a WAL database: what PRAGMA journal_mode=WAL writes.
  if (image == nullptr || size < 100) {
    sqlite3_free(image);
    return 0;
  }
  image[18] = 2;
  image[19] = 2;
  int ok = 0;
  int fd = open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
  if (fd >= 0) {
    sqlite3_int64 done = 0;
    while (done < size) {
      ssize_t n = write(fd, image + done, (size_t)(size - done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += n;
    }
    char self[64];
    // Linking an open file by its descriptor alone needs a capability; its
    // name under /proc does not.
    ok = done == size && fsync(fd) == 0 && Format(self, sizeof self, "/proc/self/fd/%d", fd) &&
         (linkat(AT_FDCWD, self, AT_FDCWD, path, AT_SYMLINK_FOLLOW) == 0 || errno == EEXIST);
    close(fd);
  }
  sqlite3_free(image);
  return ok;
}

// 1 when the database at `path` has no log, or one cut to nothing.
int LogIsEmpty(const char* path) {
  char logPath[1100];
  struct stat log;
  if (!Format(logPath, sizeof logPath, "%s-wal", path)) return 0;
  return stat(logPath, &log) != 0 ? errno == ENOENT : log.st_size == 0;
}

// The texts of a row's identity, converted for the database.
struct RowKey {
  char host[256];
  char domain[512];
  char key[2048];
};

int MakeRowKey(const char* domain, const char* key, RowKey* row) {
  if (domain == nullptr || key == nullptr) return 0;
  return ReadHost(row->host, sizeof row->host) &&
         Latin1ToUtf8(domain, row->domain, sizeof row->domain) >= 0 &&
         Latin1ToUtf8(key, row->key, sizeof row->key) >= 0;
}

int BindRowKey(sqlite3_stmt* stmt, const RowKey& row) {
  return sqlite3_bind_text(stmt, 1, row.host, -1, SQLITE_STATIC) == SQLITE_OK &&
         sqlite3_bind_text(stmt, 2, row.domain, -1, SQLITE_STATIC) == SQLITE_OK &&
         sqlite3_bind_text(stmt, 3, row.key, -1, SQLITE_STATIC) == SQLITE_OK;
}

// Stores `value` (null: removes the row) in one transaction, durable or
// transient (see the top of this file).
int Change(int allUsers, const char* domain, const char* key, const char* value, int durable) {
  RowKey row;
  if (!MakeRowKey(domain, key, &row)) return 0;
  char utf8[8192];
  if (value != nullptr && Latin1ToUtf8(value, utf8, sizeof utf8) < 0) return 0;

  char folder[1024];
  char path[1100];
  struct stat st;
  int existed;
  int made = 0;
  if (value == nullptr) {
    // Nothing to remove from a database that is not there; a removal makes
    // no file.
    if (!DatabasePath(allUsers, 0, folder, sizeof folder, path, sizeof path)) return errno == ENOENT;
    if (stat(path, &st) != 0) return errno == ENOENT ? 1 : 0;
    existed = 1;
  } else {
    if (!DatabasePath(allUsers, 1, folder, sizeof folder, path, sizeof path)) return 0;
    existed = stat(path, &st) == 0;
    if (!existed && !OnNetworkFileSystem(folder)) made = CreateWalDatabase(folder, path);
  }

  sqlite3* db = Connect(allUsers, path, SQLITE_OPEN_READWRITE | (value != nullptr ? SQLITE_OPEN_CREATE : 0), 1);
  if (db == nullptr) return 0;
  int wal = 0;
  int ok = SetJournal(db, folder, durable, value == nullptr, &wal);
  // A transient change that begins a log (none there, or one cut to
  // nothing) writes over no earlier frame: a header lost to a power loss
  // loses only this change, so it needs no sync either. SQLite takes the
  // level only outside a transaction; the log is looked at again under the
  // write lock, in case another change began it meanwhile.
  int unsynced = ok && wal && !durable && LogIsEmpty(path) && Exec(db, "PRAGMA synchronous=OFF");
  ok = ok && Exec(db, "BEGIN IMMEDIATE");
  if (ok && unsynced && !LogIsEmpty(path)) {
    ok = Exec(db, "ROLLBACK") && Exec(db, "PRAGMA synchronous=NORMAL") && Exec(db, "BEGIN IMMEDIATE");
  }
  if (ok) {
    ok = Exec(db, kCreateTable);
    sqlite3_stmt* stmt = nullptr;
    const char* sql = value != nullptr
                          ? "INSERT INTO preferences (host, domain, key, value) VALUES (?1, ?2, ?3, ?4) "
                            "ON CONFLICT (host, domain, key) DO UPDATE SET value = excluded.value"
                          : "DELETE FROM preferences WHERE host = ?1 AND domain = ?2 AND key = ?3";
    ok = ok && sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK && BindRowKey(stmt, row) &&
         (value == nullptr || sqlite3_bind_text(stmt, 4, utf8, -1, SQLITE_STATIC) == SQLITE_OK) &&
         sqlite3_step(stmt) == SQLITE_DONE;
    sqlite3_finalize(stmt);
    ok = ok && Exec(db, "COMMIT");
    if (!ok) Exec(db, "ROLLBACK");
  }
  Release(allUsers, db);
  // SQLite syncs the folder for its journal, not for a database file it has
  // just made. A transient change syncs it too: a durable one that follows
  // relies on the file's name being on the disk. One made from the image is
  // in WAL mode, where every process's first durable commit syncs the folder
  // with its log, the database's name included.
  if (ok && !existed && !made) SyncFolder(folder);
  return ok;
}

}  // namespace

int PlatformPrefsFolder(int allUsers, int create, char* out, int size) {
  if (allUsers) {
    const char* shared = EnvFolder("ORVAN_SHARED_PREFS_DIR");
    char named[1024];
    if (!Format(named, sizeof named, "%s", shared != nullptr ? shared : "/var/lib/orvan")) return 0;
    // SQLite is given the path the walk ends at, with no link left in it
    // that someone could swap afterwards.
    return WalkTrusted(named, create, out, size, 0);
  }
  // Another user's folders are never used: an administrator's $XDG_CONFIG_HOME
  // may still name the user's, and files made there would be root's.
  const char* config = EnvFolder("XDG_CONFIG_HOME");
  struct stat st;
  if (config != nullptr && (stat(config, &st) != 0 || PlatformIsOwnFolder(config, 1))) {
    if (!Format(out, size, "%s/orvan", config)) return 0;
  } else {
    char home[1024];
    if (!PlatformHomeFolder(home, sizeof home) || !Format(out, size, "%s/.config/orvan", home)) return 0;
  }
  if (create && !MakeFolders(out, 0700)) return 0;
  // An existing folder must be ours alone; a missing one reads as empty.
  return lstat(out, &st) != 0 ? !create : PlatformIsOwnFolder(out, 0);
}

void PlatformPrefsSetBusyTimeout(int milliseconds) { s_busyTimeoutMs = milliseconds; }

int PlatformPrefsWrite(int allUsers, const char* domain, const char* key, const char* value) {
  if (value == nullptr) return 0;
  return Change(allUsers, domain, key, value, 1);
}

int PlatformPrefsRemove(int allUsers, const char* domain, const char* key) {
  return Change(allUsers, domain, key, nullptr, 1);
}

int PlatformPrefsWriteTransient(int allUsers, const char* domain, const char* key, const char* value) {
  if (value == nullptr) return 0;
  return Change(allUsers, domain, key, value, 0);
}

int PlatformPrefsRemoveTransient(int allUsers, const char* domain, const char* key) {
  return Change(allUsers, domain, key, nullptr, 0);
}

int PlatformPrefsRead(int allUsers, const char* domain, const char* key, char* out, int size) {
  RowKey row;
  char folder[1024];
  char path[1100];
  if (size < 1 || !MakeRowKey(domain, key, &row) ||
      !DatabasePath(allUsers, 0, folder, sizeof folder, path, sizeof path)) {
    return 0;
  }
  // A scope without a database (for most users, the all-users one) costs
  // no SQLite connection.
  struct stat st;
  if (stat(path, &st) != 0) return 0;
  // Read-write without create: a missing file stays missing, and a journal
  // left by a writer that died mid-commit can be rolled back. A file the
  // process may not write is opened read-only by SQLite itself.
  sqlite3* db = Connect(allUsers, path, SQLITE_OPEN_READWRITE, 0);
  if (db == nullptr) return 0;
  sqlite3_stmt* stmt = nullptr;
  int ok = sqlite3_prepare_v2(db, "SELECT value FROM preferences WHERE host = ?1 AND domain = ?2 AND key = ?3",
                              -1, &stmt, nullptr) == SQLITE_OK &&
           BindRowKey(stmt, row) && sqlite3_step(stmt) == SQLITE_ROW &&
           sqlite3_column_type(stmt, 0) == SQLITE_TEXT;
  if (ok) {
    const unsigned char* text = sqlite3_column_text(stmt, 0);
    ok = text != nullptr && Utf8ToLatin1(text, sqlite3_column_bytes(stmt, 0), out, size);
  }
  sqlite3_finalize(stmt);
  Release(allUsers, db);
  return ok;
}
