// Libraries: gtk+-3.0 (Wayland backend), gtk-layer-shell-0, wayland-client.
#include "shell/gtk/layer_shell.hh"

#include <gdk/gdkwayland.h>
#include <gtk-layer-shell.h>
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

}  // namespace

bool offered() {
  const gchar* name = g_getenv("WAYLAND_DISPLAY");
  if (name == nullptr || name[0] == '\0') return false;
  wl_display* display = wl_display_connect(name);
  if (display == nullptr) return false;
  bool found = false;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &k_registry, &found);
  if (wl_display_roundtrip(display) < 0) found = false;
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
