// Monitors, work areas and the pointer, in the physical pixels the seam speaks, and the event
// that tells pages when any of them changes.
// Libraries: gtk+-3.0, x11.
#include "shell/gtk/shell_impl.hh"

namespace tabbynap::shell::gtk {

namespace {

Display display_record(GdkMonitor* monitor, int index) {
  const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
  GdkRectangle geometry;
  GdkRectangle work;
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work);
  if (auto struts = x11::unpublished_struts(gdk_display_get_default_screen(gdk_monitor_get_display(monitor)))) {
    // GDK takes the whole monitor then: the work area is what the docks leave of it.
    const Rect in_root = work_area_within(Rect{geometry.x * scale, geometry.y * scale, geometry.width * scale,
                                               geometry.height * scale},
                                          struts->root, struts->struts);
    work = GdkRectangle{static_cast<int>(in_root.x / scale), static_cast<int>(in_root.y / scale),
                        static_cast<int>(in_root.width / scale), static_cast<int>(in_root.height / scale)};
  }
  const char* model = gdk_monitor_get_model(monitor);
  Display d;
  d.name = model != nullptr ? model : "Display " + std::to_string(index + 1);
  d.scale_factor = scale;
  d.position = {to_physical(geometry.x, scale), to_physical(geometry.y, scale)};
  d.size = {to_physical(geometry.width, scale), to_physical(geometry.height, scale)};
  d.work_position = {to_physical(work.x, scale), to_physical(work.y, scale)};
  d.work_size = {to_physical(work.width, scale), to_physical(work.height, scale)};
  return d;
}

int monitor_index(GdkDisplay* display, GdkMonitor* monitor) {
  const int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) {
    if (gdk_display_get_monitor(display, i) == monitor) return i;
  }
  return 0;
}

// A panel that appears sets the work area more than once, and a monitor plugged in brings a
// burst of signals: the pages hear of it once, when it has settled.
constexpr guint k_displays_settle_ms = 150;

gboolean announce_displays(gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  impl->displays_source = 0;
  (void)impl->self.emit("displays-changed", "null");
  return G_SOURCE_REMOVE;
}

void on_displays_changed(gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  impl->displays_known.reset();
  if (impl->displays_source != 0) g_source_remove(impl->displays_source);
  impl->displays_source = g_timeout_add(k_displays_settle_ms, announce_displays, impl);
}

void on_screen_displays_changed(GdkScreen*, gpointer data) { on_displays_changed(data); }

// On layer surfaces a program learns neither where its surfaces stand nor what other outputs
// hold: the pet's space is its page window's surface, the output's usable area, and the
// pointer is told in that surface's coordinates. So there is one display, at the origin, whose
// work area is that surface as the compositor last sized it (the monitor's size until then).
GdkMonitor* layer_monitor(GtkShell::Impl& impl, GdkDisplay* display) {
  for (auto& w : impl.windows) {
    GdkWindow* window = gtk_widget_get_window(w->window);
    if (w->options.transparent && window != nullptr) return gdk_display_get_monitor_at_window(display, window);
  }
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  return monitor;
}

std::optional<Display> layer_display(GtkShell::Impl& impl) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return std::nullopt;
  GdkMonitor* monitor = layer_monitor(impl, display);
  if (monitor == nullptr) return std::nullopt;
  Display d = display_record(monitor, monitor_index(display, monitor));
  const int scale = d.scale_factor > 0 ? static_cast<int>(d.scale_factor) : 1;
  d.position = {0, 0};
  d.work_position = {0, 0};
  if (impl.layer_area)
    d.work_size = {to_physical(impl.layer_area->width, scale), to_physical(impl.layer_area->height, scale)};
  else
    d.work_size = d.size;
  return d;
}

}  // namespace

void layer_area_changed(GtkShell::Impl& impl, const GdkRectangle& area) {
  if (area.width <= 1 || area.height <= 1) return;  // not yet configured
  if (impl.layer_area && impl.layer_area->width == area.width && impl.layer_area->height == area.height) return;
  impl.layer_area = GdkRectangle{0, 0, area.width, area.height};
  on_displays_changed(&impl);
}

void watch_displays(GtkShell::Impl& impl) {
  // Pages hear "displays-changed" when a monitor comes, goes or changes, and when a panel or
  // dock changes the work area, so the pet window can fit again.
  impl.monitors_signal = g_signal_connect(impl.screen, "monitors-changed",
                                          G_CALLBACK(on_screen_displays_changed), &impl);
  impl.size_signal =
      g_signal_connect(impl.screen, "size-changed", G_CALLBACK(on_screen_displays_changed), &impl);
  impl.work_area_watch = x11::watch_work_area(impl.screen, on_displays_changed, &impl);
}

