// A second launch and the running game.
//
// The sending side: the guard asks the channel whether a recorded game
// answers, and SendToInstance hands it the hand-off message, this launch's
// files and its activation token, all within one bounded wait.
//
// The receiving side: the channel's thread queues what it takes. The engine
// gets the messages through SendIPC on its own thread, the way a desktop's
// requests reach it elsewhere: from inside its SDL event calls. The
// launcher's executable exports SDL_PollEvent, SDL_WaitEvent,
// SDL_PumpEvents and SDL_PeepEvents, which the engine (and SDL itself)
// reach before the library's own; each hands on what waits, then calls the
// real function. Only the outermost call delivers: SDL calls these entry
// points from inside itself, partly holding its queue's lock, and an engine
// that polls from inside vokSendIPC must not be given a second message in
// the middle of the first. An engine blocked in SDL_WaitEvent is woken by
// an event of a reserved type, which every entry point swallows.
#include <SDL.h>
#include <SDL_syswm.h>
#include <dlfcn.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <deque>

#include "launcher/desktop.h"
#include "launcher/internal.h"
#include "launcher/launcher.h"
#include "launcher/relay.h"
#include "platform/activation.h"
#include "platform/desktop.h"
#include "platform/platform.h"

namespace {

const int kHandOffMs = 4000;  // all a second launch waits for the game
const int kConnectMs = 500;   // of that, what the guard's question may take
const int kMaxQueued = 256;   // beyond this, messages are refused, not kept
// A type SDL 1.2 reserves and no engine can use.
const Uint8 kWakeEvent = SDL_EVENT_RESERVED7;

// A message the channel took, or a line for the log about one it did not.
// A type of this file's own, so that the container's code stays out of the
// names the launcher exports to engines.
struct Message {
  int note;  // a line for the log, not a message
  char text[4096];  // what the channel takes is at most 4095 bytes
};

void Push(std::deque<Message>* queue, const char* text, int note) {
  Message& m = queue->emplace_back();
  m.note = note;
  snprintf(m.text, sizeof m.text, "%s", text);
}

// The running game's side: the channel's thread queues what it takes, the
// engine's thread hands it on. The first four under `lock`; the engine's
// thread alone reads the rest.
struct Receiving {
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  std::deque<Message> queue;
  int mediaUp = 0;
  int wakePending = 0;
  int ready = 0;
  pthread_t engine{};
  int engineKnown = 0;
  int inSdl = 0;
  int delivering = 0;
};

// Never destroyed: the channel's thread may still take a message while the
// process ends through exit().
Receiving& In(void) {
  static Receiving* in = new Receiving();
  return *in;
}

// A second launch's side; main thread only.
struct Sending {
  int fd = -1;
  int connected = 0;  // a PlatformChannelResult once the guard asked
  char why[256] = "";
  long long deadline = 0;
  int handedOver = 0;
  int retry = 0;
  int retries = 0;
  long long firstAbsentMs = 0;
  int lockHeld = 0;  // the game lock said a game runs, no record did
  // This launch's own messages (files from the desktop).
  std::deque<Message> own;
};
Sending s_out;

const int kRetries = 3;
const long long kEndingMs = 2000;  // how long a game holding its lock may take to end

const char* const kKeywords[] = {"CommandLine|", "OpenFile|", "Activate|"};

int IsRelayMessage(const char* message) {
  for (const char* k : kKeywords) {
    if (strncmp(message, k, strlen(k)) == 0) return 1;
  }
  return 0;
}

int ChannelName(char (&domain)[256]) { return ComposeDomain(g_AppNameLong, domain); }

// Asks the game on its channel whether it takes this launch's messages;
// SendToInstance then sends on that connection. Asked under the guard's
// lock, which every other launch waits for: a game whose backlog is full
// answers busy after a short wait, not the whole hand-off's.
int AskTheGame(const char* domain) {
  PlatformChannelClose(s_out.fd);
  s_out.fd = -1;
  long long now = PlatformNowMs();
  s_out.deadline = now + kHandOffMs;
  s_out.connected = PlatformChannelConnect(domain, now + kConnectMs, &s_out.fd, s_out.why, sizeof s_out.why);
  return s_out.connected;
}

// The channel's thread.
int Receive(const char* message, const char* note) {
  Receiving& in = In();
  char line[300];
  pthread_mutex_lock(&in.lock);
  int taken = 0;
  int room = in.queue.size() < (size_t)kMaxQueued;
  if (note != nullptr) {
    if (room) Push(&in.queue, note, 1);
  } else if (!IsRelayMessage(message)) {
    snprintf(line, sizeof line, "refused a message that is none of the game's: %.200s", message);
    if (room) Push(&in.queue, line, 1);
  } else if (room) {
    Push(&in.queue, message, 0);
    taken = 1;
  }
  // Wake an engine that waits for events; the media layer's queue exists
  // only while it is up, and one wake-up at a time is enough.
  if (taken && in.mediaUp && in.ready && !in.wakePending) {
    SDL_Event wake;
    memset(&wake, 0, sizeof wake);
    wake.type = kWakeEvent;
    if (SDL_PushEvent(&wake) == 0) in.wakePending = 1;
  }
  pthread_mutex_unlock(&in.lock);
  return taken;
}

int OnEngineThread(void) { return In().engineKnown && pthread_equal(pthread_self(), In().engine); }

void Raise(const char* activation);

// Hands on everything queued, in order, on the engine's thread.
// A note of the channel's for the log. Its buffer is in a frame of its own,
// not under every media-layer call the game makes (Deliver): the compiler
// probes every page of a large frame, and the stack a game touches would
// deepen by its size.
__attribute__((noinline)) void LogNote(const char* text) {
  char escaped[kLogTextSize];
  Logf("[Channel] %s\n", EscapeForLog(text, escaped, sizeof escaped));
}

void Deliver(void) {
  Receiving& in = In();
  if (!OnEngineThread() || in.delivering) return;
  in.delivering = 1;
  for (;;) {
    Message m;
    pthread_mutex_lock(&in.lock);
    int got = in.ready && !in.queue.empty();
    if (got) {
      m = in.queue.front();
      in.queue.pop_front();
    } else {
      in.wakePending = 0;
    }
    pthread_mutex_unlock(&in.lock);
    if (!got) break;
    const char* text = m.text;
    if (m.note) {
      LogNote(text);
    } else if (strncmp(text, "Activate|", 9) == 0) {
      Raise(text + 9);
    } else {
      SendIPC(text);
    }
  }
  in.delivering = 0;
}

// The SDL2 window under the media layer: sdl12-compat tells it; another
// SDL 1.2 has none.
void* Sdl2Window(void) {
  typedef void* (*GetWindowFn)(void);
  GetWindowFn get = (GetWindowFn)dlsym(RTLD_DEFAULT, "SDL12COMPAT_GetWindow");
  return get != nullptr ? get() : nullptr;
}

// A Wayland compositor raises a window only for a launch's activation token.
// Without a Wayland window (the dummy driver) there is nobody to ask: only a
// launch that brought a token is told so.
void RaiseOnWayland(const char* token) {
  void* window = Sdl2Window();
  if (!PlatformIsWaylandWindow(window)) {
    if (token[0] != '\0') Logf("[Raise] the game's window cannot be raised: it is on no window system\n");
    return;
  }
  char why[128];
  if (PlatformActivateWindow(window, token, why, sizeof why)) {
    Logf("[Raise] asked the compositor to activate the game's window\n");
  } else {
    Logf("[Raise] the game's window cannot be raised: %s\n", why);
  }
}

// "startup id|activation token"
void Raise(const char* activation) {
  char startupId[2048];
  const char* bar = strchr(activation, '|');
  if (bar == nullptr) return;
  snprintf(startupId, sizeof startupId, "%.*s", (int)(bar - activation), activation);
  SDL_SysWMinfo info;
  memset(&info, 0, sizeof info);
  SDL_VERSION(&info.version);
  if (SDL_GetWMInfo(&info) == 1 && info.subsystem == SDL_SYSWM_X11) {
    // The frame the window manager put around the game's window, where there is one.
    Window window = info.info.x11.wmwindow != 0 ? info.info.x11.wmwindow : info.info.x11.window;
    PlatformRaiseWindow((unsigned long)window, startupId, bar + 1);
  } else {
    RaiseOnWayland(bar + 1);
  }
  // The second launch is answered: its feedback ends now, raised or not.
  DesktopCompleteHandOff(startupId);
}

// --- The media layer's entry points ------------------------------------------

template <typename Fn>
Fn Real(Fn* cache, const char* name) {
  if (*cache == nullptr) *cache = (Fn)dlsym(RTLD_NEXT, name);
  return *cache;
}

typedef int (*PollFn)(SDL_Event*);
typedef void (*PumpFn)(void);
typedef int (*PeepFn)(SDL_Event*, int, SDL_eventaction, Uint32);
PollFn s_poll;
PollFn s_wait;
PumpFn s_pump;
PeepFn s_peep;

PeepFn RealPeep(void) { return Real(&s_peep, "SDL_PeepEvents"); }

// Removes wake-up events from the media layer's queue.
void DropWakeEvents(void) {
  SDL_Event events[8];
  PeepFn peep = RealPeep();
  while (peep != nullptr && peep(events, 8, SDL_GETEVENT, SDL_EVENTMASK(kWakeEvent)) == 8) {
  }
}

// An engine's own call (not SDL calling itself, not another thread).
int EngineCall(void) { return In().inSdl == 0 && OnEngineThread(); }

struct InSdl {
  InSdl() { ++In().inSdl; }
  ~InSdl() { --In().inSdl; }
};

}  // namespace

