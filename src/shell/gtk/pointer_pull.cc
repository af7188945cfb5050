// Libraries: gtk+-3.0 (Wayland backend), wayland-client.
#include "shell/gtk/pointer_pull.hh"

#include <gdk/gdkwayland.h>
#include <wayland-client.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "pointer-constraints-unstable-v1-client-protocol.h"
#include "relative-pointer-unstable-v1-client-protocol.h"

namespace tabbynap::shell::gtk {

struct PointerPull::Wayland {
  zwp_pointer_constraints_v1* constraints = nullptr;
  zwp_relative_pointer_manager_v1* relatives = nullptr;
  zwp_relative_pointer_v1* relative = nullptr;  // the hand's movement, while pulling
  zwp_confined_pointer_v1* confined = nullptr;  // the region, while the hand moves

  ~Wayland() {
    if (confined != nullptr) zwp_confined_pointer_v1_destroy(confined);
    if (relative != nullptr) zwp_relative_pointer_v1_destroy(relative);
    if (relatives != nullptr) zwp_relative_pointer_manager_v1_destroy(relatives);
    if (constraints != nullptr) zwp_pointer_constraints_v1_destroy(constraints);
  }
};

namespace {

// A hand that stops lets the pointer go until it moves again. A device that reports where the
// pointer is instead of how far it went (a tablet, a virtual machine's pointer) may give no
// relative movement at all, and would otherwise leave the pointer stuck in its region. Long
// enough that a busy main loop, which hears the hand's movements late, does not let go of a
// hand that moves.
constexpr guint k_still_ms = 1000;

// Until the compositor applies it, the region waits this far around the pointer, so the
// pointer is still inside when the compositor next looks (KWin looks as the pointer moves and
// as the region changes; measured with KWin 5.27: a region of the pointer's own pixel was
// applied only after several movements of 4 px).
constexpr int k_waiting_px = 8;

void on_global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
  auto* wl = static_cast<PointerPull::Wayland*>(data);
  if (std::strcmp(interface, zwp_pointer_constraints_v1_interface.name) == 0 && wl->constraints == nullptr) {
    wl->constraints = static_cast<zwp_pointer_constraints_v1*>(
        wl_registry_bind(registry, name, &zwp_pointer_constraints_v1_interface, 1));
  } else if (std::strcmp(interface, zwp_relative_pointer_manager_v1_interface.name) == 0 &&
             wl->relatives == nullptr) {
    wl->relatives = static_cast<zwp_relative_pointer_manager_v1*>(
        wl_registry_bind(registry, name, &zwp_relative_pointer_manager_v1_interface, 1));
  }
}

void on_global_remove(void*, wl_registry*, uint32_t) {}

constexpr wl_registry_listener k_registry{on_global, on_global_remove};

GdkDevice* pointer_device(GdkWindow* window) {
  return gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(window)));
}

wl_pointer* seat_pointer(GdkWindow* window) {
  GdkDevice* device = pointer_device(window);
  return device == nullptr ? nullptr : gdk_wayland_device_get_wl_pointer(device);
}

}  // namespace

std::unique_ptr<PointerPull> PointerPull::bind(GdkDisplay* display) {
  if (display == nullptr || !GDK_IS_WAYLAND_DISPLAY(display)) return nullptr;
  wl_display* connection = gdk_wayland_display_get_wl_display(display);
  // The globals are asked for on a queue of our own, so that waiting for the answer runs none
  // of GDK's handlers; what is bound then joins GDK's queue, which dispatches its events.
  wl_event_queue* queue = wl_display_create_queue(connection);
  auto* asking = static_cast<wl_display*>(wl_proxy_create_wrapper(connection));
  wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(asking), queue);
  wl_registry* registry = wl_display_get_registry(asking);
  wl_proxy_wrapper_destroy(asking);
  auto wl = std::make_unique<Wayland>();
  wl_registry_add_listener(registry, &k_registry, wl.get());
  wl_display_roundtrip_queue(connection, queue);
  wl_registry_destroy(registry);
  for (auto* proxy : {reinterpret_cast<wl_proxy*>(wl->constraints), reinterpret_cast<wl_proxy*>(wl->relatives)}) {
    if (proxy != nullptr) wl_proxy_set_queue(proxy, nullptr);
  }
  wl_event_queue_destroy(queue);
  if (wl->constraints == nullptr || wl->relatives == nullptr) return nullptr;
  return std::unique_ptr<PointerPull>(new PointerPull(std::move(wl)));
}

PointerPull::PointerPull(std::unique_ptr<Wayland> wayland) : wl_(std::move(wayland)) {}

PointerPull::~PointerPull() { release(); }

