#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/test_support.h"

using namespace orvan_test;

namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::vector<std::string> Reports(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (struct dirent* e = readdir(dir)) {
      std::string name = e->d_name;
      if (std::regex_match(name, std::regex("crash-[0-9]{8}-[0-9]{6}-[0-9]+\\.txt"))) names.push_back(name);
    }
    closedir(dir);
  }
  return names;
}

// In a child process (death test): a real fault, without a core dump.
[[noreturn]] void Fault() {
  struct rlimit none = {0, 0};
  setrlimit(RLIMIT_CORE, &none);
  volatile int* volatile bad = nullptr;
  *bad = 1;
  _exit(5);
}

// Installs the handler with `folder` (open as `dirFd`) for the reports and
// `logFd` as the log, and crashes.
[[noreturn]] void CrashWith(int dirFd, const std::string& folder, int logFd) {
  if (!PlatformCrashReportsInstall()) _exit(3);
  if (!PlatformCrashReportsSet(dirFd, folder.c_str(), "header line\n", logFd)) _exit(4);
  Fault();
}

// For the tests that crash: AddressSanitizer reports crashes itself, and no
// handler is installed in its build.
#if defined(__SANITIZE_ADDRESS__)
#define SKIP_UNDER_ASAN() GTEST_SKIP() << "no crash handler under AddressSanitizer"
#else
#define SKIP_UNDER_ASAN() (void)0
#endif

class CrashReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "fast");
    folder = tmp.path() + "/";
    dir = open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
  }
  void TearDown() override { close(dir); }
  TempDir tmp;
  std::string folder;
  int dir = -1;
};

TEST_F(CrashReportTest, ReportsWithTheLogsEndAndNamesTheReportInTheLog) {
  SKIP_UNDER_ASAN();
  const std::string log = folder + "Game.txt";
  WriteFile(log, "[main] one\n[main] Running\n");
  EXPECT_EXIT(
      {
        // Opened as the launcher opens its log: for appending only.
        int fd = open(log.c_str(), O_WRONLY | O_APPEND);
        CrashWith(dir, folder, fd);
      },
      ::testing::KilledBySignal(SIGSEGV), "");
  std::vector<std::string> reports = Reports(tmp.path());
  ASSERT_EQ(reports.size(), 1u);
  const std::string report = ReadFile(folder + reports[0]);
  EXPECT_EQ(report.find("Crash report\nsignal: SIGSEGV (11), code 1\nfault address: 0x0\n"), 0u) << report;
  EXPECT_TRUE(Contains(report, "\nheader line\n\nbacktrace")) << report;
  EXPECT_TRUE(Contains(report, "\nlog (last lines):\n[main] one\n[main] Running\n\nend of report\n")) << report;
  EXPECT_EQ(ReadFile(log), "[main] one\n[main] Running\n[crash] SIGSEGV: crash report written to " + folder +
                               reports[0] + "\n");

  char previous[1024];
  ASSERT_EQ(PlatformCrashReportsTakePrevious(dir, folder.c_str(), previous, sizeof previous), 1);
  EXPECT_EQ(std::string(previous), folder + reports[0]);
  EXPECT_EQ(PlatformCrashReportsTakePrevious(dir, folder.c_str(), previous, sizeof previous), 0) << "told once";
}

TEST_F(CrashReportTest, ASignalSentByAProcessNamesItsSenderNotAFaultAddress) {
  SKIP_UNDER_ASAN();
  EXPECT_EXIT(
      {
        if (!PlatformCrashReportsInstall() || !PlatformCrashReportsSet(dir, folder.c_str(), "", -1)) _exit(3);
        kill(getpid(), SIGBUS);
        pause();
      },
      ::testing::KilledBySignal(SIGBUS), "");
  std::vector<std::string> reports = Reports(tmp.path());
  ASSERT_EQ(reports.size(), 1u);
  const std::string report = ReadFile(folder + reports[0]);
  // The sender is the crashed process itself here, whose id the report's
  // name carries.
  const std::string& name = reports[0];
  int pid = std::stoi(name.substr(name.rfind('-') + 1));
  std::string expected = "Crash report\nsignal: SIGBUS (7), code 0 (sent by a process)\nsent by: process " +
                         std::to_string(pid) + ", user " + std::to_string(getuid()) + "\nprocess: " +
                         std::to_string(pid) + ", thread ";
  EXPECT_EQ(report.find(expected), 0u) << report;
  EXPECT_FALSE(Contains(report, "fault address")) << report;
}

