// Our windows as layer surfaces, where the Wayland compositor offers wlroots' layer shell
// (sway and the other wlroots compositors, KWin): the pet's windows sit on the overlay layer,
// over the output's usable area, and take clicks only where their input regions say.
// Libraries: gtk+-3.0 (Wayland backend), gtk-layer-shell-0, wayland-client.
#pragma once

#include <gtk/gtk.h>

namespace tabbynap::shell::gtk::layer {

// Whether the session's compositor offers layer surfaces. Asked before GTK opens its display,
// on a connection of its own; false outside a Wayland session.
bool offered();

// Makes an unrealized window an overlay surface over the output's usable area: the compositor
// sizes it to the output less the panels' exclusive zones and stacks it above every window,
// full screen ones included. It never takes the keyboard until take_keyboard() says.
void make_overlay(GtkWindow* window, const char* name);

// Whether the overlay may have the keyboard (where the compositor lets a surface ask for it
// only when the user gives it: version 4 of the protocol). sway 1.7 gives the keyboard to such
// a surface as soon as it maps, so only a window the user is meant to use now asks.
void take_keyboard(GtkWindow* window, bool take);

// Whether the window is one made by make_overlay().
bool is_overlay(GtkWindow* window);

// Sets the window's input shape (null: the whole window) and sees it reach the compositor.
void set_input_shape(GtkWidget* window, const cairo_region_t* region);

}  // namespace tabbynap::shell::gtk::layer