extern "C" int SDL_PollEvent(SDL_Event* event) {
  PollFn poll = Real(&s_poll, "SDL_PollEvent");
  if (!EngineCall()) return poll(event);
  Deliver();
  InSdl in;
  for (;;) {
    DropWakeEvents();
    int got = poll(event);
    if (got && event != nullptr && event->type == kWakeEvent) continue;
    return got;
  }
}

extern "C" int SDL_WaitEvent(SDL_Event* event) {
  PollFn wait = Real(&s_wait, "SDL_WaitEvent");
  if (!EngineCall()) return wait(event);
  for (;;) {
    Deliver();
    int got;
    {
      InSdl in;
      DropWakeEvents();
      got = wait(event);
    }
    // Woken up for a message: hand it on, then wait again.
    if (got && event != nullptr && event->type == kWakeEvent) continue;
    return got;
  }
}

extern "C" void SDL_PumpEvents(void) {
  PumpFn pump = Real(&s_pump, "SDL_PumpEvents");
  if (!EngineCall()) {
    pump();
    return;
  }
  Deliver();
  InSdl in;
  pump();
}

extern "C" int SDL_PeepEvents(SDL_Event* events, int count, SDL_eventaction action, Uint32 mask) {
  PeepFn peep = RealPeep();
  if (!EngineCall() || action == SDL_ADDEVENT) return peep(events, count, action, mask);
  Deliver();
  InSdl in;
  DropWakeEvents();
  int got = peep(events, count, action, mask);
  if (got <= 0 || events == nullptr) return got;
  // One pushed after the drop: leave it out of what the engine sees.
  int kept = 0;
  for (int i = 0; i < got; ++i) {
    if (events[i].type != kWakeEvent) events[kept++] = events[i];
  }
  return kept;
}

