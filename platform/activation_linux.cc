// Bringing the game's window to the front on a Wayland compositor
// (xdg-activation-v1), for a launch that carries an activation token.
//
// The window is SDL2's, under the media layer: SDL2 tells its wl_display
// and wl_surface. The request must go on that same connection, since a
// surface is only known to the client that made it; it goes through a
// registry and an event queue of our own, so the media layer's objects and
// events are left alone. libwayland-client is the one SDL2 opened: it is
// found, never loaded, here, and a launch that never raises loads nothing.
//
// The protocol's interface tables come from wayland-scanner at build time
// (platform/activation_protocol.c); the requests are sent with
// wl_proxy_marshal_array_flags, found at run time, instead of the scanner's
// inline helpers, which would tie the launcher to libwayland-client.
#include <dlfcn.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <wayland-client-core.h>
// Of wayland 1.20's headers; older ones (a portable build's root) lack it. The
// function it goes with is looked up when the game runs.
#ifndef WL_MARSHAL_FLAG_DESTROY
#define WL_MARSHAL_FLAG_DESTROY (1 << 0)
#endif
#include <wayland-client-protocol.h>

#include "platform/activation.h"
#include "platform/platform.h"
#include "xdg-activation-v1-client-protocol.h"

namespace {

// A token is the compositor's short text; anything longer is no token of its,
// and would not fit one protocol message.
const size_t kMaxToken = 1024;

// SDL2's window-manager information (SDL_syswm.h) as its stable ABI lays it
// out; only the Wayland part is read.
struct Sdl2Version {
  uint8_t major, minor, patch;
};
struct Sdl2WmInfo {
  Sdl2Version version;
  int subsystem;
  union {
    struct {
      wl_display* display;
      wl_surface* surface;
    } wl;
    uint8_t dummy[64];
  } info;
};
const int kSdl2SysWmWayland = 6;
typedef int (*GetWmInfoFn)(void* window, Sdl2WmInfo* info);

int WaylandSurface(void* window, wl_display** display, wl_surface** surface) {
  if (window == nullptr) return 0;
  void* sdl2 = dlopen("libSDL2-2.0.so.0", RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);
  if (sdl2 == nullptr) return 0;
  GetWmInfoFn get = (GetWmInfoFn)dlsym(sdl2, "SDL_GetWindowWMInfo");
  Sdl2WmInfo info;
  memset(&info, 0, sizeof info);
  info.version = {2, 0, 15};  // the first version that tells the wl_surface
  int ok = get != nullptr && get(window, &info) != 0 && info.subsystem == kSdl2SysWmWayland &&
           info.info.wl.display != nullptr && info.info.wl.surface != nullptr;
  dlclose(sdl2);  // SDL2 stays: sdl12-compat holds it
  if (!ok) return 0;
  *display = info.info.wl.display;
  *surface = info.info.wl.surface;
  return 1;
}

// What is used of libwayland-client.
struct Wl {
  void* lib;
  wl_proxy* (*marshal)(wl_proxy*, uint32_t, const wl_interface*, uint32_t, uint32_t, wl_argument*);
  int (*addListener)(wl_proxy*, void (**)(void), void*);
  void (*destroy)(wl_proxy*);
  void* (*createWrapper)(void*);
  void (*destroyWrapper)(void*);
  void (*setQueue)(wl_proxy*, wl_event_queue*);
  wl_event_queue* (*createQueue)(wl_display*);
  void (*destroyQueue)(wl_event_queue*);
  int (*flush)(wl_display*);
  int (*fd)(wl_display*);
  int (*prepareRead)(wl_display*, wl_event_queue*);
  int (*readEvents)(wl_display*);
  void (*cancelRead)(wl_display*);
  int (*dispatch)(wl_display*, wl_event_queue*);
  int (*error)(wl_display*);
  const wl_interface* registryInterface;
  const wl_interface* callbackInterface;
};

template <typename T>
int Find(void* lib, const char* name, T* out) {
  *out = (T)dlsym(lib, name);
  return *out != nullptr;
}

int LoadWl(Wl* wl) {
  memset(wl, 0, sizeof *wl);
  wl->lib = dlopen("libwayland-client.so.0", RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);
  if (wl->lib == nullptr) return 0;
  void* l = wl->lib;
  int ok = Find(l, "wl_proxy_marshal_array_flags", &wl->marshal) &&
           Find(l, "wl_proxy_add_listener", &wl->addListener) && Find(l, "wl_proxy_destroy", &wl->destroy) &&
           Find(l, "wl_proxy_create_wrapper", &wl->createWrapper) &&
           Find(l, "wl_proxy_wrapper_destroy", &wl->destroyWrapper) &&
           Find(l, "wl_proxy_set_queue", &wl->setQueue) && Find(l, "wl_display_create_queue", &wl->createQueue) &&
           Find(l, "wl_event_queue_destroy", &wl->destroyQueue) && Find(l, "wl_display_flush", &wl->flush) &&
           Find(l, "wl_display_get_fd", &wl->fd) && Find(l, "wl_display_prepare_read_queue", &wl->prepareRead) &&
           Find(l, "wl_display_read_events", &wl->readEvents) && Find(l, "wl_display_cancel_read", &wl->cancelRead) &&
           Find(l, "wl_display_dispatch_queue_pending", &wl->dispatch) &&
           Find(l, "wl_display_get_error", &wl->error) &&
           Find(l, "wl_registry_interface", &wl->registryInterface) &&
           Find(l, "wl_callback_interface", &wl->callbackInterface);
  if (!ok) {
    dlclose(wl->lib);
    wl->lib = nullptr;
  }
  return ok;
}

// What the compositor lists, read on our own queue.
struct Listing {
  uint32_t activationName;  // 0: not offered
  int done;
};

void Global(void* data, wl_registry*, uint32_t name, const char* interface, uint32_t) {
  if (strcmp(interface, xdg_activation_v1_interface.name) == 0) ((Listing*)data)->activationName = name;
}
void GlobalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistryListener = {Global, GlobalRemove};

void SyncDone(void* data, wl_callback*, uint32_t) { ((Listing*)data)->done = 1; }
const wl_callback_listener kCallbackListener = {SyncDone};

// Reads and dispatches our queue until the listing is done or the deadline
// passes. 0 when the connection failed or time ran out.
int WaitForListing(const Wl& wl, wl_display* display, wl_event_queue* queue, const Listing& listing,
                   long long deadline) {
  while (!listing.done) {
    if (wl.dispatch(display, queue) < 0) return 0;
    if (listing.done) break;
    if (wl.prepareRead(display, queue) != 0) continue;  // events queued meanwhile: dispatch them
    if (wl.flush(display) < 0 && wl.error(display) != 0) {
      wl.cancelRead(display);
      return 0;
    }
    long long left = deadline - PlatformNowMs();
    struct pollfd p = {wl.fd(display), POLLIN, 0};
    if (left <= 0 || poll(&p, 1, (int)left) <= 0) {
      wl.cancelRead(display);
      return 0;
    }
    if (wl.readEvents(display) < 0) return 0;
  }
  return 1;
}

int Fail(char* why, int whySize, const char* text) {
  snprintf(why, (size_t)whySize, "%s", text);
  return 0;
}

}  // namespace

