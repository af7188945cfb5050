// Libraries: gdk-3.0 (X11 backend), x11.
#include "shell/gtk/x11.hh"

#include <gdk/gdkx.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace tabbynap::shell::gtk::x11 {

guint32 server_time(GdkWindow* window) {
  if (window == nullptr || !GDK_IS_X11_WINDOW(window)) return GDK_CURRENT_TIME;
  return gdk_x11_get_server_time(window);
}

// EWMH lets a client state its wishes before the first map; GDK only writes _NET_WM_STATE
// when it maps the window, so a window created hidden would carry none until the page shows
// it. Writing them at once makes the hidden window honest about what it will be.
void write_initial_wm_state(GdkWindow* window, bool above, bool sticky, bool skip_taskbar) {
  if (window == nullptr || !GDK_IS_X11_WINDOW(window)) return;
  GdkDisplay* display = gdk_window_get_display(window);
  ::Display* x = gdk_x11_display_get_xdisplay(display);
  auto atom = [&](const char* name) { return gdk_x11_get_xatom_by_name_for_display(display, name); };
  std::vector<Atom> state;
  if (above) state.push_back(atom("_NET_WM_STATE_ABOVE"));
  if (sticky) state.push_back(atom("_NET_WM_STATE_STICKY"));
  if (skip_taskbar) {
    state.push_back(atom("_NET_WM_STATE_SKIP_TASKBAR"));
    state.push_back(atom("_NET_WM_STATE_SKIP_PAGER"));
  }
  const ::Window xid = GDK_WINDOW_XID(window);
  XChangeProperty(x, xid, atom("_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(state.data()), static_cast<int>(state.size()));
  if (sticky) {
    const long all = 0xFFFFFFFF;
    XChangeProperty(x, xid, atom("_NET_WM_DESKTOP"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&all), 1);
  }
  // GDK has already sent the window itself; send its wishes with it, not whenever the main
  // loop next flushes, so nobody looking at the new window sees it without them.
  XFlush(x);
}

// A window manager may stack a window by its group: xfwm4 4.18 keeps a parentless UTILITY
// window with the NORMAL windows of its group, so once the settings window existed, the
// always-on-top pet fell to the normal layer and any raised window covered it (a GTK program
// of one keep-above UTILITY window and one NORMAL window shows the same). xfwm4 groups by
// the WM hints' group and by the client leader, and GDK gives all of a process's windows the
// same of both. A group of their own, with no normal window in it, keeps the pet's windows in
// the layer they ask for.
void join_group(GdkWindow* window, GdkWindow* leader) {
  if (window == nullptr || leader == nullptr || !GDK_IS_X11_WINDOW(window)) return;
  gdk_window_set_group(window, leader);
  GdkDisplay* display = gdk_window_get_display(window);
  const ::Window leader_xid = GDK_WINDOW_XID(leader);
  XChangeProperty(gdk_x11_display_get_xdisplay(display), GDK_WINDOW_XID(window),
                  gdk_x11_get_xatom_by_name_for_display(display, "WM_CLIENT_LEADER"), XA_WINDOW, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&leader_xid), 1);
}

// Straight to the X server, not through gdk_window_shape_combine_region: GDK 3.24 left a
// window with the shape before when it was given an empty region after a non-empty one (the
// card stayed on screen after it was hidden; xwininfo -shape still showed its box), and it
// keeps its own idea of the shape, which nothing here needs.
void set_bounding_shape(GdkWindow* window, const cairo_region_t* region) {
  if (window == nullptr || !GDK_IS_X11_WINDOW(window)) return;
  ::Display* x = gdk_x11_display_get_xdisplay(gdk_window_get_display(window));
  const ::Window xid = GDK_WINDOW_XID(window);
  if (region == nullptr) {
    XShapeCombineMask(x, xid, ShapeBounding, 0, 0, None, ShapeSet);
    return;
  }
  const int scale = gdk_window_get_scale_factor(window);
  std::vector<XRectangle> rects;
  for (int i = 0; i < cairo_region_num_rectangles(region); ++i) {
    cairo_rectangle_int_t r;
    cairo_region_get_rectangle(region, i, &r);
    // X speaks 16-bit: whatever lies past that lies off every screen.
    auto position = [scale](int v) { return static_cast<short>(std::clamp<long>(long{v} * scale, -32768, 32767)); };
    auto extent = [scale](int v) { return static_cast<unsigned short>(std::clamp<long>(long{v} * scale, 0, 65535)); };
    rects.push_back(XRectangle{position(r.x), position(r.y), extent(r.width), extent(r.height)});
  }
  XShapeCombineRectangles(x, xid, ShapeBounding, 0, 0, rects.data(), static_cast<int>(rects.size()), ShapeSet,
                          YXBanded);
}

namespace {

bool has_property(::Display* x, Window window, Atom property) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  const bool read = XGetWindowProperty(x, window, property, 0, 0, False, AnyPropertyType, &type, &format, &count,
                                       &after, &data) == Success;
  if (data != nullptr) XFree(data);
  return read && type != None;
}

// A CARDINAL[] property of up to `most` values, empty where the window has none.
Strut cardinals(::Display* x, Window window, Atom property, long most) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  Strut values;
  if (XGetWindowProperty(x, window, property, 0, most, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
          Success &&
      type == XA_CARDINAL && format == 32) {
    // Xlib hands 32-bit items over as longs.
    const auto* items = reinterpret_cast<const long*>(data);
    values.assign(items, items + count);
  }
  if (data != nullptr) XFree(data);
  return values;
}

// The struts of the windows on screen: the root's children, and theirs, since a reparenting
// manager (i3 among them) puts each dock inside a frame of its own.
void collect_struts(::Display* x, Window window, int depth, Atom partial, Atom whole, std::vector<Strut>& found) {
  Window root_back = None;
  Window parent = None;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(x, window, &root_back, &parent, &children, &count) == 0) return;
  for (unsigned int i = 0; i < count; ++i) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(x, children[i], &attributes) == 0 || attributes.map_state != IsViewable) continue;
    Strut strut = cardinals(x, children[i], partial, 12);
    if (strut.size() != 12) strut = cardinals(x, children[i], whole, 4);
    if (strut.size() == 12 || strut.size() == 4) {
      found.push_back(std::move(strut));
    } else if (depth < 1) {
      collect_struts(x, children[i], depth + 1, partial, whole, found);
    }
  }
  if (children != nullptr) XFree(children);
}

}  // namespace

