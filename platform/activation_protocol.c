/* The xdg-activation-v1 interface tables, made by wayland-scanner at build
 * time (platform/activation_linux.cc uses them).
 *
 * The tables name wl_surface and wl_seat, which libwayland-client defines;
 * the launcher does not link that library (it uses the copy SDL2 opened), so
 * stand-ins of its own carry those two names here. Both only type request
 * arguments (activate's surface, the token's surface and seat), which
 * libwayland-client sends by object id without looking at the type; a
 * check of the type would compare the names, which the stand-ins hold. */
#include <stddef.h>
#include <wayland-util.h>

#define wl_surface_interface orvan_wl_surface_stand_in
#define wl_seat_interface orvan_wl_seat_stand_in

static const struct wl_interface orvan_wl_surface_stand_in = {"wl_surface", 1, 0, NULL, 0, NULL};
static const struct wl_interface orvan_wl_seat_stand_in = {"wl_seat", 1, 0, NULL, 0, NULL};

#include "xdg-activation-v1-protocol.c"