int PlatformIsWaylandWindow(void* sdl2Window) {
  wl_display* display;
  wl_surface* surface;
  return WaylandSurface(sdl2Window, &display, &surface);
}

int PlatformActivateWindow(void* sdl2Window, const char* token, char* why, int whySize) {
  if (token == nullptr || token[0] == '\0') return Fail(why, whySize, "no activation token");
  if (strlen(token) > kMaxToken) return Fail(why, whySize, "the activation token is too long");
  wl_display* display;
  wl_surface* surface;
  if (!WaylandSurface(sdl2Window, &display, &surface)) {
    return Fail(why, whySize, "the game's window is not on a Wayland compositor");
  }
  Wl wl;
  if (!LoadWl(&wl)) return Fail(why, whySize, "libwayland-client cannot be used");
  if (wl.error(display) != 0) {
    dlclose(wl.lib);
    return Fail(why, whySize, "the connection to the compositor has failed");
  }
  long long deadline = PlatformNowMs() + kPlatformActivationWaitMs;
  wl_event_queue* queue = wl.createQueue(display);
  wl_proxy* wrapper = (wl_proxy*)wl.createWrapper(display);
  Listing listing = {0, 0};
  wl_proxy* registry = nullptr;
  wl_proxy* callback = nullptr;
  const char* failure = nullptr;
  if (queue == nullptr || wrapper == nullptr) {
    failure = "out of memory";
  } else {
    wl.setQueue(wrapper, queue);
    wl_argument none[1];
    memset(none, 0, sizeof none);
    registry = wl.marshal(wrapper, WL_DISPLAY_GET_REGISTRY, wl.registryInterface, 1, 0, none);
    callback = wl.marshal(wrapper, WL_DISPLAY_SYNC, wl.callbackInterface, 1, 0, none);
    if (registry == nullptr || callback == nullptr) {
      failure = "out of memory";
    } else {
      wl.addListener(registry, (void (**)(void)) & kRegistryListener, &listing);
      wl.addListener(callback, (void (**)(void)) & kCallbackListener, &listing);
      if (!WaitForListing(wl, display, queue, listing, deadline)) {
        failure = "the compositor did not answer in time";
      } else if (listing.activationName == 0) {
        failure = "the compositor offers no xdg-activation-v1";
      }
    }
  }
  if (failure == nullptr) {
    wl_argument bind[4];
    memset(bind, 0, sizeof bind);
    bind[0].u = listing.activationName;
    bind[1].s = xdg_activation_v1_interface.name;
    bind[2].u = 1;
    wl_proxy* activation = wl.marshal(registry, WL_REGISTRY_BIND, &xdg_activation_v1_interface, 1, 0, bind);
    if (activation == nullptr) {
      failure = "out of memory";
    } else {
      wl_argument activate[2];
      memset(activate, 0, sizeof activate);
      activate[0].s = token;
      activate[1].o = (wl_object*)surface;
      wl.marshal(activation, XDG_ACTIVATION_V1_ACTIVATE, nullptr, 1, 0, activate);
      wl_argument none[1];
      memset(none, 0, sizeof none);
      wl.marshal(activation, XDG_ACTIVATION_V1_DESTROY, nullptr, 1, WL_MARSHAL_FLAG_DESTROY, none);
    }
  }
  if (callback != nullptr) wl.destroy(callback);
  if (registry != nullptr) wl.destroy(registry);
  if (wrapper != nullptr) wl.destroyWrapper(wrapper);
  wl.flush(display);  // what is left goes with the media layer's next flush
  if (queue != nullptr) wl.destroyQueue(queue);
  // libwayland-client stays loaded: SDL2 holds it.
  dlclose(wl.lib);
  return failure == nullptr ? 1 : Fail(why, whySize, failure);
}
