// The end of a launch's feedback on a Wayland desktop for a window that is
// not itself on Wayland (the game on X11, through Xwayland), or for a launch
// that ends without a window.
//
// Under a Wayland session, GNOME's launchers (its dock, Files, gtk-launch)
// hand over an id that GNOME Shell (mutter 43) keeps in a list of its own.
// An X11 "remove" message never reaches that list, so the busy cursor and
// the "starting" entry run until mutter gives up (15 s). mutter ends one on a
// client's gtk_shell1.set_startup_id request, the one GTK's Wayland programs
// send, which needs no window: it goes on a short connection of our own.
// Compositors without gtk_shell1 (KWin, wlroots) are not asked.
//
// libwayland-client comes from the system, loaded only now: a launch on X11
// alone never loads it.
#include <dlfcn.h>
#include <poll.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <wayland-client-core.h>
#include <wayland-client-protocol.h>

#include "platform/desktop.h"
#include "platform/platform.h"

namespace {

// How long the compositor may take to answer, at most, twice.
const int kWaitMs = 250;

// gtk_shell1 as far as it is used: its first version's requests up to
// set_startup_id, and its one event, which the compositor sends on binding.
const wl_interface* const kNoTypes[2] = {nullptr, nullptr};
const wl_message kShellRequests[] = {{"get_gtk_surface", "no", (const wl_interface**)kNoTypes},
                                     {"set_startup_id", "?s", (const wl_interface**)kNoTypes}};
const wl_message kShellEvents[] = {{"capabilities", "u", (const wl_interface**)kNoTypes}};
const wl_interface kGtkShell = {"gtk_shell1", 1, 2, kShellRequests, 1, kShellEvents};
const uint32_t kSetStartupId = 1;

struct Wl {
  wl_display* (*connect)(const char*);
  void (*disconnect)(wl_display*);
  wl_proxy* (*marshal)(wl_proxy*, uint32_t, const wl_interface*, uint32_t, uint32_t, wl_argument*);
  int (*addListener)(wl_proxy*, void (**)(void), void*);
  void (*destroy)(wl_proxy*);
  int (*flush)(wl_display*);
  int (*fd)(wl_display*);
  int (*prepareRead)(wl_display*);
  int (*readEvents)(wl_display*);
  void (*cancelRead)(wl_display*);
  int (*dispatchPending)(wl_display*);
  const wl_interface* registryInterface;
  const wl_interface* callbackInterface;
};

template <typename T>
int Find(void* lib, const char* name, T* out) {
  *out = (T)dlsym(lib, name);
  return *out != nullptr;
}

int LoadWl(Wl* wl) {
  // Stays loaded: the media layer may hold it too.
  void* l = dlopen("libwayland-client.so.0", RTLD_LAZY | RTLD_LOCAL);
  if (l == nullptr) return 0;
  return Find(l, "wl_display_connect", &wl->connect) && Find(l, "wl_display_disconnect", &wl->disconnect) &&
         Find(l, "wl_proxy_marshal_array_flags", &wl->marshal) &&
         Find(l, "wl_proxy_add_listener", &wl->addListener) && Find(l, "wl_proxy_destroy", &wl->destroy) &&
         Find(l, "wl_display_flush", &wl->flush) && Find(l, "wl_display_get_fd", &wl->fd) &&
         Find(l, "wl_display_prepare_read", &wl->prepareRead) && Find(l, "wl_display_read_events", &wl->readEvents) &&
         Find(l, "wl_display_cancel_read", &wl->cancelRead) &&
         Find(l, "wl_display_dispatch_pending", &wl->dispatchPending) &&
         Find(l, "wl_registry_interface", &wl->registryInterface) &&
         Find(l, "wl_callback_interface", &wl->callbackInterface);
}

struct Listing {
  uint32_t shellName;  // 0: no gtk_shell1
  int done;
};

void Global(void* data, wl_registry*, uint32_t name, const char* interface, uint32_t) {
  if (strcmp(interface, kGtkShell.name) == 0) ((Listing*)data)->shellName = name;
}
void GlobalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistryListener = {Global, GlobalRemove};

void SyncDone(void* data, wl_callback*, uint32_t) { *(int*)data = 1; }
const wl_callback_listener kCallbackListener = {SyncDone};

// Asks for a sync and reads until it is answered. 0 when the connection
// failed or the compositor did not answer in time.
int RoundTrip(const Wl& wl, wl_display* display, int* done) {
  wl_argument none[1];
  memset(none, 0, sizeof none);
  wl_proxy* callback = wl.marshal((wl_proxy*)display, WL_DISPLAY_SYNC, wl.callbackInterface, 1, 0, none);
  if (callback == nullptr) return 0;
  wl.addListener(callback, (void (**)(void)) & kCallbackListener, done);
  long long deadline = PlatformNowMs() + kWaitMs;
  int ok = 1;
  while (!*done && ok) {
    if (wl.dispatchPending(display) < 0) ok = 0;
    if (*done || !ok) break;
    if (wl.prepareRead(display) != 0) continue;
    wl.flush(display);
    long long left = deadline - PlatformNowMs();
    struct pollfd p = {wl.fd(display), POLLIN, 0};
    if (left <= 0 || poll(&p, 1, (int)left) <= 0) {
      wl.cancelRead(display);
      ok = 0;
    } else if (wl.readEvents(display) < 0) {
      ok = 0;
    }
  }
  wl.destroy(callback);
  return ok && *done;
}

}  // namespace

int PlatformCompleteWaylandStartup(const char* id) {
  if (id == nullptr || id[0] == '\0') return 0;
  const char* name = getenv("WAYLAND_DISPLAY");
  // A socket handed down (WAYLAND_SOCKET) is the media layer's, never ours.
  if (name == nullptr || name[0] == '\0' || getenv("WAYLAND_SOCKET") != nullptr) return 0;
  Wl wl;
  if (!LoadWl(&wl)) return 0;
  wl_display* display = wl.connect(name);
  if (display == nullptr) return 0;
  Listing listing = {0, 0};
  wl_argument none[1];
  memset(none, 0, sizeof none);
  wl_proxy* registry = wl.marshal((wl_proxy*)display, WL_DISPLAY_GET_REGISTRY, wl.registryInterface, 1, 0, none);
  int sent = 0;
  if (registry != nullptr) {
    wl.addListener(registry, (void (**)(void)) & kRegistryListener, &listing);
    if (RoundTrip(wl, display, &listing.done) && listing.shellName != 0) {
      wl_argument bind[4];
      memset(bind, 0, sizeof bind);
      bind[0].u = listing.shellName;
      bind[1].s = kGtkShell.name;
      bind[2].u = 1;
      wl_proxy* shell = wl.marshal(registry, WL_REGISTRY_BIND, &kGtkShell, 1, 0, bind);
      if (shell != nullptr) {
        wl_argument text[1];
        memset(text, 0, sizeof text);
        text[0].s = id;
        wl.marshal(shell, kSetStartupId, nullptr, 1, 0, text);
        // Answered: the compositor has read the request.
        int done = 0;
        sent = RoundTrip(wl, display, &done);
        wl.destroy(shell);
      }
    }
    wl.destroy(registry);
  }
  wl.disconnect(display);
  return sent;
}