TEST_F(CrashReportTest, ALogClosedAndItsNumberReusedIsLeftAlone) {
  SKIP_UNDER_ASAN();
  const std::string log = folder + "Game.txt";
  const std::string other = folder + "save.dat";
  WriteFile(log, "log\n");
  WriteFile(other, "save\n");
  EXPECT_EXIT(
      {
        int fd = open(log.c_str(), O_WRONLY | O_APPEND);
        if (!PlatformCrashReportsInstall() || !PlatformCrashReportsSet(dir, folder.c_str(), "", fd)) _exit(3);
        close(fd);
        // The engine opens a file of its own, which gets the log's old number.
        if (open(other.c_str(), O_RDWR | O_APPEND) != fd) _exit(4);
        Fault();
      },
      ::testing::KilledBySignal(SIGSEGV), "");
  EXPECT_EQ(ReadFile(other), "save\n");
  ASSERT_EQ(Reports(tmp.path()).size(), 1u);
}

TEST_F(CrashReportTest, AFifoPlantedAsThePendingNoteNeitherBlocksNorIsWritten) {
  SKIP_UNDER_ASAN();
  ASSERT_EQ(mkfifo((folder + "crash-pending").c_str(), 0600), 0);
  EXPECT_EXIT(CrashWith(dir, folder, -1), ::testing::KilledBySignal(SIGSEGV), "");
  ASSERT_EQ(Reports(tmp.path()).size(), 1u);
  char previous[1024];
  EXPECT_EQ(PlatformCrashReportsTakePrevious(dir, folder.c_str(), previous, sizeof previous), 1);
}

TEST_F(CrashReportTest, OnlyAReportsOwnNameIsTakenFromThePendingNote) {
  const std::string pending = folder + "crash-pending";
  const char* hostile[] = {"../../etc/passwd", "crash-x/../../y.txt", "crash-20260101.txt\nmore", "notes.txt", ""};
  char out[1024];
  for (const char* text : hostile) {
    SCOPED_TRACE(text);
    WriteFile(pending, text);
    EXPECT_EQ(PlatformCrashReportsTakePrevious(dir, folder.c_str(), out, sizeof out), 0);
    EXPECT_FALSE(FileExists(pending));
  }
  // A link planted in its place is not followed, and goes.
  WriteFile(folder + "elsewhere", "crash-20260101-000000-0000001.txt");
  ASSERT_EQ(symlink((folder + "elsewhere").c_str(), pending.c_str()), 0);
  EXPECT_EQ(PlatformCrashReportsTakePrevious(dir, folder.c_str(), out, sizeof out), 0);
  EXPECT_TRUE(FileExists(folder + "elsewhere"));

  WriteFile(pending, "crash-20260101-000000-0000001.txt");
  EXPECT_EQ(PlatformCrashReportsTakePrevious(dir, folder.c_str(), out, 8), 0) << "does not fit";
  WriteFile(pending, "crash-20260101-000000-0000001.txt");
  ASSERT_EQ(PlatformCrashReportsTakePrevious(dir, folder.c_str(), out, sizeof out), 1);
  EXPECT_EQ(std::string(out), folder + "crash-20260101-000000-0000001.txt");
}

TEST_F(CrashReportTest, TextsThatDoNotFitAreRefused) {
  std::string longText(5000, 'x');
  EXPECT_EQ(PlatformCrashReportsSet(dir, longText.c_str(), "", -1), 0);
  EXPECT_EQ(PlatformCrashReportsSet(dir, folder.c_str(), longText.c_str(), -1), 0);
  EXPECT_EQ(PlatformCrashReportsSet(dir, folder.c_str(), "fits\n", -1), 1);
}

