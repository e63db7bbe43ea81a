// Crash reports. A handler for the signals of a crash writes one text file
// and lets the signal go on to its default action, so that the exit status,
// a core dump or systemd-coredump still see the real crash.
//
// The handler runs in a process that may be broken in any way, so it uses
// only async-signal-safe calls (open, openat, read, write, pread, fstat,
// fstatat, fsync, close, unlinkat, renameat, getdents64, clock_gettime,
// sigaction, raise) and static buffers:
// no allocation and no stdio. Everything that can be known before the crash
// (folder, header text, log descriptor) is prepared by the caller.
//
// The backtrace comes from libunwind's local unwinder, documented as
// signal-safe, started from the crashed thread's signal context. It is
// opened with RTLD_LOCAL when the handler is installed rather than linked:
// libunwind also defines the _Unwind_* functions of C++ exceptions, and in
// the global scope it would take those over from libgcc for an engine
// written in C++. Without it a report has everything but the frames. The loaded
// modules are read from /proc/self/maps with raw read calls rather than
// dl_iterate_phdr (not async-signal-safe, and it takes the loader's lock that
// a crash inside dlopen would hold); their build ids come from the note
// segments of the ELF headers in memory. Frames are written as module path
// and address inside the module (the program counter less the module's load
// bias), which is what eu-addr2line takes for that file.
#define UNW_LOCAL_ONLY
#include <dirent.h>
#include <dlfcn.h>
#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <libunwind.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>

#include "platform/platform.h"
#include "platform/spawn_linux.h"

namespace {

const int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
const int kKeepReports = 10;
const int kMaxFrames = 100;
const int kMaxModules = 256;
const int kLogTailBytes = 3072;
const char kPendingName[] = "crash-pending";
const char kReportPrefix[] = "crash-";
const char kReportSuffix[] = ".txt";
// A report is written under its name and this, and renamed once complete.
const char kPartSuffix[] = ".part";

// What the caller prepared.
int s_folderFd = -1;
char s_folder[1024];
char s_header[4096];
int s_logFd = -1;
dev_t s_logDevice;
ino_t s_logInode;
int s_installed;

// libunwind's functions, from the library opened privately.
#define ORVAN_SYMBOL_TEXT(name) #name
#define ORVAN_SYMBOL_NAME(name) ORVAN_SYMBOL_TEXT(name)
struct Unwinder {
  int (*init)(unw_cursor_t*, unw_context_t*, int);
  int (*getRegister)(unw_cursor_t*, unw_regnum_t, unw_word_t*);
  int (*step)(unw_cursor_t*);
};
Unwinder s_unwinder;

// A dialog tool to end with the process (EndChildOnCrash).
std::atomic<pid_t> s_childToEnd{0};

// Thread id of the thread writing a report; 0 while none does.
std::atomic<int> s_writer{0};

// The handler's own stack, so that a stack overflow can still be reported.
alignas(16) char s_altStack[256 * 1024];

struct Module {
  char path[512];
  uintptr_t base;  // where file offset 0 is mapped
  uintptr_t low;   // lowest and highest address of the file's mappings
  uintptr_t high;
  uintptr_t bias;      // base less the first loaded segment's address
  int elf;
  int buildIdLength;
  unsigned char buildId[64];
};
Module s_modules[kMaxModules];
int s_moduleCount;

// Text accumulated for one file and written out in large pieces.
// `error` is the first write's errno that failed (ENOSPC on a full disk).
struct Out {
  int fd;
  char buffer[4096];
  size_t used;
  int error;
};
Out s_out;

// 0, or the errno of the write that failed.
int WriteAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return w < 0 ? errno : EIO;
    data += w;
    n -= (size_t)w;
  }
  return 0;
}

void Flush(Out* out) {
  int error = WriteAll(out->fd, out->buffer, out->used);
  if (out->error == 0) out->error = error;
  out->used = 0;
}

void PutBytes(Out* out, const char* text, size_t n) {
  while (n > 0) {
    if (out->used == sizeof out->buffer) Flush(out);
    size_t room = sizeof out->buffer - out->used;
    size_t take = n < room ? n : room;
    memcpy(out->buffer + out->used, text, take);
    out->used += take;
    text += take;
    n -= take;
  }
}

void Put(Out* out, const char* text) { PutBytes(out, text, strlen(text)); }

