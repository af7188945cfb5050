// How the pet's windows sit on the desktop, chosen once at start.
//
// Where the Wayland compositor offers layer surfaces (sway, KWin), the program talks Wayland
// itself: the pet's windows are overlay surfaces over the usable area, and the compositor
// honours their input regions as an X server honours input shapes (layer_shell.hh).
//
// On an X server (with or without a compositing manager) the pet's page window covers the work
// area, transparent, and takes clicks only where its input shape says; the pet's layer covers
// it too. Under a Wayland compositor the program still talks X, through XWayland (plain
// Wayland gives no global pointer, placement or always-on-top), and there an X window takes
// every click over its whole area: no compositor carries an X window's input shape into its
// surface (measured with Mutter 43, KWin 5.27 and sway 1.7). So where there are no layer
// surfaces (GNOME's Mutter) the pet's layer is a
// window around the pet alone, and the page's window is mapped only while the page shows
// something: the card, a kibble, or a reminder on its way, during which the user's next
// movement over it tells where the pointer is (XWayland learns of the pointer only over X
// windows).
// Libraries: gtk+-3.0, glib-2.0.
#include "shell/gtk/layer_shell.hh"
#include "shell/gtk/shell_impl.hh"

namespace tabbynap::shell::gtk {

PetLayer::Placement choose_placement() {
  if (layer::offered()) return PetLayer::Placement::on_layer;
  // A Wayland session says so in the environment it gives its programs.
  const gchar* wayland = g_getenv("WAYLAND_DISPLAY");
  const bool under_wayland = (wayland != nullptr && wayland[0] != '\0') ||
                             g_strcmp0(g_getenv("XDG_SESSION_TYPE"), "wayland") == 0;
  return under_wayland ? PetLayer::Placement::around_pet : PetLayer::Placement::over_owner;
}

void update_page_mapping(WindowEntry& entry) {
  if (!entry.options.transparent) return;
  if (entry.impl->placement == PetLayer::Placement::on_layer) {
    update_layer_input(entry);
    if (entry.pet) entry.pet->set_shown(entry.page_shown);
    return;
  }
  if (entry.impl->placement != PetLayer::Placement::around_pet) return;
  if (entry.page_shown && entry.showing) {
    gtk_widget_show(entry.window);
  } else {
    gtk_widget_hide(entry.window);
  }
  if (entry.pet) entry.pet->set_shown(entry.page_shown);
}

void update_layer_input(WindowEntry& entry) {
  // While the pet runs to the pointer or holds it, the whole surface takes input: Wayland
  // tells a program where the pointer is only over its own surfaces, and the user's next
  // movement tells it there. The card's clicks come the same way.
  const bool whole = entry.showing || !entry.click_through;
  // The card's hold answers the Space key too; at rest the keyboard stays where the user is.
  layer::take_keyboard(GTK_WINDOW(entry.window), entry.showing);
  if (whole) {
    layer::set_input_shape(entry.window, nullptr);
  } else {
    cairo_region_t* none = cairo_region_create();
    layer::set_input_shape(entry.window, none);
    cairo_region_destroy(none);
  }
}

}  // namespace tabbynap::shell::gtk