void unwatch_displays(GtkShell::Impl& impl) {
  for (gulong id : {impl.monitors_signal, impl.size_signal})
    if (id != 0) g_signal_handler_disconnect(impl.screen, id);
  impl.monitors_signal = impl.size_signal = 0;
  x11::unwatch_work_area(impl.work_area_watch);
  impl.work_area_watch = nullptr;
  if (impl.displays_source != 0) g_source_remove(impl.displays_source);
  impl.displays_source = 0;
}

Result<std::optional<Display>> GtkShell::current_display(std::string_view label) {
  auto entry = find_window(*impl_, label);
  if (!entry) return fail(entry.error());
  if (impl_->placement == PetLayer::Placement::on_layer) return layer_display(*impl_);
  GdkWindow* gdk_window = gtk_widget_get_window(entry.value()->window);
  if (gdk_window == nullptr) return std::optional<Display>();
  GdkDisplay* display = gdk_window_get_display(gdk_window);
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, gdk_window);
  if (monitor == nullptr) return std::optional<Display>();
  return std::optional<Display>(display_record(monitor, monitor_index(display, monitor)));
}

Result<Point> GtkShell::cursor_position() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return fail("no display");
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  if (pointer == nullptr) return fail("no pointer");
  gint x = 0;
  gint y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  const int scale = global_scale();
  return Point{to_physical(x, scale), to_physical(y, scale)};
}

Status GtkShell::slow_pointer(std::string_view label, std::optional<double> share) {
  auto entry = find_window(*impl_, label);
  if (!entry) return fail(entry.error());
  WindowEntry& e = *entry.value();
  if (impl_->placement != PetLayer::Placement::on_layer) return fail("not here: the pointer can be moved");
  if (!impl_->pull_asked) {
    impl_->pull_asked = true;
    impl_->pull = PointerPull::bind(gdk_display_get_default());
  }
  if (!impl_->pull) return fail("the compositor offers no pointer constraints");
  GdkWindow* window = gtk_widget_get_window(e.window);
  // The pet's own layer lets the pointer through meanwhile, so that it stays over the surface
  // it is held to, the pet's page, which takes every click while a reminder runs.
  if (e.pet) e.pet->pass_pointer(share.has_value() && window != nullptr);
  if (!share || window == nullptr) {
    impl_->pull->release();
    return {};
  }
  impl_->pull->pull(window, *share);
  return {};
}

Status GtkShell::watch_pointer(std::string_view label, std::optional<int> every_ms) {
  auto found = find_window(*impl_, label);
  if (!found) return fail(found.error());
  WindowEntry* entry = found.value();
  if (entry->pointer_watch != 0) g_source_remove(entry->pointer_watch);
  entry->pointer_watch = 0;
  // A new watch tells where the pointer is at its first reading.
  entry->pointer_told.reset();
  if (!every_ms) return {};
  auto tell = [](gpointer data) -> gboolean {
    auto* e = static_cast<WindowEntry*>(data);
    auto at = e->impl->self.cursor_position();
    if (!at || at.value() == e->pointer_told) return G_SOURCE_CONTINUE;
    e->pointer_told = at.value();
    dispatch_to(*e, "pointer-moved", Json{{"x", at.value().x}, {"y", at.value().y}}.dump());
    return G_SOURCE_CONTINUE;
  };
  entry->pointer_watch = g_timeout_add(static_cast<guint>(*every_ms), tell, entry);
  return {};
}

std::vector<Display> GtkShell::displays() {
  // Every picture of the pet is checked against the displays, and reading a work area is a
  // round trip to the X server: the list is read again only after a change was signalled.
  if (impl_->displays_known) return *impl_->displays_known;
  std::vector<Display> list;
  if (impl_->placement == PetLayer::Placement::on_layer) {
    if (auto d = layer_display(*impl_)) list.push_back(*d);
  } else if (GdkDisplay* display = gdk_display_get_default(); display != nullptr) {
    const int n = gdk_display_get_n_monitors(display);
    for (int i = 0; i < n; ++i)
      list.push_back(display_record(gdk_display_get_monitor(display, i), i));
  }
  impl_->displays_known = list;
  return list;
}

std::optional<Display> GtkShell::primary_display() {
  if (impl_->placement == PetLayer::Placement::on_layer) return layer_display(*impl_);
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  // A server without RandR's primary output (Xvfb) still has a first monitor.
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0)
    monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return std::nullopt;
  return display_record(monitor, monitor_index(display, monitor));
}

std::optional<Display> GtkShell::display_at(Point p) {
  // GDK answers the nearest monitor for a point on none; the page needs to know "none".
  for (const Display& d : displays()) {
    if (p.x >= d.position.x && p.x < d.position.x + d.size.width && p.y >= d.position.y &&
        p.y < d.position.y + d.size.height)
      return d;
  }
  return std::nullopt;
}

}  // namespace tabbynap::shell::gtk