// A number in `base` with at least `minDigits` digits, zero-terminated in
// `text` (32 bytes); returns its length.
int FormatNumber(char* text, uintptr_t value, unsigned base, int minDigits) {
  char digits[32];
  int n = 0;
  do {
    digits[n++] = "0123456789abcdef"[value % base];
    value /= base;
  } while (value != 0 && n < (int)sizeof digits - 1);
  while (n < minDigits && n < (int)sizeof digits - 1) digits[n++] = '0';
  for (int i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
  text[n] = '\0';
  return n;
}

void PutNumber(Out* out, uintptr_t value, unsigned base, int minDigits) {
  char text[32];
  PutBytes(out, text, (size_t)FormatNumber(text, value, base, minDigits));
}

void PutHex(Out* out, uintptr_t value) {
  Put(out, "0x");
  PutNumber(out, value, 16, 1);
}

// A fixed buffer that collects a short text, such as a file name.
struct Text {
  char data[1280];
  size_t used;
  int overflow;
};

void TextAdd(Text* t, const char* s) {
  size_t n = strlen(s);
  if (t->used + n >= sizeof t->data) {
    t->overflow = 1;
    return;
  }
  memcpy(t->data + t->used, s, n);
  t->used += n;
  t->data[t->used] = '\0';
}

void TextNumber(Text* t, uintptr_t value, int minDigits) {
  char text[32];
  FormatNumber(text, value, 10, minDigits);
  TextAdd(t, text);
}

const char* SignalName(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
  }
  return "signal";
}

uintptr_t ParseHex(const char** p) {
  uintptr_t v = 0;
  for (;;) {
    char c = **p;
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else {
      return v;
    }
    v = v * 16 + (uintptr_t)d;
    ++*p;
  }
}

// Copies part of a module: `address` in memory, `offset` in its file.
// Memory is read with process_vm_readv rather than touched directly: a
// mapping of a file that has since been cut short would raise SIGBUS here,
// where the call fails instead. Where a sandbox refuses that call, the file
// is read, which is right unless it was replaced since it was loaded.
int ReadModule(const Module* m, void* to, uintptr_t address, uintptr_t offset, size_t n) {
  struct iovec local = {to, n};
  struct iovec remote = {(void*)address, n};
  if (syscall(SYS_process_vm_readv, getpid(), &local, 1UL, &remote, 1UL, 0UL) == (long)n) return 1;
  if (errno != EPERM && errno != ENOSYS) return 0;
  int fd = open(m->path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return 0;
  ssize_t got = pread(fd, to, n, (off_t)offset);
  close(fd);
  return got == (ssize_t)n;
}

// Reads the ELF header and program headers of a module: the load bias and the
// GNU build id.
void ReadElf(Module* m) {
  static Elf64_Phdr ph[64];
  static unsigned char notes[4096];
  Elf64_Ehdr eh;
  if (!ReadModule(m, &eh, m->base, 0, sizeof eh)) return;
  if (memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64) return;
  if (eh.e_phentsize != sizeof(Elf64_Phdr) || eh.e_phnum > 64 ||
      !ReadModule(m, ph, m->base + eh.e_phoff, eh.e_phoff, eh.e_phnum * sizeof(Elf64_Phdr))) {
    return;
  }
  m->elf = 1;
  for (int i = 0; i < eh.e_phnum; ++i) {
    if (ph[i].p_type == PT_LOAD && ph[i].p_offset == 0) {
      m->bias = m->base - (uintptr_t)ph[i].p_vaddr;
      break;
    }
  }
  for (int i = 0; i < eh.e_phnum; ++i) {
    if (ph[i].p_type != PT_NOTE || ph[i].p_filesz > sizeof notes ||
        !ReadModule(m, notes, m->bias + (uintptr_t)ph[i].p_vaddr, ph[i].p_offset, ph[i].p_filesz)) {
      continue;
    }
    size_t at = 0;
    size_t end = ph[i].p_filesz;
    while (end - at >= sizeof(Elf64_Nhdr)) {
      Elf64_Nhdr note;
      memcpy(&note, notes + at, sizeof note);
      size_t name = at + sizeof(Elf64_Nhdr);
      size_t desc = name + ((note.n_namesz + 3u) & ~3u);
      size_t next = desc + ((note.n_descsz + 3u) & ~3u);
      if (next > end || next <= at) break;
      if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 && memcmp(notes + name, "GNU", 4) == 0 &&
          note.n_descsz <= sizeof m->buildId) {
        memcpy(m->buildId, notes + desc, note.n_descsz);
        m->buildIdLength = (int)note.n_descsz;
        return;
      }
      at = next;
    }
  }
}