// --- The guard and the driver ------------------------------------------------

// RelayListen's log lines, in frames of their own (LogNote says why).
static __attribute__((noinline)) void LogUnreachable(const char* why) {
  char text[kLogTextSize];
  Logf("[Channel] second launches cannot reach this game: %s\n", EscapeForLog(why, text, sizeof text));
}

static __attribute__((noinline)) void LogMeetingPlace(const char* domain, const PlatformSandbox& box) {
  char path[256];
  char why[256] = "";
  if (PlatformChannelPath(domain, path, sizeof path, why, sizeof why)) {
    char text[kLogTextSize];
    char note[kLogTextSize];
    Logf("[Sandbox] %s%s%s; second launches meet this game at %s\n", PlatformSandboxName(box.kind),
         box.note[0] != '\0' ? ": " : "", EscapeForLog(box.note, note, sizeof note), EscapeForLog(path, text, sizeof text));
  }
}

int RelayListen(void) {
  char domain[256];
  char why[256] = "";
  if (!ChannelName(domain)) return 0;
  int rc = PlatformChannelListen(domain, Receive, why, sizeof why);
  if (rc == 0) LogUnreachable(why);
  // Inside a sandbox, where launches meet is worth a line when they do not.
  PlatformSandbox box;
  if (rc == 1 && PlatformSandboxFind(nullptr, &box) && (box.kind != kSandboxNone || box.note[0] != '\0')) {
    LogMeetingPlace(domain, box);
  }
  // A game between two of its cycles: its record is gone, its channel not.
  if (rc < 0) AskTheGame(domain);
  return rc;
}

