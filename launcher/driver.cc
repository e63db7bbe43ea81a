// The launch cycle: brings up the launcher's state and the engine module,
// lets the engine create, run and close the game, and takes everything down
// again; restarted in the same process when the engine asks, ten cycles at most.
#include <SDL.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "launcher/internal.h"
#include "launcher/bindings.h"
#include "launcher/desktop.h"
#include "launcher/launcher.h"
#include "launcher/relay.h"
#include "launcher/scale.h"
#include "platform/platform.h"

namespace {

const int kMaxCycles = 10;

// Install-time switches that the engine must not see again at run time.
// `skip` is how many arguments each one takes out, itself included.
struct FilteredSwitch {
  const char* name;
  int skip;
};
const FilteredSwitch kFilteredSwitches[] = {
    {"-install", 1},     {"-installcd", 1},          {"-safemode", 1},
    {"-InstallDeck", 2}, {"-InstallEnvironment", 2}, {"-InstallTutorial", 2},
};

int FilteredSwitchSkip(const char* arg) {
  for (const FilteredSwitch& s : kFilteredSwitches) {
    if (strcasecmp(arg, s.name) == 0) return s.skip;
  }
  return 0;
}

// Appends `a`, `b` to out[*used..]; only whole pieces go in.
int AppendWhole(char* out, int size, int* used, const char* a, const char* b) {
  int n = snprintf(out + *used, size - *used, "%s%s", a, b);
  if (n < 0 || n >= size - *used) {
    out[*used] = '\0';
    return 0;
  }
  *used += n;
  return 1;
}

// Quit requests up to this count were handed to a game while it ran; any
// beyond it came when no game could act on it.
int s_quitsHandled;

int QuitPending(void) { return PlatformQuitRequestCount() > s_quitsHandled; }

// 1 when the media layer's queue still holds a quit event the engine never
// took: it came as the game was ending.
int QuitEventLeft(void) {
  SDL_Event event;
  return SDL_PeepEvents(&event, 1, SDL_PEEKEVENT, SDL_QUITMASK) > 0;
}

// A quit request before the game ran: the launch ends here, its record
// released and its log closed, and no other cycle follows.
int EndBeforeTheGame(void) {
  Logf("[main] Quit requested before the game ran\n");
  if (g_HaveLock) RemoveOwnRecord();
  Logf("[main] Exiting\n");
  Logf_flush();
  CloseLog();
  return 0;
}

// The status the process ends with: the engine's word for the last cycle.
int s_exitStatus;

// The log's lines of a launch, each with its buffers in a frame of its own
// that is gone when it returns: in Run's frame they would lie under every
// call the game makes, and deepen the stack that a launch touches by their
// size (the compiler probes every page of a large frame).
__attribute__((noinline)) void LogInitialized(void) {
  char text[kLogTextSize];
  Logf("[main] Orvan Initialized: %s\n", EscapeForLog(g_AppNameLong, text, sizeof text));
}

__attribute__((noinline)) void LogLaunch(int argc, char** argv) {
  char text[kLogTextSize];
  Logf("[main] Path: %s\n", EscapeForLog(g_AppPath, text, sizeof text));
  Logf("[main] Command line:\n");
  for (int i = 0; i < argc; ++i) Logf("       %s\n", EscapeForLog(argv[i], text, sizeof text));
  Logf("[main] DllName: %s\n", EscapeForLog(g_DllName, text, sizeof text));
  Logf("[main] AppName: %s", EscapeForLog(g_AppNameLong, text, sizeof text));
  Logf("  (%s)\n", EscapeForLog(g_AppNameShort, text, sizeof text));

  PlatformSandbox box;
  if (PlatformSandboxFind(nullptr, &box) && !PlatformSandboxKeeps(&box, g_UserPath)) {
    Logf("[Sandbox] %s: the user folder %s is the sandbox's own; this log, saved games and crash "
         "reports will not outlive the sandbox (a Flatpak keeps them with --persist=Library)\n",
         PlatformSandboxName(box.kind), EscapeForLog(g_UserPath, text, sizeof text));
  }
}

__attribute__((noinline)) void LogRestart(void) {
  Logf("[main] restart requested\n");
  char text[kLogTextSize];
  Logf("       %s\n", EscapeForLog(g_AppExePath, text, sizeof text));
}

int HasUninstallSwitch(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "-Uninstall") == 0) return 1;
  }
  return 0;
}

}  // namespace

int ComposeCommandLine(int argc, char** argv, char* out, int size) {
  int used = 0;
  out[0] = '\0';
  if (!AppendWhole(out, size, &used, "\"", argv[0]) || !AppendWhole(out, size, &used, "\" ", "")) {
    out[0] = '\0';
    return 0;
  }
  for (int i = 1; i < argc;) {
    int skip = FilteredSwitchSkip(argv[i]);
    if (skip > 0) {
      i += skip;
      continue;
    }
    if (!AppendWhole(out, size, &used, argv[i], " ")) return 0;
    ++i;
  }
  return 1;
}

int ComposeHandOffMessage(int argc, char** argv, char* out, int size) {
  int used = 0;
  out[0] = '\0';
  if (!AppendWhole(out, size, &used, "CommandLine|", "")) return 0;
  for (int i = 0; i < argc; ++i) {
    if (!AppendWhole(out, size, &used, argv[i], "|")) return 0;
  }
  return 1;
}