// Ten reports dated later than now (the clock was set back) whose names
// sort otherwise than their times, and a player's files with names like
// reports: the new report stays, the oldest other by time goes, the player's
// files are no reports.
TEST_F(CrashReportTest, PruningKeepsTheNewReportAndGoesByTheFilesTimes) {
  SKIP_UNDER_ASAN();
  const char* players[] = {"crash-1.txt", "crash-notes.txt", "crash-20990101-000000-1.txt.bak"};
  for (const char* name : players) WriteFile(folder + name, "the player's\n");
  // Left by a crash whose process was killed while it wrote.
  WriteFile(folder + "crash-20200101-000000-1.txt.part", "cut sh");
  const time_t future = time(nullptr) + 10 * 365 * 86400;
  std::string oldestByTime;
  for (int i = 0; i < 10; ++i) {
    // Names ascending, times descending: the name order would pick i == 0.
    std::string name = "crash-20990101-0000" + std::to_string(10 + i) + "-1.txt";
    WriteFile(folder + name, "report\n");
    struct timespec times[2] = {{future - i * 60, 0}, {future - i * 60, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (folder + name).c_str(), times, 0), 0);
    oldestByTime = name;
  }
  const std::string log = folder + "Game.txt";
  WriteFile(log, "");
  EXPECT_EXIT(CrashWith(dir, folder, open(log.c_str(), O_WRONLY | O_APPEND)), ::testing::KilledBySignal(SIGSEGV),
              "");
  std::vector<std::string> reports = Reports(tmp.path());
  EXPECT_EQ(reports.size(), 10u);
  EXPECT_FALSE(FileExists(folder + oldestByTime));
  EXPECT_TRUE(FileExists(folder + "crash-20990101-000010-1.txt"));
  for (const char* name : players) EXPECT_EQ(ReadFile(folder + name), "the player's\n") << name;
  EXPECT_FALSE(FileExists(folder + "crash-20200101-000000-1.txt.part"));
  std::string logged = ReadFile(log);
  const std::string prefix = "[crash] SIGSEGV: crash report written to " + folder;
  ASSERT_EQ(logged.rfind(prefix, 0), 0u) << logged;
  std::string written = logged.substr(prefix.size(), logged.size() - prefix.size() - 1);
  EXPECT_TRUE(FileExists(folder + written)) << "the log names a report that is there";
}

// A write that fails (a full disk; here a file size limit) leaves no
// cut-short report and prunes nothing; the log says so.
TEST_F(CrashReportTest, AReportThatCannotBeWrittenIsRemovedAndNothingIsPruned) {
  SKIP_UNDER_ASAN();
  for (int i = 0; i < 10; ++i) WriteFile(folder + "crash-20200101-00000" + std::to_string(i) + "-1.txt", "old\n");
  const std::string log = folder + "Game.txt";
  WriteFile(log, "");
  auto crashOnAFullDisk = [&] {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = {1024, 1024};  // the report needs more; the log line less
    setrlimit(RLIMIT_FSIZE, &small);
    CrashWith(dir, folder, open(log.c_str(), O_WRONLY | O_APPEND));
  };
  EXPECT_EXIT(crashOnAFullDisk(), ::testing::KilledBySignal(SIGSEGV), "");
  EXPECT_EQ(Reports(tmp.path()).size(), 10u);
  std::vector<std::string> all;
  if (DIR* d = opendir(tmp.path().c_str())) {
    while (dirent* e = readdir(d)) all.push_back(e->d_name);
    closedir(d);
  }
  EXPECT_EQ(all.size(), 13u) << "the old reports, the log, . and ..";
  EXPECT_FALSE(FileExists(folder + "crash-pending"));
  EXPECT_TRUE(Contains(ReadFile(log), "[crash] SIGSEGV: the crash report could not be written (error 27); nothing was kept in " + folder + "\n"))
      << ReadFile(log);
}

}  // namespace