int RelayRecordAnswers(const PlatformProcessId* recorded) {
  // Between our own cycles the channel is ours: the recorded process, a
  // launch that took over meanwhile, does not answer on it.
  if (PlatformChannelListening()) return 0;
  char domain[256];
  if (!ChannelName(domain)) return 1;
  // The channel's answer decides, not the record: whoever can write the
  // record can name any live process (PID 1, say), and inside a sandbox
  // with its own PID namespace the recorded number may be some other
  // process altogether.
  int answer = AskTheGame(domain);
  if (answer != kChannelAbsent && answer != kChannelUnusable) return 1;
  // Another user's game is out of reach of this user's channel. It is
  // believed only when the recorded process runs this very game's
  // executable, which only root can see of another user's process: a
  // player's launch is not kept out by what another player recorded.
  if (!PlatformProcessIsOwn(recorded) && PlatformProcessRunsOwnProgram(recorded)) {
    s_out.connected = kChannelForeign;
    return 1;
  }
  return answer == kChannelUnusable;  // cannot be asked: the launch says so
}

void RelayAskRunningGame(void) {
  s_out.lockHeld = 1;
  char domain[256];
  // A game that holds its lock and no longer listens is one that is ending:
  // the answer stays "absent", and the launch asks the guard again.
  if (ChannelName(domain)) {
    AskTheGame(domain);
  } else {
    s_out.connected = kChannelUnusable;
    snprintf(s_out.why, sizeof s_out.why, "%s", "the game's name does not fit a channel");
  }
}

int RelayHandedOver(void) { return s_out.handedOver; }

int RelayTryAgain(void) {
  int again = s_out.retry;
  s_out.retry = 0;
  return again;
}

int RelayKeep(const char* message) {
  if (message == nullptr || strlen(message) > 4095) return 0;
  Push(&s_out.own, message, 0);
  return 1;
}

void SendToInstance(const char* message) {
  int result = s_out.connected;
  int first = result;
  if (result == kChannelTaken) {
    result = PlatformChannelSend(s_out.fd, message, s_out.deadline);
    first = result;
    for (const Message& own : s_out.own) {
      if (result != kChannelTaken) break;
      result = PlatformChannelSend(s_out.fd, own.text, s_out.deadline);
    }
    // The game raises its window with this launch's activation token, which
    // the desktop gave this launch for the window it expected to appear.
    char activation[4096];
    if (result == kChannelTaken && FormatWhole(activation, sizeof activation, "Activate|%s|%s",
                                               PlatformLaunchStartupId(), PlatformLaunchActivationToken())) {
      result = PlatformChannelSend(s_out.fd, activation, s_out.deadline);
    }
  }
  PlatformChannelClose(s_out.fd);
  s_out.fd = -1;
  s_out.connected = 0;
  int lockHeld = s_out.lockHeld;
  s_out.lockHeld = 0;
  // The game ended while this launch handed over: its message was not
  // taken, so this launch may well be the one to start the game now. A game
  // that still holds its lock closes its channel first and its lock last,
  // when its process ends: it gets a moment to end before this launch says
  // it cannot be reached.
  if (first == kChannelAbsent) {
    if (s_out.firstAbsentMs == 0) s_out.firstAbsentMs = PlatformNowMs();
    if (s_out.retries < kRetries || (lockHeld && PlatformNowMs() - s_out.firstAbsentMs < kEndingMs)) {
      ++s_out.retries;
      if (lockHeld) usleep(20 * 1000);
      s_out.retry = 1;
      return;
    }
  }
  // Once the hand-off message is queued, the launch has done its part.
  if (first == kChannelTaken) {
    s_out.handedOver = 1;
    return;
  }
  // Never a silent exit: the player learns why the game did not come up.
  const char* name = g_AppNameLong;
  char text[kLogTextSize];
  switch (result) {
    case kChannelForeign:
      Logf("[SendToInstance] the game runs for another user\n");
      Alertf("%s is already running for another user of this computer.\n\n"
             "Only one copy can run at a time.", name);
      break;
    case kChannelUnusable:
      Logf("[SendToInstance] no channel: %s\n", EscapeForLog(s_out.why, text, sizeof text));
      Alertf("%s is already running, but this launch cannot reach it:\n%s", name, s_out.why);
      break;
    case kChannelRefused:
      Logf("[SendToInstance] the running game refused the message\n");
      Alertf("%s is already running and refused this launch's request.", name);
      break;
    case kChannelAbsent:
      // Still holding its lock after every try: a game that lives where
      // this launch's channel is not, outside this launch's sandbox or in
      // another kind of one.
      if (lockHeld) {
        Logf("[SendToInstance] the running game holds its lock but answers on no channel this launch can reach (it is ending, or in another sandbox)\n");
        Alertf("%s is already running, but this launch cannot reach it: it is still ending, "
               "or it runs outside this launch's sandbox or in another one.\n\nSwitch to the "
               "running game, or end it and start the game again.", name);
        break;
      }
      Logf("[SendToInstance] the running game ended during the hand-over\n");
      Alertf("%s ended while this launch was handing over to it.\n\nStart it again.", name);
      break;
    default:
      Logf("[SendToInstance] the running game does not answer\n");
      Alertf("%s is already running but does not respond.\n\n"
             "If it stays so, end it and start the game again.", name);
      break;
  }
}

