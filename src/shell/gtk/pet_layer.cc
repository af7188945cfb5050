// Libraries: gtk+-3.0, cairo, pangocairo, libwebp.
#include "shell/gtk/pet_layer.hh"

#include <algorithm>
#include <cmath>
#include <utility>

#include "shell/gtk/layer_shell.hh"
#include "shell/gtk/x11.hh"

namespace tabbynap::shell::gtk {

namespace {

GdkRectangle outward(const PictureBox& b) {
  const int left = static_cast<int>(std::floor(b.x));
  const int top = static_cast<int>(std::floor(b.y));
  const int right = static_cast<int>(std::ceil(b.x + b.width));
  const int bottom = static_cast<int>(std::ceil(b.y + b.height));
  return GdkRectangle{left, top, right - left, bottom - top};
}

}  // namespace

PetLayer::PetLayer(GtkWidget* owner, Placement placement, SheetStore::Loader sheets, PointerSink on_pointer)
    : owner_(owner), placement_(placement), sheets_(std::move(sheets)), on_pointer_(std::move(on_pointer)) {
  window_ = gtk_window_new(placement_ == Placement::around_pet ? GTK_WINDOW_POPUP : GTK_WINDOW_TOPLEVEL);
  GtkWindow* w = GTK_WINDOW(window_);
  if (placement_ == Placement::on_layer) layer::make_overlay(w, "tabbynap-pet");
  gtk_window_set_title(w, "喵歇站 寵物");
  gtk_window_set_decorated(w, FALSE);
  gtk_window_set_resizable(w, TRUE);
  gtk_window_set_keep_above(w, TRUE);
  gtk_window_set_skip_taskbar_hint(w, TRUE);
  gtk_window_set_skip_pager_hint(w, TRUE);
  // A click on the pet must not take the keyboard from the program the user works in.
  gtk_window_set_accept_focus(w, FALSE);
  gtk_window_set_focus_on_map(w, FALSE);
  gtk_window_set_type_hint(w, GDK_WINDOW_TYPE_HINT_UTILITY);
  gtk_window_stick(w);
  GdkScreen* screen = gtk_widget_get_screen(window_);
  if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window_, rgba);
  gtk_widget_set_app_paintable(window_, TRUE);
  gtk_widget_add_events(window_, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_BUTTON_MOTION_MASK);
  g_signal_connect(window_, "draw", G_CALLBACK(on_draw), this);
  g_signal_connect(window_, "button-press-event", G_CALLBACK(on_button), this);
  g_signal_connect(window_, "button-release-event", G_CALLBACK(on_button), this);
  g_signal_connect(window_, "motion-notify-event", G_CALLBACK(on_motion), this);
  gtk_widget_realize(window_);
  x11::write_initial_wm_state(gtk_widget_get_window(window_), true, true, true);
  if (GtkWidget* top = gtk_widget_get_toplevel(owner_); gtk_widget_get_realized(top))
    x11::join_group(gtk_widget_get_window(window_), gtk_widget_get_window(top));
  composited_ = gdk_screen_is_composited(screen);
  if (!composited_) cut_to_picture();
  set_hit(std::nullopt);

  if (placement_ == Placement::on_layer) {
    // The compositor places and sizes the layer as it does the owner: over the usable area.
    g_signal_connect(window_, "size-allocate", G_CALLBACK(on_allocate), this);
    if (GdkWindow* gdk_owner = gtk_widget_get_window(owner_); gdk_owner != nullptr)
      area_ = {0, 0, std::max(1, gdk_window_get_width(gdk_owner)), std::max(1, gdk_window_get_height(gdk_owner))};
    return;
  }
  if (placement_ == Placement::around_pet) {
    // The page's window may be unmapped for long spells: the shell tells the layer where it
    // stands and whether it is shown instead of the window's own signals.
    if (GdkWindow* gdk_owner = gtk_widget_get_window(owner_); gdk_owner != nullptr)
      gdk_window_get_origin(gdk_owner, &origin_.x, &origin_.y);
    return;
  }
  owner_signals_.push_back(g_signal_connect(owner_, "configure-event", G_CALLBACK(on_owner_configure), this));
  owner_signals_.push_back(g_signal_connect(owner_, "map", G_CALLBACK(on_owner_map), this));
  owner_signals_.push_back(g_signal_connect(owner_, "unmap", G_CALLBACK(on_owner_unmap), this));
  follow_owner();
  if (gtk_widget_get_mapped(owner_)) show_below_owner();
}

