/* Asks the Wayland compositor of $WAYLAND_DISPLAY for an xdg-activation
 * token, as a desktop's launcher does before it starts a program, and prints
 * it on standard output. With an argument, the token is asked for that
 * app_id.
 *
 * Exit status: 0 with a token, 2 when the compositor offers no
 * xdg_activation_v1, 1 for any other failure (no compositor, no answer). */
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <wayland-client.h>

#include "xdg-activation-v1-client-protocol.h"

static struct xdg_activation_v1* s_activation;
static char s_token[4096];
static int s_done;

static void Global(void* data, struct wl_registry* registry, uint32_t name, const char* interface,
                   uint32_t version) {
  (void)data;
  (void)version;
  if (strcmp(interface, xdg_activation_v1_interface.name) == 0) {
    s_activation = wl_registry_bind(registry, name, &xdg_activation_v1_interface, 1);
  }
}

static void GlobalRemove(void* data, struct wl_registry* registry, uint32_t name) {
  (void)data;
  (void)registry;
  (void)name;
}

static const struct wl_registry_listener kRegistry = {Global, GlobalRemove};

static void Done(void* data, struct xdg_activation_token_v1* token, const char* text) {
  (void)data;
  (void)token;
  snprintf(s_token, sizeof s_token, "%s", text);
  s_done = 1;
}

static const struct xdg_activation_token_v1_listener kToken = {Done};

/* Dispatches until `*flag` is set, two seconds at most. */
static int WaitFor(struct wl_display* display, const int* flag) {
  for (int round = 0; round < 20 && !*flag; ++round) {
    if (wl_display_flush(display) < 0) return 0;
    if (wl_display_dispatch_pending(display) < 0) return 0;
    if (*flag) break;
    struct pollfd p = {wl_display_get_fd(display), POLLIN, 0};
    if (wl_display_prepare_read(display) != 0) continue;
    if (poll(&p, 1, 100) > 0) {
      if (wl_display_read_events(display) < 0) return 0;
    } else {
      wl_display_cancel_read(display);
    }
  }
  return *flag;
}

int main(int argc, char** argv) {
  struct wl_display* display = wl_display_connect(NULL);
  if (display == NULL) {
    fprintf(stderr, "activation_token: no Wayland compositor at WAYLAND_DISPLAY\n");
    return 1;
  }
  struct wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistry, NULL);
  if (wl_display_roundtrip(display) < 0) return 1;
  if (s_activation == NULL) {
    fprintf(stderr, "activation_token: the compositor offers no xdg_activation_v1\n");
    return 2;
  }
  struct xdg_activation_token_v1* token = xdg_activation_v1_get_activation_token(s_activation);
  xdg_activation_token_v1_add_listener(token, &kToken, NULL);
  if (argc > 1) xdg_activation_token_v1_set_app_id(token, argv[1]);
  xdg_activation_token_v1_commit(token);
  if (!WaitFor(display, &s_done)) {
    fprintf(stderr, "activation_token: no token from the compositor\n");
    return 1;
  }
  printf("%s\n", s_token);
  xdg_activation_token_v1_destroy(token);
  xdg_activation_v1_destroy(s_activation);
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  return 0;
}