void RelayMediaLayer(int up) {
  Receiving& in = In();
  pthread_mutex_lock(&in.lock);
  in.mediaUp = up;
  in.wakePending = 0;  // a queue that is started or torn down holds none
  pthread_mutex_unlock(&in.lock);
  if (up) {
    in.engine = pthread_self();
    in.engineKnown = 1;
  }
}

void RelayEngineReady(int ready) {
  Receiving& in = In();
  pthread_mutex_lock(&in.lock);
  if (ready) {
    // This launch's own files go first: they came before any second launch.
    in.queue.insert(in.queue.begin(), s_out.own.begin(), s_out.own.end());
    s_out.own.clear();
  }
  in.ready = ready;
  pthread_mutex_unlock(&in.lock);
  if (ready) Deliver();
}

void RelayEnd(void) {
  PlatformChannelStop();
  // Taken, but the game ended before it polled again: say so rather than
  // drop them unseen.
  Receiving& in = In();
  std::deque<Message> left;
  pthread_mutex_lock(&in.lock);
  left.swap(in.queue);
  pthread_mutex_unlock(&in.lock);
  // After an uninstall the log is closed and its folder may be gone: a
  // message must not bring the file back.
  int logOpen = LogDescriptor() >= 0;
  char escaped[kLogTextSize];
  for (const Message& m : left) {
    const char* text = m.text;
    if (!logOpen) {
      // nothing to tell it to
    } else if (m.note) {
      Logf("[Channel] %s\n", EscapeForLog(text, escaped, sizeof escaped));
    } else if (strncmp(text, "Activate|", 9) != 0) {
      Logf("[Channel] not delivered, the game ended: %s\n", EscapeForLog(text, escaped, sizeof escaped));
    } else {
      // Never raised: that launch's feedback ends all the same.
      char startupId[2048];
      snprintf(startupId, sizeof startupId, "%.*s", (int)strcspn(text + 9, "|"), text + 9);
      DesktopCompleteHandOff(startupId);
    }
  }
}

void RemoveOwnRecord(void) {
  PlatformProcessId self;
  char mine[17];
  if (!PlatformCurrentProcess(&self) || !BytesToHex(self.bytes, sizeof self.bytes, mine, sizeof mine)) {
    return;  // no identity: the guard wrote no record
  }
  // A launch may have taken the record over while this game ran (it found
  // this game not answering); that record is the newer game's.
  int lock = PlatformLockInstance();
  for (int allUsers = 1; allUsers >= 0; --allUsers) {
    const char* text = GetSystemPreference(allUsers, g_AppNameLong, "PSN", nullptr);
    if (text != nullptr && strcmp(text, mine) == 0) RemoveTransientPreference(allUsers, g_AppNameLong, "PSN");
  }
  PlatformUnlockInstance(lock);
}