// One line of /proc/self/maps: "start-end perms offset dev inode   path".
void TakeMapsLine(const char* line) {
  const char* p = line;
  uintptr_t start = ParseHex(&p);
  if (*p++ != '-') return;
  uintptr_t end = ParseHex(&p);
  if (*p++ != ' ') return;
  int readable = p[0] == 'r';
  p += 5;  // perms and blank
  uintptr_t offset = ParseHex(&p);
  const char* path = strchr(p, '/');
  if (path == nullptr) return;
  for (int i = s_moduleCount - 1; i >= 0; --i) {
    Module* m = &s_modules[i];
    if (strcmp(m->path, path) == 0) {
      if (start < m->low) m->low = start;
      if (end > m->high) m->high = end;
      return;
    }
  }
  if (offset != 0 || !readable || s_moduleCount == kMaxModules || strlen(path) >= sizeof s_modules[0].path) return;
  Module* m = &s_modules[s_moduleCount++];
  memset(m, 0, sizeof *m);
  memcpy(m->path, path, strlen(path) + 1);
  m->base = m->low = start;
  m->high = end;
  m->bias = start;
}

void ReadModules(void) {
  s_moduleCount = 0;
  int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  static char chunk[4096];
  static char line[4096 + 256];
  size_t lineUsed = 0;
  int skipping = 0;  // the current line did not fit: drop it
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      char c = chunk[i];
      if (c == '\n') {
        line[lineUsed] = '\0';
        if (!skipping) TakeMapsLine(line);
        lineUsed = 0;
        skipping = 0;
      } else if (lineUsed + 1 < sizeof line) {
        line[lineUsed++] = c;
      } else {
        skipping = 1;
      }
    }
  }
  close(fd);
  // Only ELF files are modules; data files mapped by the program are not.
  int kept = 0;
  for (int i = 0; i < s_moduleCount; ++i) {
    ReadElf(&s_modules[i]);
    if (s_modules[i].elf) {
      if (kept != i) s_modules[kept] = s_modules[i];
      ++kept;
    }
  }
  s_moduleCount = kept;
}

const Module* ModuleAt(uintptr_t address) {
  for (int i = 0; i < s_moduleCount; ++i) {
    if (address >= s_modules[i].low && address < s_modules[i].high) return &s_modules[i];
  }
  return nullptr;
}

void PutFrames(Out* out, void* context) {
  static unw_cursor_t cursor;
  if (s_unwinder.init == nullptr) {
    Put(out, "(no backtrace: libunwind.so.8 is not installed)\n");
    return;
  }
  if (s_unwinder.init(&cursor, (unw_context_t*)context, UNW_INIT_SIGNAL_FRAME) != 0) {
    Put(out, "(no backtrace: the unwinder could not start)\n");
    return;
  }
  for (int i = 0; i < kMaxFrames; ++i) {
    unw_word_t ip = 0;
    if (s_unwinder.getRegister(&cursor, UNW_REG_IP, &ip) != 0 || ip == 0) break;
    const Module* m = ModuleAt((uintptr_t)ip);
    Put(out, "#");
    PutNumber(out, (uintptr_t)i, 10, 1);
    Put(out, " ");
    PutHex(out, m != nullptr ? (uintptr_t)ip - m->bias : (uintptr_t)ip);
    Put(out, " ");
    Put(out, m != nullptr ? m->path : "?");
    Put(out, "\n");
    if (s_unwinder.step(&cursor) <= 0) break;
  }
}

void PutModules(Out* out) {
  for (int i = 0; i < s_moduleCount; ++i) {
    const Module* m = &s_modules[i];
    PutHex(out, m->base);
    Put(out, " ");
    if (m->buildIdLength == 0) {
      Put(out, "-");
    } else {
      for (int k = 0; k < m->buildIdLength; ++k) PutNumber(out, m->buildId[k], 16, 2);
    }
    Put(out, " ");
    Put(out, m->path);
    Put(out, "\n");
  }
}

// The last lines of the log, read through its descriptor when it is still the
// log that was prepared (the number may have been closed and reused).
int LogIsOpen(void) {
  struct stat st;
  return s_logFd >= 0 && fstat(s_logFd, &st) == 0 && st.st_dev == s_logDevice && st.st_ino == s_logInode;
}

