// Transparent windows on screens with and without a compositing manager: the window's shape,
// the page's rendering path, and following a compositor that starts or stops.
// Libraries: gtk+-3.0, webkit2gtk-4.1, x11, xext.
#include "shell/gtk/compat.hh"
#include "shell/gtk/shell_impl.hh"

namespace tabbynap::shell::gtk {

// Without a compositing manager every pixel of a window shows, transparent or not: a
// transparent window is cut to what its page draws. With one, the whole window stays, so
// nothing is cut off while a box is on its way.
void apply_drawn_shape(WindowEntry& entry) {
  if (!entry.drawn) return;
  GdkWindow* window = gtk_widget_get_window(entry.window);
  if (gdk_screen_is_composited(gtk_widget_get_screen(entry.window))) {
    x11::set_bounding_shape(window, nullptr);
    return;
  }
  // X coordinates are 16-bit; the door has bounded the numbers, this keeps the casts exact.
  auto clamp = [](std::int64_t v) {
    return static_cast<int>(std::clamp<std::int64_t>(v, -32768, 32767));
  };
  cairo_region_t* region = cairo_region_create();
  for (const Rect& b : *entry.drawn) {
    const cairo_rectangle_int_t r{clamp(b.x), clamp(b.y), clamp(b.width), clamp(b.height)};
    if (r.width > 0 && r.height > 0) cairo_region_union_rectangle(region, &r);
  }
  x11::set_bounding_shape(window, region);
  cairo_region_destroy(region);
}

// A transparent page is composited by WebKit only while it shows something (see compat.hh).
// On a screen without a compositing manager never: there its composited pictures never reached
// the window (the card showed as a black box, WebKitGTK 2.50.6 under xfwm4 with compositing
// off), and the window is cut to what the page draws, so the software path's leftovers of
// transparent pixels lie outside it.
void apply_rendering(WindowEntry& entry) {
  if (!entry.options.transparent || entry.view == nullptr) return;
  const bool composited =
      entry.showing && gdk_screen_is_composited(gtk_widget_get_screen(entry.window));
  webkit_settings_set_hardware_acceleration_policy(
      webkit_web_view_get_settings(entry.view), composited
                                                    ? compat::k_hardware_acceleration_showing
                                                    : compat::k_hardware_acceleration_transparent);
}

namespace {

// A compositing manager started or stopped while we run: every window takes the form that
// suits the new screen.
void on_composited_changed(GdkScreen*, gpointer data) {
  for (auto& w : static_cast<GtkShell::Impl*>(data)->windows) {
    apply_drawn_shape(*w);
    apply_rendering(*w);
    if (w->pet) w->pet->screen_changed();
  }
}

}  // namespace

void watch_compositing(GtkShell::Impl& impl) {
  impl.composited_signal =
      g_signal_connect(impl.screen, "composited-changed", G_CALLBACK(on_composited_changed), &impl);
}

void unwatch_compositing(GtkShell::Impl& impl) {
  if (impl.composited_signal != 0) g_signal_handler_disconnect(impl.screen, impl.composited_signal);
  impl.composited_signal = 0;
}

Status GtkShell::set_ignore_cursor_events(std::string_view label, bool ignore) {
  return on_window(*impl_, label, [&](WindowEntry& e, GtkWindow*) {
    e.click_through = ignore;
    if (impl_->placement == PetLayer::Placement::on_layer && e.options.transparent) {
      update_layer_input(e);
      return;
    }
    // An empty input shape lets every press and move through to what lies below; no
    // shape at all gives the window its whole area back.
    if (ignore) {
      cairo_region_t* none = cairo_region_create();
      gtk_widget_input_shape_combine_region(e.window, none);
      cairo_region_destroy(none);
    } else {
      gtk_widget_input_shape_combine_region(e.window, nullptr);
    }
  });
}

Status GtkShell::set_drawn_boxes(std::string_view label, std::vector<Rect> boxes) {
  return on_window(*impl_, label, [&](WindowEntry& e, GtkWindow*) {
    e.drawn = std::move(boxes);
    apply_drawn_shape(e);
  });
}

Status GtkShell::set_composited(std::string_view label, bool composited) {
  return on_window(*impl_, label, [&](WindowEntry& e, GtkWindow*) {
    e.showing = composited;
    apply_rendering(e);
    update_page_mapping(e);
  });
}

}  // namespace tabbynap::shell::gtk
