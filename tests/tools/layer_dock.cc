// A panel for the desktop tests under Wayland compositors with layer surfaces (sway, KWin), as
// a bar or dock of those desktops is made: a surface along the bottom of the output on the top
// layer, reserving its height as an exclusive zone.
// usage: tabbynap-layer-dock <height>
//   Prints "ready" once the compositor has placed it and keeps it until standard input closes.
// Exit status 2 on a wrong call, without a Wayland display, or without layer surfaces.
#include <gtk-layer-shell.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>

namespace {

gboolean on_draw(GtkWidget*, cairo_t* cr, gpointer) {
  cairo_set_source_rgb(cr, 0.23, 0.43, 0.65);
  cairo_paint(cr);
  return TRUE;
}

void on_allocate(GtkWidget*, GdkRectangle*, gpointer said) {
  if (*static_cast<bool*>(said)) return;
  *static_cast<bool*>(said) = true;
  std::puts("ready");
  std::fflush(stdout);
}

gboolean on_stdin(GIOChannel*, GIOCondition, gpointer) {
  char buffer[64];
  if (std::fgets(buffer, sizeof buffer, stdin) == nullptr) gtk_main_quit();
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const int height = std::atoi(argv[1]);
  gdk_set_allowed_backends("wayland");
  if (height <= 0 || !gtk_init_check(nullptr, nullptr) || !gtk_layer_is_supported()) return 2;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* w = GTK_WINDOW(window);
  gtk_layer_init_for_window(w);
  gtk_layer_set_namespace(w, "tabbynap-test-dock");
  gtk_layer_set_layer(w, GTK_LAYER_SHELL_LAYER_TOP);
  gtk_layer_set_anchor(w, GTK_LAYER_SHELL_EDGE_LEFT, TRUE);
  gtk_layer_set_anchor(w, GTK_LAYER_SHELL_EDGE_RIGHT, TRUE);
  gtk_layer_set_anchor(w, GTK_LAYER_SHELL_EDGE_BOTTOM, TRUE);
  gtk_layer_set_exclusive_zone(w, height);
  gtk_widget_set_size_request(window, 1, height);
  gtk_widget_set_app_paintable(window, TRUE);
  bool said = false;
  g_signal_connect(window, "draw", G_CALLBACK(on_draw), nullptr);
  g_signal_connect(window, "size-allocate", G_CALLBACK(on_allocate), &said);
  gtk_widget_show(window);
  GIOChannel* in = g_io_channel_unix_new(0);
  g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_stdin, nullptr);
  gtk_main();
  g_io_channel_unref(in);
  return 0;
}