void PetLayer::set_origin(int x, int y) {
  if (origin_.x == x && origin_.y == y) return;
  origin_ = {x, y};
  if (placement_ == Placement::around_pet)
    gtk_window_move(GTK_WINDOW(window_), origin_.x + area_.x, origin_.y + area_.y);
}

void PetLayer::set_shown(bool shown) {
  page_shown_ = shown;
  if (placement_ == Placement::around_pet) place_around_pet();
  if (placement_ == Placement::on_layer) gtk_widget_set_visible(window_, shown);
}

void PetLayer::on_allocate(GtkWidget*, GdkRectangle* allocation, gpointer self) {
  auto* layer = static_cast<PetLayer*>(self);
  layer->area_ = {0, 0, std::max(1, allocation->width), std::max(1, allocation->height)};
}

// Room around what the pet needs, so a pet that walks or breathes moves its window only every
// few pictures, not on each.
constexpr int k_room_px = 16;

void PetLayer::place_around_pet() {
  std::optional<GdkRectangle> needed;
  for (const auto& b : {box_, hit_}) {
    if (!b) continue;
    const GdkRectangle r = outward(*b);
    if (!needed) {
      needed = r;
    } else {
      gdk_rectangle_union(&*needed, &r, &*needed);
    }
  }
  // The page's boxes are its own word: the window never grows past the screen for them.
  GdkWindow* root = gdk_screen_get_root_window(gtk_widget_get_screen(window_));
  const GdkRectangle screen{-origin_.x, -origin_.y, gdk_window_get_width(root), gdk_window_get_height(root)};
  if (needed && !gdk_rectangle_intersect(&*needed, &screen, &*needed)) needed.reset();
  if (!page_shown_ || !needed) {
    gtk_widget_hide(window_);
    return;
  }
  GdkRectangle inside;
  const bool fits = gdk_rectangle_intersect(&area_, &*needed, &inside) && inside.width == needed->width &&
                    inside.height == needed->height;
  if (!fits) {
    area_ = {needed->x - k_room_px, needed->y - k_room_px, needed->width + 2 * k_room_px,
             needed->height + 2 * k_room_px};
    gtk_window_move(GTK_WINDOW(window_), origin_.x + area_.x, origin_.y + area_.y);
    gtk_window_resize(GTK_WINDOW(window_), area_.width, area_.height);
    // What was drawn is now in the wrong place within the window, and the shapes with it.
    set_hit(hit_);
    if (!composited_) cut_to_picture();
    gtk_widget_queue_draw(window_);
  }
  gtk_widget_show(window_);
}

PetLayer::~PetLayer() {
  // The owner outlives no layer, but it may be in its own destruction: no signal of it may
  // reach this object once it is gone.
  for (gulong id : owner_signals_) g_signal_handler_disconnect(owner_, id);
  if (timer_ != 0) g_source_remove(timer_);
  if (still_ != nullptr) cairo_surface_destroy(still_);
  // The scaled frames live in the layer's X server: drop them before the window.
  sheets_.forget_frames();
  gtk_widget_destroy(window_);
}

