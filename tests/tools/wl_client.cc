// Native Wayland windows for the desktop tests, as the desktops' own programs make them.
// usage: tabbynap-wl-client dock <height>
//   a panel on a compositor with layer surfaces (sway, KWin), as a bar or dock there is made:
//   a surface along the bottom of the output on the top layer, reserving its height as an
//   exclusive zone.
// usage: tabbynap-wl-client fullscreen
//   a plain window in full screen, as a film or a game shows, filled with one colour.
// Each prints "ready" once the compositor has placed it and keeps it until standard input
// closes. Exit status 2 on a wrong call, without a Wayland display, or without layer surfaces
// for a dock.
#include <gtk-layer-shell.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

gboolean on_draw(GtkWidget*, cairo_t* cr, gpointer) {
  cairo_set_source_rgb(cr, 0.23, 0.43, 0.65);
  cairo_paint(cr);
  return TRUE;
}

void say_ready(bool& said) {
  if (said) return;
  said = true;
  std::puts("ready");
  std::fflush(stdout);
}

void on_allocate(GtkWidget*, GdkRectangle*, gpointer said) { say_ready(*static_cast<bool*>(said)); }

gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer said) {
  if ((event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0) say_ready(*static_cast<bool*>(said));
  return FALSE;
}

gboolean on_stdin(GIOChannel*, GIOCondition, gpointer) {
  char buffer[64];
  if (std::fgets(buffer, sizeof buffer, stdin) == nullptr) gtk_main_quit();
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  const bool dock = argc == 3 && std::strcmp(argv[1], "dock") == 0;
  const bool fullscreen = argc == 2 && std::strcmp(argv[1], "fullscreen") == 0;
  if (!dock && !fullscreen) return 2;
  const int height = dock ? std::atoi(argv[2]) : 0;
  gdk_set_allowed_backends("wayland");
  if ((dock && height <= 0) || !gtk_init_check(nullptr, nullptr)) return 2;
  if (dock && !gtk_layer_is_supported()) return 2;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* w = GTK_WINDOW(window);
  bool said = false;
  if (dock) {
    gtk_layer_init_for_window(w);
    gtk_layer_set_namespace(w, "tabbynap-test-dock");
    gtk_layer_set_layer(w, GTK_LAYER_SHELL_LAYER_TOP);
    gtk_layer_set_anchor(w, GTK_LAYER_SHELL_EDGE_LEFT, TRUE);
    gtk_layer_set_anchor(w, GTK_LAYER_SHELL_EDGE_RIGHT, TRUE);
    gtk_layer_set_anchor(w, GTK_LAYER_SHELL_EDGE_BOTTOM, TRUE);
    gtk_layer_set_exclusive_zone(w, height);
    gtk_widget_set_size_request(window, 1, height);
    g_signal_connect(window, "size-allocate", G_CALLBACK(on_allocate), &said);
  } else {
    gtk_window_set_title(w, "tabbynap test film");
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_state), &said);
    gtk_window_fullscreen(w);
  }
  gtk_widget_set_app_paintable(window, TRUE);
  g_signal_connect(window, "draw", G_CALLBACK(on_draw), nullptr);
  gtk_widget_show(window);
  GIOChannel* in = g_io_channel_unix_new(0);
  g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_stdin, nullptr);
  gtk_main();
  g_io_channel_unref(in);
  return 0;
}
