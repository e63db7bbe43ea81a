// Crash reports, with the real launcher and a test engine that crashes on
// purpose: the report's content, the signal the process ends with, the log's
// line about it in this run and the next, the cap on reports, and no report
// where nothing crashed.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/game_test.h"

using namespace orvan_test;

namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The tests that crash on purpose skip under a wrapper such as valgrind
// (scripts/memcheck.sh leaves them out as well): memcheck reports every
// deliberate fault as an invalid access, and its error exit status replaces
// the engine's own.
bool UnderWrapper() {
  const char* wrapper = getenv("ORVAN_TEST_WRAPPER");
  return wrapper != nullptr && wrapper[0] != '\0';
}

#define SKIP_UNDER_WRAPPER()                                                                          \
  if (UnderWrapper()) GTEST_SKIP() << "crashes on purpose, which a checker under ORVAN_TEST_WRAPPER " \
                                      "reports as an invalid access"

class CrashTest : public GameTest {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reports crashes itself in this build; the launcher installs no handler";
#endif
    MakeGame(ORVAN_LAUNCHER, ORVAN_TEST_ENGINE);
    // The crashes are meant: no core dumps from them.
    haveCore_ = getrlimit(RLIMIT_CORE, &savedCore_) == 0;
    struct rlimit none = {0, savedCore_.rlim_max};
    if (haveCore_) setrlimit(RLIMIT_CORE, &none);
  }
  void TearDown() override {
    if (haveCore_) setrlimit(RLIMIT_CORE, &savedCore_);
  }

  ProcessResult Launch(const std::vector<std::string>& env = {}) {
    std::vector<std::string> extra = {"TE_LOG=" + calls};
    extra.insert(extra.end(), env.begin(), env.end());
    return RunProcess({game.exe}, LaunchEnv(home, extra));
  }

  // The crash reports in the user folder, oldest first.
  std::vector<std::string> Reports() const {
    std::vector<std::string> names;
    if (DIR* dir = opendir(UserFolder().c_str())) {
      while (struct dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (name.rfind("crash-", 0) == 0 && name.size() > 10 && name.substr(name.size() - 4) == ".txt") {
          names.push_back(name);
        }
      }
      closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string Symbolized(const std::string& report) {
    ProcessResult r = RunProcess({"/bin/bash", std::string(ORVAN_SOURCE_DIR) + "/scripts/symbolize.sh", report},
                                 LaunchEnv(home));
    EXPECT_TRUE(r.exited && r.exit_code == 0) << r.err;
    return r.out;
  }

  struct rlimit savedCore_ = {};
  bool haveCore_ = false;
};

std::string BuildId(const std::string& module) {
  ProcessResult r = RunProcess({"/usr/bin/eu-readelf", "-n", module}, {"LC_ALL=C"});
  size_t at = r.out.find("Build ID: ");
  if (at == std::string::npos) return "";
  at += 10;
  return r.out.substr(at, r.out.find('\n', at) - at);
}

struct Crash {
  const char* how;       // TE_CRASH
  const char* entry;     // TE_CRASH_IN
  int signal;
  const char* name;      // in the report
  const char* function;  // a frame symbolize.sh must name
  const char* module;    // that frame's module, in the bundle
  const char* logLast;   // the last line the launcher logged before the crash
};

const Crash kCrashes[] = {
    {"segv", "run", SIGSEGV, "SIGSEGV", "CrashBySegv", "Contents/Resources/zizuzo.so", "[main] Running"},
    {"bus", "run", SIGBUS, "SIGBUS", "CrashByBus", "Contents/Resources/zizuzo.so", "[main] Running"},
    {"ill", "run", SIGILL, "SIGILL", "CrashByIll", "Contents/Resources/zizuzo.so", "[main] Running"},
    {"fpe", "run", SIGFPE, "SIGFPE", "CrashByFpe", "Contents/Resources/zizuzo.so", "[main] Running"},
    {"abort", "run", SIGABRT, "SIGABRT", "CrashByAbort", "Contents/Resources/zizuzo.so", "[main] Running"},
    // The handler runs on a stack of its own.
    {"overflow", "run", SIGSEGV, "SIGSEGV", "CrashByOverflow", "Contents/Resources/zizuzo.so", "[main] Running"},
    {"segv", "create", SIGSEGV, "SIGSEGV", "vokCreate", "Contents/Resources/zizuzo.so",
     "[main] Creating GameTree"},
    // The engine hands a bad pointer to one of the launcher's functions: the
    // fault is in the launcher's own code.
    {"launcher", "run", SIGSEGV, "SIGSEGV", "GetFileName", "Contents/MacOS/Game", "[main] Running"},
};

TEST_F(CrashTest, EachCrashWritesAReportAndEndsWithItsSignal) {
  SKIP_UNDER_WRAPPER();
  const std::string engineId = BuildId(game.resources + "/zizuzo.so");
  ASSERT_FALSE(engineId.empty());
  for (const Crash& c : kCrashes) {
    SCOPED_TRACE(std::string(c.how) + " in " + c.entry);
    home = tmp / (std::string("home-") + c.how + "-" + c.entry);
    MakeDirs(home);
    ProcessResult r = Launch({std::string("TE_CRASH=") + c.how, std::string("TE_CRASH_IN=") + c.entry});
    ASSERT_FALSE(r.exited) << "exit status " << r.exit_code;
    EXPECT_EQ(r.signal, c.signal);

    std::vector<std::string> reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    const std::string path = UserFolder() + "/" + reports[0];
    const std::string report = ReadFile(path);
    EXPECT_TRUE(Contains(report, std::string("signal: ") + c.name + " (" + std::to_string(c.signal) + ")"))
        << report;
    EXPECT_TRUE(Contains(report, "\nlauncher: Orvan launcher ")) << report;
    EXPECT_TRUE(Contains(report, "\ngame: Test Game (TestGame), id test-game, build 7\ncycle: 1\n")) << report;
    EXPECT_TRUE(Contains(report, " " + engineId + " " + game.resources + "/zizuzo.so\n")) << report;
    EXPECT_TRUE(Contains(report, std::string(c.logLast) + "\n\nend of report\n")) << report;

    // A frame names the module by its path in the bundle, and its offset
    // symbolizes to the function that crashed.
    const std::string module = c.module;
    EXPECT_TRUE(Contains(report, " " + game.app + "/" + module + "\n#")) << report;
    const std::string frames = Symbolized(path);
    const std::string base = module.substr(module.rfind('/') + 1);
    bool found = false;
    for (const std::string& line : SplitLines(frames)) {
      const std::string named = std::string(" ") + c.function;
      found |= (Contains(line, named + " at ") || Contains(line, named + "(")) && Contains(line, " in " + base + "+0x");
    }
    EXPECT_TRUE(found) << frames;

    // The log names the report as its last line.
    std::vector<std::string> log = LogLines(Log());
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], c.logLast);
    EXPECT_EQ(log.back(), std::string("[crash] ") + c.name + ": crash report written to " + path);
  }
}