void PointerPull::pull(GdkWindow* window, double share) {
  if (window != window_) release();
  share_ = share;
  if (window_ != nullptr) return;
  wl_pointer* pointer = seat_pointer(window);
  if (pointer == nullptr) return;
  window_ = window;
  g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
  static constexpr zwp_relative_pointer_v1_listener k_relative{
      [](void* self, zwp_relative_pointer_v1*, uint32_t, uint32_t, wl_fixed_t dx, wl_fixed_t dy, wl_fixed_t,
         wl_fixed_t) { static_cast<PointerPull*>(self)->on_motion(wl_fixed_to_double(dx), wl_fixed_to_double(dy)); }};
  wl_->relative = zwp_relative_pointer_manager_v1_get_relative_pointer(wl_->relatives, pointer);
  zwp_relative_pointer_v1_add_listener(wl_->relative, &k_relative, this);
  // No movement yet: the region starts where the pointer is.
  on_motion(0, 0);
}

void PointerPull::release() {
  unconfine();
  if (wl_->relative != nullptr) zwp_relative_pointer_v1_destroy(wl_->relative);
  wl_->relative = nullptr;
  if (window_ != nullptr) g_object_remove_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
  window_ = nullptr;
}

void PointerPull::unconfine() {
  if (still_source_ != 0) g_source_remove(still_source_);
  still_source_ = 0;
  if (wl_->confined != nullptr) zwp_confined_pointer_v1_destroy(wl_->confined);
  wl_->confined = nullptr;
  held_ = false;
}

void PointerPull::on_motion(double dx, double dy) {
  wl_surface* surface = window_ == nullptr ? nullptr : gdk_wayland_window_get_wl_surface(window_);
  if (surface == nullptr) {
    // The surface went with its window: nothing is left to hold the pointer to.
    release();
    return;
  }
  wl_pointer* pointer = seat_pointer(window_);
  if (pointer == nullptr) return;
  double at_x = earned_x_;
  double at_y = earned_y_;
  gdk_window_get_device_position_double(window_, pointer_device(window_), &at_x, &at_y, nullptr);
  if (held_) {
    const double right = gdk_window_get_width(window_) - 1;
    const double bottom = gdk_window_get_height(window_) - 1;
    earned_x_ = std::clamp(earned_x_ + share_ * dx, 0.0, std::max(right, 0.0));
    earned_y_ = std::clamp(earned_y_ + share_ * dy, 0.0, std::max(bottom, 0.0));
  } else {
    // Until the compositor applies the region (at first, and again after a still spell) the
    // pointer goes where the hand takes it: the region waits for it there.
    earned_x_ = at_x;
    earned_y_ = at_y;
  }
  // The region takes in where the pointer is, so the compositor keeps it there rather than
  // choose a place for it, and reaches as far as the hand has earned.
  const int margin = held_ ? 1 : k_waiting_px;
  const int left = static_cast<int>(std::floor(std::min(at_x, earned_x_))) - margin;
  const int top = static_cast<int>(std::floor(std::min(at_y, earned_y_))) - margin;
  const int width = static_cast<int>(std::ceil(std::max(at_x, earned_x_))) + margin + 1 - left;
  const int height = static_cast<int>(std::ceil(std::max(at_y, earned_y_))) + margin + 1 - top;
  wl_region* region = wl_compositor_create_region(gdk_wayland_display_get_wl_compositor(gdk_window_get_display(window_)));
  wl_region_add(region, left, top, width, height);
  if (wl_->confined == nullptr) {
    wl_->confined = zwp_pointer_constraints_v1_confine_pointer(wl_->constraints, surface, pointer, region,
                                                               ZWP_POINTER_CONSTRAINTS_V1_LIFETIME_PERSISTENT);
    static constexpr zwp_confined_pointer_v1_listener k_confined{
        [](void* self, zwp_confined_pointer_v1*) {
          // From here on the hand earns its way: the region closes in on the pointer.
          auto* pull = static_cast<PointerPull*>(self);
          pull->held_ = true;
          pull->on_motion(0, 0);
        },
        [](void* self, zwp_confined_pointer_v1*) { static_cast<PointerPull*>(self)->held_ = false; }};
    zwp_confined_pointer_v1_add_listener(wl_->confined, &k_confined, this);
  } else {
    zwp_confined_pointer_v1_set_region(wl_->confined, region);
  }
  wl_region_destroy(region);
  // The region is the surface's state: it applies when the surface is committed, and the
  // page's surface may have nothing new to show for a while.
  wl_surface_commit(surface);
  if (still_source_ != 0) g_source_remove(still_source_);
  still_source_ = g_timeout_add(
      k_still_ms,
      [](gpointer self) -> gboolean {
        auto* pull = static_cast<PointerPull*>(self);
        pull->still_source_ = 0;
        pull->unconfine();
        return G_SOURCE_REMOVE;
      },
      this);
}

}  // namespace tabbynap::shell::gtk
