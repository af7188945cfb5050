// X11 details kept apart: Xlib's macros (Status, Display, Window) clash with our names.
#pragma once

#include <gdk/gdk.h>

#include <optional>
#include <vector>

#include "shell/reserved_area.hh"

namespace tabbynap::shell::gtk::x11 {

// Writes _NET_WM_STATE (above, sticky, skip taskbar and pager) and, for `sticky`,
// _NET_WM_DESKTOP = all, on a realized window that may not be mapped yet.
void write_initial_wm_state(GdkWindow* window, bool above, bool sticky, bool skip_taskbar);

// Puts a realized window in the group led by `leader` (itself, for the first of a group), as
// both the group of its WM hints and its client leader, instead of the one group GDK gives
// every window of the process.
void join_group(GdkWindow* window, GdkWindow* leader);

// Sets the window's bounding shape to `region` (logical pixels of the window; empty: nothing
// of it shows), or removes it (null): the window shows whole again.
void set_bounding_shape(GdkWindow* window, const cairo_region_t* region);

// The current X server time, for a window shown because the user asked for it in another
// process; GDK_CURRENT_TIME where the window is not an X11 one.
guint32 server_time(GdkWindow* window);

// Where the window manager publishes no work area on the root (neither _NET_WORKAREA nor
// GTK's _GTK_WORKAREAS_D0: i3, or no manager at all), the struts of the windows on screen and
// the root's size, in the root window's pixels, for work_area_within(); nullopt where it
// publishes one (GDK reads that), or off X.
struct Struts {
  Size root;
  std::vector<Strut> struts;
  bool operator==(const Struts&) const = default;
};
std::optional<Struts> unpublished_struts(GdkScreen* screen);

// Calls `changed(data)` whenever a window manager publishes a new work area on the screen's
// root (_NET_WORKAREA, or GTK's _GTK_WORKAREAS_D<n> of one desktop), and, where it publishes
// none, whenever a window that comes or goes changes the struts on screen. GDK tells of
// monitors that come, go or change, but reads the work area only when asked and says nothing
// when a panel or dock moves it. Returns what unwatch_work_area() needs to stop.
using WorkAreaChanged = void (*)(gpointer data);
struct WorkAreaWatch;
WorkAreaWatch* watch_work_area(GdkScreen* screen, WorkAreaChanged changed, gpointer data);
void unwatch_work_area(WorkAreaWatch* watch);

}  // namespace tabbynap::shell::gtk::x11