void PetLayer::follow_owner() {
  GdkWindow* gdk_owner = gtk_widget_get_window(owner_);
  if (gdk_owner == nullptr) return;
  gint x = 0;
  gint y = 0;
  gdk_window_get_origin(gdk_owner, &x, &y);
  const int width = std::max(1, gdk_window_get_width(gdk_owner));
  const int height = std::max(1, gdk_window_get_height(gdk_owner));
  area_ = {0, 0, width, height};
  gtk_window_move(GTK_WINDOW(window_), x, y);
  gtk_window_resize(GTK_WINDOW(window_), width, height);
}

void PetLayer::show_below_owner() {
  gtk_widget_show(window_);
  GdkWindow* layer = gtk_widget_get_window(window_);
  GdkWindow* owner = gtk_widget_get_window(owner_);
  // Below the page, so the card and a dragged kibble are drawn over the pet.
  if (layer != nullptr && owner != nullptr) gdk_window_restack(layer, owner, FALSE);
}

gboolean PetLayer::on_owner_configure(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<PetLayer*>(self)->follow_owner();
  return FALSE;
}

void PetLayer::on_owner_map(GtkWidget*, gpointer self) {
  auto* layer = static_cast<PetLayer*>(self);
  layer->follow_owner();
  layer->show_below_owner();
}

void PetLayer::on_owner_unmap(GtkWidget*, gpointer self) { gtk_widget_hide(static_cast<PetLayer*>(self)->window_); }

void PetLayer::set_scene(PetScene scene) {
  if (timer_ != 0) g_source_remove(timer_);
  timer_ = 0;
  scene_start_us_ = g_get_monotonic_time();
  queue_ = std::move(scene.frames);
  if (scene.hit != hit_) set_hit(scene.hit);
  box_ = scene.box;
  if (placement_ == Placement::around_pet) place_around_pet();
  if (queue_.empty()) {
    show_picture(std::nullopt);
    return;
  }
  advance();
}

void PetLayer::advance() {
  timer_ = 0;
  const gint64 elapsed_ms = (g_get_monotonic_time() - scene_start_us_) / 1000;
  std::size_t due = 0;
  while (due < queue_.size() && queue_[due].delay_ms <= elapsed_ms) ++due;
  if (due > 0) {
    Picture picture = std::move(queue_[due - 1].picture);
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(due));
    show_picture(std::move(picture));
  }
  if (!queue_.empty()) {
    const auto wait = static_cast<guint>(std::max<gint64>(1, queue_.front().delay_ms - elapsed_ms));
    timer_ = g_timeout_add(wait, on_timer, this);
  }
}

gboolean PetLayer::on_timer(gpointer self) {
  static_cast<PetLayer*>(self)->advance();
  return G_SOURCE_REMOVE;
}

void PetLayer::show_picture(std::optional<Picture> picture) {
  if (picture == shown_ && painted_box_ == box_) return;
  // Where the old picture lay turns transparent again; where the new one lies is drawn.
  invalidate(painted_box_);
  shown_ = std::move(picture);
  painted_box_ = shown_ ? box_ : std::nullopt;
  if (!composited_) cut_to_picture();
  invalidate(painted_box_);
}

void PetLayer::screen_changed() {
  const bool composited = gdk_screen_is_composited(gtk_widget_get_screen(window_));
  if (composited == composited_) return;
  composited_ = composited;
  // The frames were made for the other kind of surface (an image while cut, the X server's
  // otherwise): make them afresh for the new one.
  sheets_.forget_frames();
  if (composited_) {
    if (still_ != nullptr) cairo_surface_destroy(still_);
    still_ = nullptr;
    x11::set_bounding_shape(gtk_widget_get_window(window_), nullptr);
  } else {
    cut_to_picture();
  }
  gtk_widget_queue_draw(window_);
}

