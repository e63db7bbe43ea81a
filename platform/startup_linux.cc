// Launch feedback on Linux: the desktop's one-shot launch variables, and the
// end of an X11 startup sequence (freedesktop startup notification).
//
// A desktop that starts a program from an entry with StartupNotify=true shows
// a busy cursor or a "starting" entry until the program says it is up: an X
// message "remove: ID=<id>" to the root window, in pieces of 20 bytes, the
// first of type _NET_STARTUP_INFO_BEGIN and the rest _NET_STARTUP_INFO, sent
// from a window of the sender's own. Without it the feedback runs until the
// desktop gives up (about 20 s). The game's window also carries the id as
// _NET_STARTUP_ID, which a window manager uses to tell which launch the
// window answers (and whether to give it the focus).
//
// libX11 is loaded only when a sequence is completed, as for the raise: a
// launch without a startup id loads nothing new.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/desktop.h"
#include "platform/x11_linux.h"

namespace {

char s_startupId[kPlatformMaxLaunchId + 1];
char s_token[kPlatformMaxLaunchId + 1];
char s_problem[256];
int s_taken;
int s_tokenGiven;      // XDG_ACTIVATION_TOKEN was in the environment, usable or not
int s_waylandSession;  // the launch came from a Wayland session

// 0 when the value cannot be passed on: too long for any receiver, or holding
// what the hand-off's "Activate|id|token" message or an X message cannot carry.
int Keepable(const char* value) {
  size_t n = strlen(value);
  if (n > kPlatformMaxLaunchId) return 0;
  for (const unsigned char* p = (const unsigned char*)value; *p; ++p) {
    if (*p < 0x20 || *p == 0x7f || *p == '|') return 0;
  }
  return 1;
}

void Take(const char* name, char* out, size_t size) {
  const char* value = getenv(name);
  if (value == nullptr) return;
  if (Keepable(value)) {
    snprintf(out, size, "%s", value);
  } else {
    size_t used = strlen(s_problem);
    snprintf(s_problem + used, sizeof s_problem - used, "%s%s of %zu bytes not used (over %d bytes, or a control character or '|')",
             used > 0 ? "; " : "", name, strlen(value), (int)kPlatformMaxLaunchId);
  }
  unsetenv(name);
}

}  // namespace

void PlatformTakeLaunchTokens(void) {
  if (s_taken) return;
  s_taken = 1;
  Take("DESKTOP_STARTUP_ID", s_startupId, sizeof s_startupId);
  s_tokenGiven = getenv("XDG_ACTIVATION_TOKEN") != nullptr;
  Take("XDG_ACTIVATION_TOKEN", s_token, sizeof s_token);
  const char* wayland = getenv("WAYLAND_DISPLAY");
  s_waylandSession = wayland != nullptr && wayland[0] != '\0';
}

const char* PlatformLaunchStartupId(void) { return s_startupId; }
const char* PlatformLaunchActivationToken(void) {
  return PlatformChooseActivationToken(s_tokenGiven, s_token, s_startupId, s_waylandSession);
}
const char* PlatformLaunchTokenProblem(void) { return s_problem; }

const char* PlatformChooseActivationToken(int tokenGiven, const char* token, const char* startupId,
                                          int waylandSession) {
  if (tokenGiven) return token;
  return waylandSession ? startupId : "";
}
int PlatformStartupRemoveMessage(const char* id, char* out, int size) {
  if (size <= 0) return 0;
  int quote = strpbrk(id, " \"\\") != nullptr;
  int used = snprintf(out, (size_t)size, "remove: ID=%s", quote ? "\"" : "");
  if (used < 0 || used >= size) return 0;
  for (const char* p = id; *p; ++p) {
    int escape = quote && (*p == '"' || *p == '\\');
    if (used + escape + 1 >= size) return 0;
    if (escape) out[used++] = '\\';
    out[used++] = *p;
  }
  if (quote) {
    if (used + 1 >= size) return 0;
    out[used++] = '"';
  }
  out[used] = '\0';
  return 1;
}

int PlatformCompleteStartup(const char* id, unsigned long window) {
  if (id == nullptr || id[0] == '\0') return 0;
  // Room for an id of the longest kept length with every byte escaped.
  char message[2 * kPlatformMaxLaunchId + 32];
  if (!PlatformStartupRemoveMessage(id, message, sizeof message)) return 0;
  const char* display = getenv("DISPLAY");
  if (display == nullptr || display[0] == '\0') return 0;
  X11 x;
  if (!PlatformLoadX11(&x)) return 0;
  Display* d = x.open(nullptr);
  if (d == nullptr) return 0;
  Window root = DefaultRootWindow(d);
  if (window != 0) {
    x.change(d, (Window)window, x.intern(d, "_NET_STARTUP_ID", False), x.intern(d, "UTF8_STRING", False), 8,
             PropModeReplace, (const unsigned char*)id, (int)strlen(id));
  }
  // The window only names this message among others sent at the same time;
  // it is never mapped.
  Window sender = x.create(d, root, -100, -100, 1, 1, 0, 0, 0);
  Atom begin = x.intern(d, "_NET_STARTUP_INFO_BEGIN", False);
  Atom more = x.intern(d, "_NET_STARTUP_INFO", False);
  size_t length = strlen(message) + 1;  // the terminating zero ends the message
  int sent = 1;
  for (size_t at = 0; at < length; at += 20) {
    XEvent event;
    memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = sender;
    event.xclient.message_type = at == 0 ? begin : more;
    event.xclient.format = 8;
    memcpy(event.xclient.data.b, message + at, length - at < 20 ? length - at : 20);
    sent &= x.send(d, root, False, PropertyChangeMask, &event) != 0;
  }
  x.destroy(d, sender);
  x.sync(d, False);
  x.close(d);
  return sent;
}
