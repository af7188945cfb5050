// Libraries: gtk+-3.0 (Wayland backend), gtk-layer-shell-0, wayland-client.
#include "shell/gtk/layer_shell.hh"

#include <gdk/gdkwayland.h>
#include <gtk-layer-shell.h>
#include <poll.h>
#include <wayland-client.h>

#include <cstring>
#include <initializer_list>

namespace tabbynap::shell::gtk::layer {

namespace {

void on_global(void* data, wl_registry*, uint32_t, const char* interface, uint32_t) {
  if (std::strcmp(interface, "zwlr_layer_shell_v1") == 0) *static_cast<bool*>(data) = true;
}

void on_global_remove(void*, wl_registry*, uint32_t) {}

constexpr wl_registry_listener k_registry{on_global, on_global_remove};

void on_synced(void* data, wl_callback*, uint32_t) { *static_cast<bool*>(data) = true; }

constexpr wl_callback_listener k_synced{on_synced};

// The program starts whatever the compositor does: a compositor that does not answer within
// this long is taken to offer nothing (a roundtrip would wait for it for ever).
constexpr int k_answer_ms = 2000;

// Reads the compositor's events until `done`, or until the time is up; false then.
bool read_until(wl_display* display, const bool& done) {
  const gint64 deadline = g_get_monotonic_time() + gint64{k_answer_ms} * 1000;
  while (!done) {
    while (wl_display_prepare_read(display) != 0) {
      if (wl_display_dispatch_pending(display) < 0) return false;
    }
    if (done) {
      wl_display_cancel_read(display);
      break;
    }
    wl_display_flush(display);
    const auto left = static_cast<int>((deadline - g_get_monotonic_time()) / 1000);
    pollfd ready{wl_display_get_fd(display), POLLIN, 0};
    if (left <= 0 || poll(&ready, 1, left) <= 0) {
      wl_display_cancel_read(display);
      return false;
    }
    if (wl_display_read_events(display) < 0 || wl_display_dispatch_pending(display) < 0) return false;
  }
  return true;
}

}  // namespace

bool offered() {
  const gchar* name = g_getenv("WAYLAND_DISPLAY");
  if (name == nullptr || name[0] == '\0') return false;
  wl_display* display = wl_display_connect(name);
  if (display == nullptr) return false;
  bool found = false;
  bool synced = false;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &k_registry, &found);
  // The globals come before the answer to a sync asked after them.
  wl_callback* sync = wl_display_sync(display);
  wl_callback_add_listener(sync, &k_synced, &synced);
  if (!read_until(display, synced)) found = false;
  wl_callback_destroy(sync);
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  return found;
}

void make_overlay(GtkWindow* window, const char* name) {
  gtk_layer_init_for_window(window);
  gtk_layer_set_namespace(window, name);
  gtk_layer_set_layer(window, GTK_LAYER_SHELL_LAYER_OVERLAY);
  for (auto edge : {GTK_LAYER_SHELL_EDGE_LEFT, GTK_LAYER_SHELL_EDGE_RIGHT, GTK_LAYER_SHELL_EDGE_TOP,
                    GTK_LAYER_SHELL_EDGE_BOTTOM})
    gtk_layer_set_anchor(window, edge, TRUE);
  // Zero: placed clear of the panels' exclusive zones and claiming none, so the surface is the
  // work area, and the compositor tells its size with each change of the panels.
  gtk_layer_set_exclusive_zone(window, 0);
  gtk_layer_set_keyboard_mode(window, GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
}

void take_keyboard(GtkWindow* window, bool take) {
  // An older compositor would read the wish as one for all of the keyboard, all the time.
  const bool on_demand = take && gtk_layer_get_protocol_version() >= 4;
  const auto mode = on_demand ? GTK_LAYER_SHELL_KEYBOARD_MODE_ON_DEMAND : GTK_LAYER_SHELL_KEYBOARD_MODE_NONE;
  if (gtk_layer_get_keyboard_mode(window) != mode) gtk_layer_set_keyboard_mode(window, mode);
}

bool is_overlay(GtkWindow* window) { return gtk_layer_is_layer_window(window); }

void set_input_shape(GtkWidget* window, const cairo_region_t* region) {
  gtk_widget_input_shape_combine_region(window, const_cast<cairo_region_t*>(region));
  // A Wayland surface's input region is state that takes effect with its next commit, and GDK
  // commits only the frames it paints: a window whose content stands still would keep taking
  // the clicks of its old region. A one-pixel paint brings the commit.
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  if (gdk_window != nullptr && GDK_IS_WAYLAND_WINDOW(gdk_window) && gtk_widget_get_mapped(window))
    gtk_widget_queue_draw_area(window, 0, 0, 1, 1);
}

}  // namespace tabbynap::shell::gtk::layer