void PutLogTail(Out* out) {
  static char tail[kLogTailBytes];
  static Text self;
  struct stat st;
  if (!LogIsOpen() || fstat(s_logFd, &st) != 0) {
    Put(out, "(no log)\n");
    return;
  }
  // The log is open for appending only; read it through a descriptor of its own.
  self.used = 0;
  self.overflow = 0;
  TextAdd(&self, "/proc/self/fd/");
  TextNumber(&self, (uintptr_t)s_logFd, 1);
  int fd = open(self.data, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  off_t from = st.st_size > kLogTailBytes ? st.st_size - kLogTailBytes : 0;
  ssize_t n = pread(fd, tail, sizeof tail, from);
  close(fd);
  if (n <= 0) return;
  size_t skip = 0;
  if (from > 0) {  // begin with a whole line
    while (skip < (size_t)n && tail[skip] != '\n') ++skip;
    if (skip < (size_t)n) ++skip;
  }
  PutBytes(out, tail + skip, (size_t)n - skip);
  if (tail[n - 1] != '\n') Put(out, "\n");
}

// The last lines the game wrote to its standard output and error, when they
// were kept (platform/output_linux.cc), beginning with a whole line.
void PutOutputTail(Out* out) {
  static char tail[4096];
  int n = PlatformOutputTail(tail, (int)sizeof tail);
  if (n < 0) {
    Put(out, "(not kept: a terminal shows it)\n");
    return;
  }
  if (n == 0) {
    Put(out, "(none)\n");
    return;
  }
  int skip = 0;
  if (n == (int)sizeof tail) {
    while (skip < n && tail[skip] != '\n') ++skip;
    if (skip < n) ++skip;
  }
  PutBytes(out, tail + skip, (size_t)(n - skip));
  if (tail[n - 1] != '\n') Put(out, "\n");
}

// "crash-YYYYMMDD-HHMMSS-PPPPPPP.txt" in UTC: names sort by time.
void ReportName(Text* name) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  long long secs = now.tv_sec;
  long long days = secs / 86400;
  int rest = (int)(secs % 86400);
  // Days since 1970-01-01 to a civil date (proleptic Gregorian).
  long long z = days + 719468;
  long long era = z / 146097;
  long long doe = z - era * 146097;
  long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long long mp = (5 * doy + 2) / 153;
  long long day = doy - (153 * mp + 2) / 5 + 1;
  long long month = mp < 10 ? mp + 3 : mp - 9;
  long long year = yoe + era * 400 + (month <= 2);
  TextAdd(name, kReportPrefix);
  TextNumber(name, (uintptr_t)year, 4);
  TextNumber(name, (uintptr_t)month, 2);
  TextNumber(name, (uintptr_t)day, 2);
  TextAdd(name, "-");
  TextNumber(name, (uintptr_t)(rest / 3600), 2);
  TextNumber(name, (uintptr_t)(rest / 60 % 60), 2);
  TextNumber(name, (uintptr_t)(rest % 60), 2);
  TextAdd(name, "-");
  TextNumber(name, (uintptr_t)getpid(), 7);
  TextAdd(name, kReportSuffix);
}

// `count` decimal digits at `*p`, which then points past them.
int Digits(const char** p, int count) {
  for (int i = 0; i < count; ++i, ++*p) {
    if (**p < '0' || **p > '9') return 0;
  }
  return 1;
}

// Exactly "crash-YYYYMMDD-HHMMSS-PID.txt", the PID of 1 to 10 digits: a
// player's own "crash-notes.txt" is not a report.
int IsReportName(const char* name) {
  size_t prefix = sizeof kReportPrefix - 1;
  if (strncmp(name, kReportPrefix, prefix) != 0) return 0;
  const char* p = name + prefix;
  if (!Digits(&p, 8) || *p++ != '-' || !Digits(&p, 6) || *p++ != '-') return 0;
  int pid = 0;
  while (*p >= '0' && *p <= '9') ++p, ++pid;
  return pid >= 1 && pid <= 10 && strcmp(p, kReportSuffix) == 0;
}

// A report's name and ".part": one a crash began and never finished (the
// process was killed while it wrote).
int IsPartName(const char* name) {
  static char report[256];
  size_t n = strlen(name);
  size_t part = sizeof kPartSuffix - 1;
  if (n <= part || n >= sizeof report || strcmp(name + n - part, kPartSuffix) != 0) return 0;
  memcpy(report, name, n - part);
  report[n - part] = '\0';
  return IsReportName(report);
}