int SdlMainInit(void) {
  static char mouse[] = "SDL_HAS3BUTTONMOUSE=1";  // putenv keeps the pointer
  putenv(mouse);
  DesktopBeforeMediaLayer();
  ScaleBeforeMediaLayer();
  int started = SDL_Init(SDL_INIT_VIDEO) >= 0;
  ScaleAfterMediaLayer(started);
  DesktopAfterMediaLayer(started);
  if (!started) {
    Alertf("SDL Init Failed\n\n%s", SDL_GetError());
    SDL_Quit();  // releases what the failed start left behind
    return 0;
  }
  // Quit requests reach the media layer's queue only while it exists.
  PlatformAcceptQuitRequests(1);
  RelayMediaLayer(1);
  return 1;
}

// SDL_Quit alone, never SDL_VideoQuit before it: over sdl12-compat,
// SDL_VideoQuit goes straight to SDL2's and takes the video driver away
// under sdl12-compat's own window and renderer, which SDL_Quit then destroys
// through the driver that is gone (a crash on every quit with SDL2's Wayland
// driver). SDL_Quit stops video too, in the library's own order, on every
// driver and on classic SDL 1.2 alike.
void SdlQuit(void) {
  RelayMediaLayer(0);
  PlatformAcceptQuitRequests(0);
  SDL_Quit();
}

extern "C" void OrvanSetExitStatus(int status) { s_exitStatus = status & 0xff; }

int Run(int argc, char** argv, int cycle) {
  g_nBuild = 0;
  s_exitStatus = 0;
  SetPath(argv[0]);
  snprintf(g_DllName, sizeof g_DllName, "%s", "zizuzo.so");
  // argv[0] is whatever the caller chose; the folder the module comes from is
  // the running executable's own, and a launch that cannot work there stops.
  if (!EnterResourcesFolder()) {
    Alertf("ERROR\n\nCan't load %s!\nError: %s", g_DllName,
           "the game's resources folder cannot be entered");
    return 0;
  }
  if (!InitOrvan()) return 0;

  vokGetAppName(g_AppNameShort, g_AppNameLong, g_AppID, &g_nBuild);
  GetUserPath();
  // A first cycle that hands over shares its log file with the running
  // instance: it must not empty it, only a launch that runs the game does.
  if (cycle == 0) {
    InitLogKeeping();
  } else {
    InitLog(cycle);
  }
  LogInitialized();

  int running;
  while ((running = AlreadyRunning()) != 0) {
    ComposeHandOffMessage(argc, argv, g_AppCommandLine, sizeof g_AppCommandLine);
    SendToInstance(g_AppCommandLine);
    if (!RelayTryAgain()) break;  // the game ended meanwhile: ask the guard again
  }
  if (running) {
    // The guard comes first, so nothing was removed: say what to do instead.
    if (RelayHandedOver() && HasUninstallSwitch(argc, argv)) {
      Alertf("%s is running.\n\nQuit the game first, then uninstall it.", g_AppNameLong);
    }
    return 0;
  }
  LogStartAnew();
  if (QuitPending()) return EndBeforeTheGame();

  if (HasUninstallSwitch(argc, argv)) return UninstallFlow();
  PrepareCrashReports(cycle);
  if (cycle == 0) KeepGameOutput();

  LogLaunch(argc, argv);

  ComposeCommandLine(argc, argv, g_AppCommandLine, sizeof g_AppCommandLine);

  if (QuitPending()) return EndBeforeTheGame();
  Logf("[main] SdlMainInit\n");
  if (!SdlMainInit()) {
    Logf("[main] SdlMainInit FAILED\n");
    return 0;
  }

  Logf("[main] Creating GameTree\n");
  CycleRunning(1);
  int exitAtOnce = vokCreate(argc, argv);
  if (g_sDelayedIPC[0] != '\0') {
    SendIPC(g_sDelayedIPC);
    g_sDelayedIPC[0] = '\0';
  }
  RelayEngineReady(1);  // what second launches sent meanwhile, in order
  if (exitAtOnce) {
    Logf("[main] GameTree requests immediate exit\n");
  } else {
    Logf("[main] Running\n");
    vokRun();
  }
  RelayEngineReady(0);
  // From here on a quit request is held, not pushed into a queue that
  // SdlQuit destroys; it ends the process after this cycle.
  s_quitsHandled = PlatformQuitRequestCount();
  PlatformAcceptQuitRequests(0);
  int quitAfterGame = QuitEventLeft();

  Logf("[main] Closing\n");
  int restart = vokClose();
  CycleRunning(0);
  // A game that will not run again takes no more hand-offs: a launch from
  // now on finds its lock held and no channel, waits for this process to end
  // and starts the game itself, rather than handing its message to a game
  // that can never take it or to a teardown that hangs.
  if (!restart || quitAfterGame || QuitPending() || cycle == kMaxCycles - 1) RelayEnd();
  Logf("[main] SDL_Quit\n");
  SdlQuit();
  Logf("[main] Unloading Orvan\n");
  UnloadOrvan();

  if (g_HaveLock) RemoveOwnRecord();
  if (restart && (quitAfterGame || QuitPending())) {
    Logf("[main] Quit requested: no restart\n");
    restart = 0;
  }
  // The channel stays open across a restart: a launch in between reaches
  // the game's next cycle instead of starting a second game.
  if (!restart || cycle == kMaxCycles - 1) RelayEnd();
  if (restart) LogRestart();
  Logf("[main] Exiting\n");
  Logf_flush();
  CloseLog();
  return restart;
}

extern "C" int SDL_main(int argc, char** argv) {
  WatchEndings();
  for (int cycle = 0; cycle < kMaxCycles; ++cycle) {
    if (Run(argc, argv, cycle) == 0) break;
  }
  // A launch that ended early (uninstall, a media layer that did not start)
  // leaves no socket behind in the player's runtime folder.
  RelayEnd();
  StopKeepingGameOutput();
  // A game that failed (a bad option, a missing file) says so to whoever
  // started it, as the plain program would.
  return s_exitStatus;
}