std::optional<Struts> unpublished_struts(GdkScreen* screen) {
  GdkWindow* root = gdk_screen_get_root_window(screen);
  if (root == nullptr || !GDK_IS_X11_WINDOW(root)) return std::nullopt;
  GdkDisplay* display = gdk_window_get_display(root);
  ::Display* x = gdk_x11_display_get_xdisplay(display);
  auto atom = [&](const char* name) { return gdk_x11_get_xatom_by_name_for_display(display, name); };
  const Window root_xid = GDK_WINDOW_XID(root);
  if (has_property(x, root_xid, atom("_NET_WORKAREA")) || has_property(x, root_xid, atom("_GTK_WORKAREAS_D0")))
    return std::nullopt;
  ::Screen* xscreen = gdk_x11_screen_get_xscreen(screen);
  Struts found{Size{WidthOfScreen(xscreen), HeightOfScreen(xscreen)}, {}};
  // A window may go while it is read.
  gdk_x11_display_error_trap_push(display);
  collect_struts(x, root_xid, 0, atom("_NET_WM_STRUT_PARTIAL"), atom("_NET_WM_STRUT"), found.struts);
  gdk_x11_display_error_trap_pop_ignored(display);
  return found;
}

struct WorkAreaWatch {
  GdkWindow* root;
  WorkAreaChanged changed;
  gpointer data;
  std::optional<Struts> struts;  // where no work area is published: as last told
};

namespace {
GdkFilterReturn on_root_event(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  auto* watch = static_cast<WorkAreaWatch*>(data);
  const auto* event = static_cast<const XEvent*>(xevent);
  if (event->type == MapNotify || event->type == UnmapNotify || event->type == DestroyNotify) {
    if (event->xany.window != GDK_WINDOW_XID(watch->root)) return GDK_FILTER_CONTINUE;
    auto now = unpublished_struts(gdk_window_get_screen(watch->root));
    if (now && now != watch->struts) {
      watch->struts = std::move(now);
      watch->changed(watch->data);
    }
    return GDK_FILTER_CONTINUE;
  }
  if (event->type != PropertyNotify) return GDK_FILTER_CONTINUE;
  GdkDisplay* display = gdk_window_get_display(watch->root);
  const char* name = gdk_x11_get_xatom_name_for_display(display, event->xproperty.atom);
  if (name != nullptr && (std::strcmp(name, "_NET_WORKAREA") == 0 || std::strncmp(name, "_GTK_WORKAREAS_D", 16) == 0))
    watch->changed(watch->data);
  return GDK_FILTER_CONTINUE;
}
}  // namespace

WorkAreaWatch* watch_work_area(GdkScreen* screen, WorkAreaChanged changed, gpointer data) {
  GdkWindow* root = gdk_screen_get_root_window(screen);
  if (root == nullptr || !GDK_IS_X11_WINDOW(root)) return nullptr;
  auto* watch = new WorkAreaWatch{root, changed, data, unpublished_struts(screen)};
  // GDK selects property changes on the root already (for its own settings); asking again
  // keeps what it asked for. Windows coming and going on the root tell of docks where the
  // manager publishes no work area.
  gdk_window_set_events(root, static_cast<GdkEventMask>(gdk_window_get_events(root) | GDK_PROPERTY_CHANGE_MASK |
                                                        GDK_SUBSTRUCTURE_MASK));
  gdk_window_add_filter(root, on_root_event, watch);
  return watch;
}

void unwatch_work_area(WorkAreaWatch* watch) {
  if (watch == nullptr) return;
  gdk_window_remove_filter(watch->root, on_root_event, watch);
  delete watch;
}

}  // namespace tabbynap::shell::gtk::x11
