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

// What this launch wrote since InitLogKeeping, for LogStartAnew. Keeping
// stops (s_keeping 2) when the buffer is full; the file then keeps its older
// text too, which loses nothing.
static char s_kept[2048];
static size_t s_keptLength;
static int s_keeping;
// Size of the file when InitLogKeeping opened it: what earlier launches wrote.
static off_t s_earlierLength;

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

int LogFilePath(char* name, size_t size, const char* suffix) {
  if (!FormatWhole(name, size, "%s%s", g_UserPath, g_AppFilename)) return 0;
  size_t n = strlen(name);
  if (n > 4 && name[n - 4] == '.') name[n - 4] = '\0';  // Game.exe -> Game
  n = strlen(name);
  return FormatWhole(name + n, size - n, "%s", suffix);
}

static FILE* OpenLogFile(const char* mode) {
  char name[256];
  if (!LogFilePath(name, sizeof name, ".txt")) return nullptr;
  // Only a regular file of our own, never through a link or into a FIFO, and
  // emptied only once that is known; not inherited by the engine's children.
  // Read access when asked for, to keep the earlier launches' text.
  int readable = strchr(mode, '+') != nullptr;
  int fd = PlatformOpenOwnFile(name, (readable ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND);
  if (fd < 0) return nullptr;
  if (mode[0] == 'w' && ftruncate(fd, 0) != 0) {
    close(fd);
    return nullptr;
  }
  FILE* fp = fdopen(fd, readable ? "a+" : "a");
  if (fp == nullptr) close(fd);
  return fp;
}

// Keeps what the file held before this launch, the log of the launches
// before it, as <name>.prev.txt: a crashed run's log is wanted after the
// player starts the game again. A copy, made beside it and renamed into
// place, so that the live file keeps its name and identity for launches that
// are handing over to this one at the same moment. 0 when nothing was kept.
static int KeepPreviousLog(void) {
  char previous[256];
  char copy[256];
  if (s_earlierLength <= 0 || !LogFilePath(previous, sizeof previous, ".prev.txt") ||
      !LogFilePath(copy, sizeof copy, ".prev.txt.new")) {
    return 0;
  }
  unlink(copy);  // a copy left by a launch that died, or anything planted there
  int out = open(copy, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) return 0;
  int ok = 1;
  char buffer[8192];
  for (off_t at = 0; ok && at < s_earlierLength;) {
    size_t want = sizeof buffer;
    if ((off_t)want > s_earlierLength - at) want = (size_t)(s_earlierLength - at);
    ssize_t got = pread(fileno(Logf_fp), buffer, want, at);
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
  if (!ok || rename(copy, previous) != 0) {
    unlink(copy);
    return 0;
  }
  return 1;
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
    KeepPreviousLog();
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
  if (Logf_fp == nullptr) return;
  WriteBanner(kClosingBanner);
  fclose(Logf_fp);
  Logf_fp = nullptr;
  s_keeping = 0;
}

void LogCloseForEnd(void) {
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

int Logf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = vLogf(format, args);
  va_end(args);
  return n;
}
