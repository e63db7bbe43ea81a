// The launcher log: one text file in the user folder, every message flushed
// at once so that nothing is lost when the process ends without closing it.
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "launcher/internal.h"
#include "launcher/launcher.h"
#include "platform/platform.h"

static FILE* Logf_fp;

// How much of the previous launches' log is kept as <name>.prev.txt.
const off_t kKeptLogTail = 4 << 20;

// What this launch wrote since InitLogKeeping, for LogStartAnew. Keeping
// stops (s_keeping 2) when the buffer is full; the file then keeps its older
// text too, which loses nothing.
static char s_kept[2048];
static size_t s_keptLength;
static int s_keeping;
// Size of the file when InitLogKeeping opened it: what earlier launches wrote.
static off_t s_earlierLength;
// The name under which the kept log that KeepLogTail replaced waits to be
// deleted when the log closes; empty: none waits.
static char s_staleLog[256];

static void Put(const char* text, size_t n) {
  fwrite(text, 1, n, Logf_fp);
  if (s_keeping != 1) return;
  if (n > sizeof s_kept - s_keptLength) {
    s_keeping = 2;
    return;
  }
  memcpy(s_kept + s_keptLength, text, n);
  s_keptLength += n;
}

static void WriteBanner(const char* format) {
  char text[256];
  time_t now = time(nullptr);
  struct tm local;
  if (localtime_r(&now, &local) == nullptr || strftime(text, sizeof text, format, &local) == 0) {
    return;
  }
  Put(text, strlen(text));
}

// Banner, then the launcher's version, so that every run's log names it.
static void WriteOpeningBanner(void) {
  WriteBanner("EXE LOG opened %A %B %d, %Y, %I:%M:%S %p\n\n");
  static const char version[] = "[InitLog] Orvan launcher " ORVAN_VERSION "\n";
  Put(version, sizeof version - 1);
}

// The log's name in the user folder: the executable's name without a
// three-letter extension, and `suffix`.
static int LogFileName(char* name, size_t size, const char* suffix) {
  if (!FormatWhole(name, size, "%s", g_AppFilename)) return 0;
  size_t n = strlen(name);
  if (n > 4 && name[n - 4] == '.') name[n - 4] = '\0';  // Game.exe -> Game
  n = strlen(name);
  return FormatWhole(name + n, size - n, "%s", suffix);
}

int LogFilePath(char* name, size_t size, const char* suffix) {
  char own[256];
  return LogFileName(own, sizeof own, suffix) && FormatWhole(name, size, "%s%s", g_UserPath, own);
}

// Where the log goes: the checked user folder, or before it is known (the
// module could not be bound) the working folder, the bundle's resources.
static int LogFolder(void) { return g_UserPath[0] != '\0' ? UserFolderDescriptor() : AT_FDCWD; }