TEST_F(CrashTest, TheNextLaunchLogsWhereThePreviousRunsReportIs) {
  SKIP_UNDER_WRAPPER();
  ProcessResult crashed = Launch({"TE_CRASH=segv"});
  ASSERT_FALSE(crashed.exited);
  std::vector<std::string> reports = Reports();
  ASSERT_EQ(reports.size(), 1u);
  const std::string note = "[crash] The previous run crashed; its report is " + UserFolder() + "/" + reports[0];

  ProcessResult next = Launch();
  ASSERT_TRUE(next.exited);
  EXPECT_EQ(next.exit_code, 0);
  std::vector<std::string> log = LogLines(Log());
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(log[1], ORVAN_TEST_VERSION_LINE);
  EXPECT_EQ(log[2], "[main] Orvan Initialized: Test Game");
  EXPECT_EQ(log[3], note);
  EXPECT_EQ(log.back(), "<closed>");

  // Told once: the launch after that has nothing to say.
  ASSERT_TRUE(Launch().exited);
  EXPECT_FALSE(Contains(Log(), "[crash]"));
  EXPECT_EQ(Reports().size(), 1u);

  // A note planted by someone else names no report and is not repeated.
  WriteFile(UserFolder() + "/crash-pending", "../../../etc/passwd");
  ASSERT_TRUE(Launch().exited);
  EXPECT_FALSE(Contains(Log(), "[crash]"));
  EXPECT_FALSE(FileExists(UserFolder() + "/crash-pending"));
}