// The window's shape follows the picture's own pixels (those more than half opaque), so the
// box around the pet stays desktop. The picture is drawn once, into an image that the paint
// then copies, so what shows and the shape are the same pixels.
void PetLayer::cut_to_picture() {
  if (still_ != nullptr) cairo_surface_destroy(still_);
  still_ = nullptr;
  cairo_region_t* shape = nullptr;
  // Only what lies on the window is drawn: the page's box alone sets no bound on the image.
  GdkRectangle r = painted_box_ ? outward(*painted_box_) : GdkRectangle{};
  if (shown_ && painted_box_ && gdk_rectangle_intersect(&area_, &r, &r)) {
    const int scale = std::max(1, gtk_widget_get_scale_factor(window_));
    still_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(1, r.width * scale), std::max(1, r.height * scale));
    cairo_surface_set_device_scale(still_, scale, scale);
    cairo_t* cr = cairo_create(still_);
    cairo_translate(cr, -r.x, -r.y);
    replay(cr, *shown_, sheets_);
    cairo_destroy(cr);
    cairo_surface_flush(still_);
    shape = gdk_cairo_region_create_from_surface(still_);
    cairo_region_translate(shape, r.x - area_.x, r.y - area_.y);
  }
  if (shape == nullptr) shape = cairo_region_create();
  // An empty shape shows nothing and takes no click; the input shape still narrows clicks to
  // the pet's box within it.
  x11::set_bounding_shape(gtk_widget_get_window(window_), shape);
  cairo_region_destroy(shape);
}

void PetLayer::invalidate(const std::optional<PictureBox>& box) {
  if (!box) return;
  GdkRectangle r = outward(*box);
  gtk_widget_queue_draw_area(window_, r.x - area_.x, r.y - area_.y, r.width, r.height);
}

void PetLayer::set_hit(const std::optional<PictureBox>& hit) {
  hit_ = hit;
  cairo_region_t* region = cairo_region_create();
  if (hit && !passing_) {
    GdkRectangle r = outward(*hit);
    cairo_rectangle_int_t rect{r.x - area_.x, r.y - area_.y, r.width, r.height};
    cairo_region_union_rectangle(region, &rect);
  }
  // An empty input shape passes every press to what lies below.
  layer::set_input_shape(window_, region);
  cairo_region_destroy(region);
}

void PetLayer::pass_pointer(bool pass) {
  if (pass == passing_) return;
  passing_ = pass;
  set_hit(hit_);
}

gboolean PetLayer::on_draw(GtkWidget*, cairo_t* cr, gpointer self) {
  auto* layer = static_cast<PetLayer*>(self);
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
  cairo_translate(cr, -layer->area_.x, -layer->area_.y);
  if (!layer->composited_) {
    GdkRectangle r = layer->painted_box_ ? outward(*layer->painted_box_) : GdkRectangle{};
    if (layer->still_ != nullptr && layer->painted_box_ && gdk_rectangle_intersect(&layer->area_, &r, &r)) {
      cairo_set_source_surface(cr, layer->still_, r.x, r.y);
      cairo_paint(cr);
    }
  } else if (layer->shown_) {
    replay(cr, *layer->shown_, layer->sheets_);
  }
  return TRUE;
}

gboolean PetLayer::on_button(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto* layer = static_cast<PetLayer*>(self);
  // Double and triple clicks arrive as extra presses; the page counts plain ones.
  if (event->button != 1 || (event->type != GDK_BUTTON_PRESS && event->type != GDK_BUTTON_RELEASE)) return TRUE;
  const bool down = event->type == GDK_BUTTON_PRESS;
  if (!down && !layer->pressed_) return TRUE;
  layer->pressed_ = down;
  if (layer->on_pointer_)
    layer->on_pointer_(down ? "down" : "up", event->x + layer->area_.x, event->y + layer->area_.y);
  return TRUE;
}

gboolean PetLayer::on_motion(GtkWidget*, GdkEventMotion* event, gpointer self) {
  auto* layer = static_cast<PetLayer*>(self);
  if (layer->pressed_ && layer->on_pointer_)
    layer->on_pointer_("move", event->x + layer->area_.x, event->y + layer->area_.y);
  return TRUE;
}

}  // namespace tabbynap::shell::gtk