static FILE* OpenLogFile(const char* mode) {
  char name[256];
  if (!LogFileName(name, sizeof name, ".txt")) return nullptr;
  // Only a regular file of our own in the checked user folder, never through
  // a link or into a FIFO, and emptied only once that is known; not
  // inherited by the engine's children. Read access when asked for, to keep
  // the earlier launches' text.
  int readable = strchr(mode, '+') != nullptr;
  int fd = PlatformOpenOwnFileAt(LogFolder(), name,
                                 (readable ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND);
  if (fd < 0) return nullptr;
  if (mode[0] == 'w' && ftruncate(fd, 0) != 0) {
    close(fd);
    return nullptr;
  }
  FILE* fp = fdopen(fd, readable ? "a+" : "a");
  if (fp == nullptr) close(fd);
  return fp;
}

int KeepLogTail(int source, off_t length, const char* suffix) {
  char previous[256];
  char copy[256];
  int folder = LogFolder();
  if (length <= 0 || folder == -1 || !LogFileName(previous, sizeof previous, suffix) ||
      !FormatWhole(copy, sizeof copy, "%s.new", previous)) {
    return 0;
  }
  // Only the last kKeptLogTail bytes, from the first line that starts in
  // them: what a player needs after a crash is the end, and a launch must
  // not pay for copying a log an engine let grow to gigabytes.
  off_t from = length > kKeptLogTail ? length - kKeptLogTail : 0;
  char buffer[8192];
  // The byte before the tail tells whether it starts a line; a tail in which
  // no line starts is kept from its cut.
  for (off_t at = from - 1; from > 0 && at < length;) {
    ssize_t got = pread(source, buffer, sizeof buffer, at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return 0;
    const char* eol = (const char*)memchr(buffer, '\n', (size_t)got);
    if (eol != nullptr) {
      if (at + (eol - buffer) + 1 < length) from = at + (eol - buffer) + 1;
      break;
    }
    at += got;
  }
  unlinkat(folder, copy, 0);  // a copy left by a launch that died, or anything planted there
  int out = openat(folder, copy, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) return 0;
  int ok = 1;
  for (off_t at = from; ok && at < length;) {
    size_t want = sizeof buffer;
    if ((off_t)want > length - at) want = (size_t)(length - at);
    ssize_t got = pread(source, buffer, want, at);
    if (got < 0 && errno == EINTR) continue;
    ok = got > 0;
    for (ssize_t done = 0; ok && done < got;) {
      ssize_t n = write(out, buffer + done, (size_t)(got - done));
      if (n < 0 && errno == EINTR) continue;
      ok = n > 0;
      done += n > 0 ? n : 0;
    }
    at += got > 0 ? got : 0;
  }
  ok = close(out) == 0 && ok;
  // The kept log it replaces is renamed aside and deleted once the game has
  // ended: deleting a file frees its disk blocks, and on a file system that
  // passes that on to the device (ext4 mounted with `discard`) the launch
  // waited for the disk there, 0.4 to 25 ms at each launch on a busy one.
  if (ok && (!FormatWhole(s_staleLog, sizeof s_staleLog, "%s.old", previous) ||
             renameat(folder, previous, folder, s_staleLog) != 0)) {
    s_staleLog[0] = '\0';
  }
  if (!ok || renameat(folder, copy, folder, previous) != 0) {
    unlinkat(folder, copy, 0);
    return 0;
  }
  return 1;
}

// Deletes the kept log that KeepLogTail put aside.
static void DropStaleLog(void) {
  if (s_staleLog[0] == '\0') return;
  int folder = LogFolder();
  if (folder != -1) unlinkat(folder, s_staleLog, 0);
  s_staleLog[0] = '\0';
}

void InitLog(int append) {
  if (Logf_fp != nullptr) return;
  Logf_fp = OpenLogFile(append ? "ac" : "wc");
  if (Logf_fp == nullptr) return;
  s_keeping = 0;
  if (append) fputs("\n\n\n\n", Logf_fp);
  WriteOpeningBanner();
}

void InitLogKeeping(void) {
  if (Logf_fp != nullptr) return;
  // Readable too: LogStartAnew copies what earlier launches wrote.
  Logf_fp = OpenLogFile("a+c");
  if (Logf_fp == nullptr) return;
  struct stat st;
  s_earlierLength = fstat(fileno(Logf_fp), &st) == 0 ? st.st_size : 0;
  if (s_earlierLength > 0) fputs("\n\n\n\n", Logf_fp);
  s_keeping = 1;
  s_keptLength = 0;
  WriteOpeningBanner();
  Logf_flush();
}

// 1 when the file holds just `text`; a write that fails leaves older text
// after or under it, which loses nothing.
static int WriteOverStart(int fd, const char* text, size_t n) {
  return pwrite(fd, text, n, 0) == (ssize_t)n && ftruncate(fd, (off_t)n) == 0;
}

void LogStartAnew(void) {
  if (Logf_fp != nullptr && s_keeping == 1) {
    fflush(Logf_fp);
    // What the file held before this launch, the log of the launches before
    // it: a crashed run's log is wanted after the player starts the game
    // again. A copy, made beside it and renamed into place, so that the live
    // file keeps its name and identity for launches that are handing over to
    // this one at the same moment.
    KeepLogTail(fileno(Logf_fp), s_earlierLength, ".prev.txt");
    // The kept text goes over the start of the file, which is then cut after
    // it. Cutting a file to nothing instead makes ext4 write it out when it
    // is closed (its guard for files rewritten in place), and the next
    // launch's cut then waits for that write: milliseconds of every launch.
    int fd = fileno(Logf_fp);
    int flags = fcntl(fd, F_GETFL);
    // pwrite ignores its offset while the file is open for appending; what
    // follows the cut lands at the new end once appending is back.
    if (flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_APPEND) == 0) {
      WriteOverStart(fd, s_kept, s_keptLength);
      fcntl(fd, F_SETFL, flags);
    }
  }
  s_keeping = 0;
}

static const char kClosingBanner[] = "EXE LOG closed %A %B %d, %Y, %I:%M:%S %p\n\n";

void CloseLog(void) {
  DropStaleLog();
  if (Logf_fp == nullptr) return;
  WriteBanner(kClosingBanner);
  fclose(Logf_fp);
  Logf_fp = nullptr;
  s_keeping = 0;
}

void LogCloseForEnd(void) {
  DropStaleLog();
  FILE* fp = Logf_fp;
  if (fp == nullptr) return;
  WriteBanner(kClosingBanner);
  fflush(fp);
}

int LogDescriptor(void) { return Logf_fp != nullptr ? fileno(Logf_fp) : -1; }

void Logf_flush(void) {
  if (Logf_fp != nullptr) fflush(Logf_fp);
}

int vLogf(const char* format, va_list args) {
  if (Logf_fp == nullptr) InitLog(0);
  if (Logf_fp == nullptr) return 0;
  int n;
  if (s_keeping == 1) {
    // Formatted once, straight into the kept text, then written from there.
    va_list again;
    va_copy(again, args);
    size_t room = sizeof s_kept - s_keptLength;
    n = vsnprintf(s_kept + s_keptLength, room, format, args);
    if (n >= 0 && (size_t)n < room) {
      fwrite(s_kept + s_keptLength, 1, (size_t)n, Logf_fp);
      s_keptLength += (size_t)n;
    } else {
      s_keeping = 2;
      n = vfprintf(Logf_fp, format, again);
    }
    va_end(again);
  } else {
    n = vfprintf(Logf_fp, format, args);
  }
  Logf_flush();
  return n < 0 ? 0 : n;
}

const char* EscapeForLog(const char* text, char* out, size_t size) {
  if (size < 4) {
    if (size > 0) out[0] = '\0';
    return out;
  }
  static const char kDigits[] = "0123456789abcdef";
  size_t used = 0;
  const size_t room = size - 4;  // "..." and the terminator, when cut
  for (const unsigned char* p = (const unsigned char*)(text != nullptr ? text : ""); *p; ++p) {
    char one[4];
    size_t n = 0;
    unsigned char c = *p;
    if (c == '\n' || c == '\r' || c == '\t' || c == '\\') {
      one[n++] = '\\';
      one[n++] = c == '\n' ? 'n' : c == '\r' ? 'r' : c == '\t' ? 't' : '\\';
    } else if (c < 0x20 || c == 0x7f) {
      one[n++] = '\\';
      one[n++] = 'x';
      one[n++] = kDigits[c >> 4];
      one[n++] = kDigits[c & 15];
    } else {
      one[n++] = (char)c;
    }
    if (used + n > room) {
      memcpy(out + used, "...", 3);
      used += 3;
      break;
    }
    memcpy(out + used, one, n);
    used += n;
  }
  out[used] = '\0';
  return out;
}

int Logf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = vLogf(format, args);
  va_end(args);
  return n;
}
