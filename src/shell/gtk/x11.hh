// X11 details kept apart: Xlib's macros (Status, Display, Window) clash with our names.
#pragma once

#include <gdk/gdk.h>

namespace tabbynap::shell::gtk::x11 {

// Writes _NET_WM_STATE (above, sticky, skip taskbar and pager) and, for `sticky`,
// _NET_WM_DESKTOP = all, on a realized window that may not be mapped yet.
void write_initial_wm_state(GdkWindow* window, bool above, bool sticky, bool skip_taskbar);

}  // namespace tabbynap::shell::gtk::x11