struct LinuxDirent64 {
  uint64_t d_ino;
  int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[1];
};

// 1 when `a` was modified before `b` (the name decides a tie).
int Older(const struct stat& a, const char* aName, const struct stat& b, const char* bName) {
  if (a.st_mtim.tv_sec != b.st_mtim.tv_sec) return a.st_mtim.tv_sec < b.st_mtim.tv_sec;
  if (a.st_mtim.tv_nsec != b.st_mtim.tv_nsec) return a.st_mtim.tv_nsec < b.st_mtim.tv_nsec;
  return strcmp(aName, bName) < 0;
}

// Removes the oldest other reports until `keep` are left beside `written`,
// the report just written, which stays whatever its time (the clock may have
// been set back since the others). Oldest by the files' own modification
// times: a name's date is only what the clock said, and anybody can choose
// it. Raw getdents64, since opendir allocates.
void PruneReports(int keep, const char* written) {
  static char entries[8192];
  static char oldest[256];
  static struct stat oldestStat;
  for (int round = 0; round < 64; ++round) {
    int dir = openat(s_folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    int count = 0;
    oldest[0] = '\0';
    for (;;) {
      long n = syscall(SYS_getdents64, dir, entries, sizeof entries);
      if (n <= 0) break;
      for (long at = 0; at < n;) {
        const LinuxDirent64* e = (const LinuxDirent64*)(entries + at);
        at += e->d_reclen;
        struct stat st;
        if (IsPartName(e->d_name)) {
          unlinkat(dir, e->d_name, 0);  // the one of this crash is renamed already
          continue;
        }
        if (!IsReportName(e->d_name) || strcmp(e->d_name, written) == 0 ||
            fstatat(dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != geteuid()) {
          continue;
        }
        ++count;
        if (oldest[0] == '\0' || Older(st, e->d_name, oldestStat, oldest)) {
          memcpy(oldest, e->d_name, strlen(e->d_name) + 1);  // a report's name fits
          oldestStat = st;
        }
      }
    }
    if (count > keep) unlinkat(dir, oldest, 0);
    close(dir);
    if (count <= keep + 1) return;
  }
}

// `text` into the log escaped as the launcher escapes outside text there
// (\n, \r, \t, \\, other control bytes as \xHH), so that a folder name
// cannot start a line of its own.
void PutEscaped(Out* out, const char* text) {
  for (const char* p = text; *p; ++p) {
    unsigned char c = (unsigned char)*p;
    char e[4] = {'\\', 0, 0, 0};
    size_t n = 2;
    if (c == '\n' || c == '\r' || c == '\t' || c == '\\') {
      e[1] = c == '\n' ? 'n' : c == '\r' ? 'r' : c == '\t' ? 't' : '\\';
    } else if (c < 0x20 || c == 0x7f) {
      e[1] = 'x';
      e[2] = "0123456789abcdef"[c >> 4];
      e[3] = "0123456789abcdef"[c & 15];
      n = 4;
    } else {
      e[0] = (char)c;
      n = 1;
    }
    PutBytes(out, e, n);
  }
}

// Starts a line for the log in s_out: "[crash] SIGSEGV: ", `what` and
// `path`; the caller ends it and flushes. 0 when there is no log.
int LogLine(int sig, const char* what, const char* path) {
  if (!LogIsOpen()) return 0;
  Out* out = &s_out;
  out->fd = s_logFd;
  out->used = 0;
  Put(out, "[crash] ");
  Put(out, SignalName(sig));
  Put(out, ": ");
  Put(out, what);
  PutEscaped(out, path);
  return 1;
}

void WriteReport(int sig, siginfo_t* info, void* context) {
  static Text name;
  static Text part;
  static Text path;
  name.used = part.used = path.used = 0;
  name.overflow = part.overflow = path.overflow = 0;
  ReportName(&name);
  TextAdd(&part, name.data);
  TextAdd(&part, kPartSuffix);
  TextAdd(&path, s_folder);
  TextAdd(&path, name.data);
  if (s_folderFd < 0 || path.overflow || part.overflow) return;
  // Made anew: nothing planted under the name (a link, a FIFO that would
  // block the open) is written through.
  unlinkat(s_folderFd, part.data, 0);
  int fd = openat(s_folderFd, part.data, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (LogLine(sig, "no crash report: it cannot be made in ", s_folder)) {
      Put(&s_out, "\n");
      Flush(&s_out);
    }
    return;
  }

  // Read before anything else is written: the modules as they are now.
  ReadModules();
  Out* out = &s_out;
  out->fd = fd;
  out->used = 0;
  out->error = 0;
  Put(out, "Crash report\n");
  Put(out, "signal: ");
  Put(out, SignalName(sig));
  Put(out, " (");
  PutNumber(out, (uintptr_t)sig, 10, 1);
  Put(out, "), code ");
  if (info->si_code < 0) {
    Put(out, "-");
    PutNumber(out, (uintptr_t)(-(long)info->si_code), 10, 1);
  } else {
    PutNumber(out, (uintptr_t)info->si_code, 10, 1);
  }
  if (info->si_code == SI_USER || info->si_code == SI_QUEUE || info->si_code == SI_TKILL) {
    // Sent (kill, raise, abort, sigqueue): si_addr is no address then, but
    // the sender's process and user share its place.
    Put(out, " (sent by a process)\nsent by: process ");
    PutNumber(out, (uintptr_t)info->si_pid, 10, 1);
    Put(out, ", user ");
    PutNumber(out, (uintptr_t)info->si_uid, 10, 1);
  } else if (info->si_code <= 0) {
    // A timer, a message queue or asynchronous I/O: sent, with neither a
    // sender nor an address to name.
    Put(out, " (sent by the system)");
  } else {
    Put(out, "\nfault address: ");
    PutHex(out, (uintptr_t)info->si_addr);
  }
  Put(out, "\nprocess: ");
  PutNumber(out, (uintptr_t)getpid(), 10, 1);
  Put(out, ", thread ");
  PutNumber(out, (uintptr_t)syscall(SYS_gettid), 10, 1);
  Put(out, "\n");
  Put(out, s_header);
  Put(out, "\nbacktrace (frame, address in module, module):\n");
  PutFrames(out, context);
  Put(out, "\nmodules (load address, build id, path):\n");
  PutModules(out);
  Put(out, "\ngame output (last lines):\n");
  PutOutputTail(out);
  Put(out, "\nlog (last lines):\n");
  PutLogTail(out);
  Put(out, "\nend of report\n");
  Flush(out);
  int error = out->error;
  if (error == 0 && fsync(fd) != 0) error = errno;
  if (close(fd) != 0 && error == 0) error = errno;
  // Only a complete report carries a report's name; a cut-short one (a full
  // disk) goes, and the log says so.
  if (error == 0 && renameat(s_folderFd, part.data, s_folderFd, name.data) != 0) error = errno;
  if (error != 0) {
    unlinkat(s_folderFd, part.data, 0);
    if (LogLine(sig, "the crash report could not be written (error ", "")) {
      PutNumber(out, (uintptr_t)error, 10, 1);
      Put(out, error == ENOSPC ? ", the disk is full" : "");
      Put(out, "); nothing was kept in ");
      PutEscaped(out, s_folder);
      Put(out, "\n");
      Flush(out);
    }
    return;
  }

  // Remembered for the next launch, which tells the user about it; made
  // anew, as the report was.
  unlinkat(s_folderFd, kPendingName, 0);
  int p = openat(s_folderFd, kPendingName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (p >= 0) {
    WriteAll(p, name.data, name.used);
    close(p);
  }

  if (LogLine(sig, "crash report written to ", path.data)) {
    Put(out, "\n");
    Flush(out);
  }
  PruneReports(kKeepReports - 1, name.data);
}

void Die(int sig, siginfo_t* info) {
  struct sigaction dfl;
  memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  // A fault caught from the kernel happens again when the handler returns,
  // now with the default action; a signal sent by raise, abort or kill must
  // be sent again. It stays blocked until the handler returns.
  if (info->si_code <= 0 || sig == SIGABRT) syscall(SYS_tgkill, getpid(), syscall(SYS_gettid), sig);
}

void OnCrash(int sig, siginfo_t* info, void* context) {
  int saved = errno;
  int self = (int)syscall(SYS_gettid);
  int idle = 0;
  if (s_writer.compare_exchange_strong(idle, self)) {
    pid_t child = s_childToEnd.exchange(0);
    if (child > 0) kill(child, SIGTERM);
    WriteReport(sig, info, context);
  } else if (idle != self) {
    // Another thread writes the report and then ends the process; this one
    // waits for that, and ends it itself should the writer hang.
    struct timespec pause = {0, 100 * 1000 * 1000};
    for (int i = 0; i < 100; ++i) nanosleep(&pause, nullptr);
  }
  // idle == self: the handler itself crashed (abort inside it): die at once.
  Die(sig, info);
  errno = saved;
}

// Opens libunwind privately and starts it once here, so that its own setup
// is done before any crash rather than inside the handler. (No step: that
// validates addresses by writing them to a pipe, which valgrind would report
// in every launch.)
void LoadUnwinder(void) {
  void* library = dlopen("libunwind.so.8", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return;
  Unwinder u;
  u.init = reinterpret_cast<decltype(u.init)>(dlsym(library, ORVAN_SYMBOL_NAME(unw_init_local2)));
  u.getRegister = reinterpret_cast<decltype(u.getRegister)>(dlsym(library, ORVAN_SYMBOL_NAME(unw_get_reg)));
  u.step = reinterpret_cast<decltype(u.step)>(dlsym(library, ORVAN_SYMBOL_NAME(unw_step)));
  if (u.init == nullptr || u.getRegister == nullptr || u.step == nullptr) return;
  ucontext_t here;
  unw_cursor_t cursor;
  unw_word_t ip;
  if (getcontext(&here) != 0 || u.init(&cursor, (unw_context_t*)&here, 0) != 0) return;
  u.getRegister(&cursor, UNW_REG_IP, &ip);
  s_unwinder = u;
}

}  // namespace

void EndChildOnCrash(pid_t pid) { s_childToEnd.store(pid); }

int PlatformCrashReportsInstall(void) {
  // AddressSanitizer reports crashes itself, with better information, from a
  // handler of its own that this one would replace.
#if defined(__SANITIZE_ADDRESS__)
  const bool underAddressSanitizer = true;
#else
  const bool underAddressSanitizer = false;
#endif
  if (underAddressSanitizer) return 0;
  if (s_installed) return 1;
  const char* wanted = getenv("ORVAN_CRASH_REPORTS");
  if (wanted != nullptr && strcmp(wanted, "0") == 0) return 0;
  LoadUnwinder();
  stack_t stack;
  memset(&stack, 0, sizeof stack);
  stack.ss_sp = s_altStack;
  stack.ss_size = sizeof s_altStack;
  if (sigaltstack(&stack, nullptr) != 0) return 0;
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_sigaction = OnCrash;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  // A second crash signal in the handler's thread is blocked, which makes the
  // kernel end the process at once rather than enter the handler again.
  sigemptyset(&action.sa_mask);
  for (int sig : kSignals) sigaddset(&action.sa_mask, sig);
  for (int sig : kSignals) {
    if (sigaction(sig, &action, nullptr) != 0) return 0;
  }
  s_installed = 1;
  return 1;
}

int PlatformCrashReportsSet(int folderFd, const char* folder, const char* header, int logDescriptor) {
  if (strlen(folder) >= sizeof s_folder || strlen(header) >= sizeof s_header) return 0;
  struct stat st;
  int haveLog = logDescriptor >= 0 && fstat(logDescriptor, &st) == 0;
  // Changed while no crash can be in the middle of reading them: the handler
  // runs only on a crash, which ends the process.
  s_logFd = -1;
  s_folderFd = folderFd;
  snprintf(s_folder, sizeof s_folder, "%s", folder);
  snprintf(s_header, sizeof s_header, "%s", header);
  if (haveLog) {
    s_logDevice = st.st_dev;
    s_logInode = st.st_ino;
    s_logFd = logDescriptor;
  }
  return 1;
}

int PlatformCrashReportsTakePrevious(int folderFd, const char* folder, char* out, int size) {
  if (folderFd < 0 || size <= 0) return 0;
  int fd = openat(folderFd, kPendingName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0 && errno == ENOENT) return 0;
  char name[256];
  struct stat st;
  ssize_t got = fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? read(fd, name, sizeof name - 1) : -1;
  if (fd >= 0) close(fd);
  // Told once, whatever it held; a link planted in its place goes too.
  unlinkat(folderFd, kPendingName, 0);
  if (got <= 0) return 0;
  name[got] = '\0';
  // Only a report's own name is believed: the file may have been planted.
  if (!IsReportName(name)) return 0;
  int n = snprintf(out, (size_t)size, "%s%s", folder, name);
  return n >= 0 && n < size;
}
