// The game's output, and two ways a game can end the process without the
// launch cycle's own close:
// exit() from inside a cycle (any engine's), and a game that throws quit
// requests away until the player asks again. Either way the log says why,
// the running-instance record is released and the log gets its closing
// banner, as after any cycle.
#include <signal.h>
#include <string.h>

#include <atomic>

#include "launcher/internal.h"
#include "launcher/launcher.h"
#include "launcher/relay.h"
#include "platform/platform.h"

namespace {

// 1 from vokCreate to vokClose. Written by the main thread; read by
// whichever thread calls exit().
volatile sig_atomic_t s_cycleRunning;
// Once the process is ending: the other way, on another thread, must not
// say it again.
std::atomic<int> s_ended;

void Release(void) {
  StopKeepingGameOutput();
  if (g_HaveLock) RemoveOwnRecord();
  Logf("[main] Exiting\n");
  LogCloseForEnd();
}

void OnExitDuringCycle(int status) {
  if (!s_cycleRunning || s_ended.exchange(1) != 0) return;
  Logf("[main] The game ended the process with exit(%d) during the cycle\n", status);
  Release();
}

// On the quit watcher's thread while the main thread runs the game, which
// cannot leave the game and tidy up meanwhile (platform.h). A game that
// calls the launcher's preference functions at this very moment shares the
// preference buffer with the release; the process ends right after.
// The quit requests' names (sigabbrev_np needs glibc 2.32).
const char* QuitSignalName(int sig) {
  switch (sig) {
    case SIGTERM: return "TERM";
    case SIGINT: return "INT";
    case SIGHUP: return "HUP";
    default: return "?";
  }
}

void OnUnansweredQuit(int sig) {
  if (s_ended.exchange(1) != 0) return;
  Logf("[main] Quit requested again (SIG%s) and the game has not ended after the first: ending it\n",
       QuitSignalName(sig));
  Release();
}

}  // namespace

void WatchEndings(void) {
  PlatformWatchExit(OnExitDuringCycle);
  PlatformOnUnansweredQuit(OnUnansweredQuit);
}

void CycleRunning(int running) { s_cycleRunning = running != 0; }

void KeepGameOutput(void) {
  // Enough for every message of a long session; a game that prints far more
  // keeps its newest 4 MiB.
  const long kCap = 4L * 1024 * 1024;
  char path[256];
  char previous[256];
  if (!LogFilePath(path, sizeof path, ".out.txt") || !LogFilePath(previous, sizeof previous, ".out.prev.txt")) {
    return;
  }
  PlatformKeepOutput(path, previous, kCap);
}

void StopKeepingGameOutput(void) { PlatformStopKeepingOutput(); }
