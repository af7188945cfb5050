// How the pet's windows sit on the desktop, chosen once at start.
//
// On an X server (with or without a compositing manager) the pet's page window covers the work
// area, transparent, and takes clicks only where its input shape says; the pet's layer covers
// it too. Under a Wayland compositor the program still talks X, through XWayland (plain
// Wayland gives no global pointer, placement or always-on-top), and there an X window takes
// every click over its whole area: no compositor carries an X window's input shape into its
// surface (measured with Mutter 43, KWin 5.27 and sway 1.7). So there the pet's layer is a
// window around the pet alone, and the page's window is mapped only while the page shows
// something: the card, a kibble, or a reminder on its way, during which the user's next
// movement over it tells where the pointer is (XWayland learns of the pointer only over X
// windows).
// Libraries: gtk+-3.0, glib-2.0.
#include "shell/gtk/shell_impl.hh"

namespace tabbynap::shell::gtk {

PetLayer::Placement choose_placement() {
  // The program always opens the X display; a Wayland session says so in the environment it
  // gives its programs.
  const gchar* wayland = g_getenv("WAYLAND_DISPLAY");
  const bool under_wayland = (wayland != nullptr && wayland[0] != '\0') ||
                             g_strcmp0(g_getenv("XDG_SESSION_TYPE"), "wayland") == 0;
  return under_wayland ? PetLayer::Placement::around_pet : PetLayer::Placement::over_owner;
}

void update_page_mapping(WindowEntry& entry) {
  if (entry.impl->placement != PetLayer::Placement::around_pet || !entry.options.transparent) return;
  if (entry.page_shown && entry.showing) {
    gtk_widget_show(entry.window);
  } else {
    gtk_widget_hide(entry.window);
  }
  if (entry.pet) entry.pet->set_shown(entry.page_shown);
}

}  // namespace tabbynap::shell::gtk