TEST_F(CrashTest, KeepsTheNewestTenReportsAndNothingElseIsTouched) {
  SKIP_UNDER_WRAPPER();
  MakeDirs(UserFolder());
  for (int i = 1; i <= 12; ++i) {
    char name[64];
    snprintf(name, sizeof name, "/crash-20200101-0000%02d-0000001.txt", i);
    ASSERT_TRUE(WriteFile(UserFolder() + name, "old\n"));
  }
  ASSERT_TRUE(WriteFile(UserFolder() + "/crash-notes.md", "mine\n"));
  ProcessResult r = Launch({"TE_CRASH=abort"});
  ASSERT_FALSE(r.exited);

  std::vector<std::string> reports = Reports();
  ASSERT_EQ(reports.size(), 10u);
  EXPECT_EQ(reports[0], "crash-20200101-000004-0000001.txt");
  EXPECT_EQ(reports[8], "crash-20200101-000012-0000001.txt");
  EXPECT_TRUE(Contains(ReadFile(UserFolder() + "/" + reports[9]), "signal: SIGABRT"));
  EXPECT_EQ(ReadFile(UserFolder() + "/crash-notes.md"), "mine\n");
}

TEST_F(CrashTest, ThreadsCrashingTogetherLeaveOneWholeReport) {
  SKIP_UNDER_WRAPPER();
  ProcessResult r = Launch({"TE_CRASH=threads"});
  ASSERT_FALSE(r.exited);
  EXPECT_EQ(r.signal, SIGSEGV);
  std::vector<std::string> reports = Reports();
  ASSERT_EQ(reports.size(), 1u);
  const std::string path = UserFolder() + "/" + reports[0];
  const std::string report = ReadFile(path);
  EXPECT_EQ(report.find("Crash report\n"), 0u) << report;
  EXPECT_TRUE(report.size() > 14 && report.substr(report.size() - 14) == "end of report\n") << report;
  EXPECT_TRUE(Contains(Symbolized(path), " CrashBySegv at ")) << report;
}

TEST_F(CrashTest, NoReportWhenNothingCrashedOrTheHandlerIsNotOurs) {
  SKIP_UNDER_WRAPPER();
  struct Case {
    const char* what;
    std::vector<std::string> env;
    bool exited;
    int status;  // exit code, or signal
  };
  const Case cases[] = {
      {"a normal end", {}, true, 0},
      {"reports turned off", {"TE_CRASH=segv", "ORVAN_CRASH_REPORTS=0"}, false, SIGSEGV},
      // An engine's own handler, installed after the launcher's, is the one
      // that runs.
      {"the engine's own handler", {"TE_CRASH=segv", "TE_HANDLER=1"}, true, 42},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProcessResult r = Launch(c.env);
    EXPECT_EQ(r.exited, c.exited);
    EXPECT_EQ(c.exited ? r.exit_code : r.signal, c.status);
    EXPECT_EQ(Reports(), std::vector<std::string>{});
    EXPECT_FALSE(Contains(Log(), "[crash]"));
  }
  EXPECT_TRUE(Contains(ReadFile(calls), "engine-handler\n"));
}

TEST_F(CrashTest, NoReportForAQuitRequest) {
  StartedProcesses started;
  pid_t pid = started.Add(StartProcess({game.exe}, LaunchEnv(home, {"TE_LOG=" + calls, "TE_RUN=poll"})));
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitFor([&] { return Contains(ReadFile(calls), "vokRun\n"); }));
  kill(pid, SIGTERM);
  ProcessResult r = started.Finish(pid);
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(Reports(), std::vector<std::string>{});
  EXPECT_FALSE(Contains(Log(), "[crash]"));
}

}  // namespace
