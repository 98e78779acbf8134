// Asks the compositor of WAYLAND_DISPLAY for an activation token, as a launcher does before it
// starts a program, and prints it: the tests start a second lanyx with it.
#include <stdio.h>
#include <string.h>
#include <unistd.h>
#include <wayland-client.h>

#include "xdg-activation-v1-client-protocol.h"

// Set only when the registry advertises xdg_activation_v1; it is bound at version 1.
static struct xdg_activation_v1* manager;
static char token[512];
static int done;

static void on_global(void* data, struct wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
    (void)data;
    (void)version;
    if (strcmp(interface, xdg_activation_v1_interface.name) == 0)
        manager = wl_registry_bind(registry, name, &xdg_activation_v1_interface, 1);
}

static void on_global_remove(void* data, struct wl_registry* registry, uint32_t name) {
    (void)data;
    (void)registry;
    (void)name;
}

static const struct wl_registry_listener registry_listener = {on_global, on_global_remove};

static void on_done(void* data, struct xdg_activation_token_v1* t, const char* value) {
    (void)data;
    (void)t;
    // snprintf cuts a token longer than 511 bytes and always ends it with a zero byte.
    snprintf(token, sizeof token, "%s", value);
    done = 1;
}

static const struct xdg_activation_token_v1_listener token_listener = {on_done};

int main(int argc, char** argv) {
    // A compositor that never answers must not hold a test up.
    alarm(10);
    struct wl_display* display = wl_display_connect(NULL);
    if (!display) {
        fprintf(stderr, "activation-token: no Wayland display\n");
        return 1;
    }
    struct wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, NULL);
    // One roundtrip lets the registry announce its globals, so whether `manager` was bound is
    // known afterwards.
    wl_display_roundtrip(display);
    if (!manager) {
        fprintf(stderr, "activation-token: the compositor offers no xdg_activation_v1\n");
        return 2;
    }
    struct xdg_activation_token_v1* request = xdg_activation_v1_get_activation_token(manager);
    xdg_activation_token_v1_add_listener(request, &token_listener, NULL);
    // An optional first argument is passed on as the app id the token is for.
    if (argc > 1) xdg_activation_token_v1_set_app_id(request, argv[1]);
    xdg_activation_token_v1_commit(request);
    // Dispatches events until on_done fires or the connection fails, when wl_display_dispatch
    // returns -1.
    while (!done && wl_display_dispatch(display) != -1) {
    }
    // A connection lost before the token arrived gives exit status 1, the same as having no
    // display.
    if (!done) return 1;
    printf("%s\n", token);
    xdg_activation_token_v1_destroy(request);
    // Cleanup runs only after the token is printed; the early returns leave it to process exit.
    xdg_activation_v1_destroy(manager);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return 0;
}
