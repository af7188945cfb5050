#include "shell/gtk/paint_clip.hh"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "shell/gtk/compat.hh"

namespace tabbynap::shell::gtk {

namespace {

constexpr const char* k_data_key = "tabbynap-paint-clip";
// Longer than a frame takes from the page to the screen on a busy machine, short enough that
// a picture the page has just removed never lingers visibly.
constexpr guint k_linger_ms = 300;

int clamp_int(std::int64_t v) {
  return static_cast<int>(std::clamp<std::int64_t>(v, std::numeric_limits<int>::min() / 2,
                                                   std::numeric_limits<int>::max() / 2));
}

// Adds the region's mirror image about the view's horizontal centre line: its extents then
// lie symmetric to that line, so a paint that flips its rectangle still covers the region.
void add_mirror(cairo_region_t* region, int height) {
  const int n = cairo_region_num_rectangles(region);
  std::vector<cairo_rectangle_int_t> boxes(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) cairo_region_get_rectangle(region, i, &boxes[static_cast<std::size_t>(i)]);
  for (auto& b : boxes) {
    b.y = height - b.y - b.height;
    cairo_region_union_rectangle(region, &b);
  }
}

}  // namespace

PaintClip::PaintClip(GtkWidget* view) : view_(view) {}

PaintClip::~PaintClip() {
  if (sweep_source_ != 0) g_source_remove(sweep_source_);
  detach();
}

void PaintClip::attach() {
  GdkWindow* window = gtk_widget_get_window(view_);
  if (window == window_) return;
  detach();
  // A view drawing straight into the toplevel's window would have the toplevel's exposes cut
  // too, leaving fresh window areas unpainted: no clipping at all is the safe choice there.
  if (window == nullptr || !gtk_widget_get_has_window(view_)) return;
  window_ = window;
  g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
  g_object_set_data(G_OBJECT(window_), k_data_key, this);
  gdk_window_set_invalidate_handler(window_, &PaintClip::on_invalidate);
}

void PaintClip::detach() {
  if (window_ == nullptr) return;
  gdk_window_set_invalidate_handler(window_, nullptr);
  g_object_set_data(G_OBJECT(window_), k_data_key, nullptr);
  g_object_remove_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
  window_ = nullptr;
}

void PaintClip::set(std::optional<std::vector<Rect>> region) {
  attach();
  const std::int64_t now = g_get_monotonic_time();
  if (current_) {
    left_.push_back({now, std::move(current_)});
  } else if (region) {
    // Frames drawn for the whole view may still be on their way: the whole view lingers.
    const cairo_rectangle_int_t all{0, 0, std::numeric_limits<int>::max() / 2, std::numeric_limits<int>::max() / 2};
    left_.push_back({now, Region(cairo_region_create_rectangle(&all))});
  }
  if (region) {
    current_.reset(cairo_region_create());
    for (const Rect& r : *region) {
      if (r.width <= 0 || r.height <= 0) continue;
      const cairo_rectangle_int_t box{clamp_int(r.x), clamp_int(r.y), clamp_int(r.width), clamp_int(r.height)};
      cairo_region_union_rectangle(current_.get(), &box);
    }
  } else {
    // Back to whole-view repaints: whatever was skipped is brought up to date now.
    sweep(true);
    gtk_widget_queue_draw(view_);
  }
  if (!left_.empty() && sweep_source_ == 0) sweep_source_ = g_timeout_add(k_linger_ms, &PaintClip::on_sweep, this);
}

void PaintClip::on_invalidate(GdkWindow* window, cairo_region_t* region) {
  auto* self = static_cast<PaintClip*>(g_object_get_data(G_OBJECT(window), k_data_key));
  if (self == nullptr || !self->current_ || self->sweeping_) return;
  if (cairo_region_is_empty(region)) return;
  cairo_rectangle_int_t first;
  cairo_region_get_rectangle(region, 0, &first);
  cairo_region_t* open = cairo_region_copy(self->current_.get());
  for (const Left& l : self->left_) cairo_region_union(open, l.region.get());
  cairo_region_intersect(region, open);
  cairo_region_destroy(open);
  // WebKit takes each new frame, and tells the web process it may draw the next one, only
  // when it paints: a frame that changed nothing inside the region still needs one pixel
  // painted, or the page's pictures stop there.
  if (cairo_region_is_empty(region)) {
    const cairo_rectangle_int_t pixel{first.x, first.y, 1, 1};
    cairo_region_union_rectangle(region, &pixel);
  }
  if (compat::k_partial_paint_flipped) add_mirror(region, gdk_window_get_height(window));
}

gboolean PaintClip::on_sweep(gpointer data) {
  auto* self = static_cast<PaintClip*>(data);
  self->sweep(false);
  if (!self->left_.empty()) return G_SOURCE_CONTINUE;
  self->sweep_source_ = 0;
  return G_SOURCE_REMOVE;
}

// Repaints, from the latest frame, the regions the page left long enough ago (or all of them).
void PaintClip::sweep(bool all) {
  const std::int64_t cutoff = g_get_monotonic_time() - std::int64_t{k_linger_ms} * 1000;
  Region expired(cairo_region_create());
  std::erase_if(left_, [&](const Left& l) {
    if (!all && l.at_us > cutoff) return false;
    cairo_region_union(expired.get(), l.region.get());
    return true;
  });
  if (window_ == nullptr || cairo_region_is_empty(expired.get())) return;
  if (compat::k_partial_paint_flipped) add_mirror(expired.get(), gdk_window_get_height(window_));
  sweeping_ = true;
  gdk_window_invalidate_region(window_, expired.get(), TRUE);
  sweeping_ = false;
}

}  // namespace tabbynap::shell::gtk
