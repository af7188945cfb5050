// Idle time from the Wayland compositor, for Wayland sessions whose desktop offers no idle
// service on D-Bus (sway and other wlroots compositors): the compositor tells a client when
// the seat has had no input for a while and when input comes back. Needs libwayland-client.
//
// The protocols: ext-idle-notify-v1 (wayland-protocols; sway 1.8 and later, KWin 5.27), else
// KDE's older idle protocol, which sway 1.7 and KWin also offer. Neither tells the idle time
// itself, only the crossing of a threshold: with a one-second threshold the time since the
// crossing, plus that second, is the idle time to within how often it is read.
#include <poll.h>
#include <wayland-client.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

#include "ext-idle-notify-v1-client-protocol.h"
#include "kde-idle-client-protocol.h"
#include "system/probes.hh"

namespace tabbynap::system {

namespace {

constexpr std::uint32_t k_threshold_ms = 1000;

double now_seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

class WaylandIdleSource final : public IdleSource {
 public:
  WaylandIdleSource() {
    display_ = wl_display_connect(nullptr);
    if (display_ == nullptr) return;
    registry_ = wl_display_get_registry(display_);
    wl_registry_add_listener(registry_, &k_registry_listener, this);
    wl_display_roundtrip(display_);
    if (seat_ == nullptr) return;
    if (notifier_ != nullptr) {
      notification_ = ext_idle_notifier_v1_get_idle_notification(notifier_, k_threshold_ms, seat_);
      ext_idle_notification_v1_add_listener(notification_, &k_notification_listener, this);
    } else if (kde_idle_ != nullptr) {
      kde_timeout_ = org_kde_kwin_idle_get_idle_timeout(kde_idle_, seat_, k_threshold_ms);
      org_kde_kwin_idle_timeout_add_listener(kde_timeout_, &k_kde_listener, this);
    } else {
      return;
    }
    wl_display_roundtrip(display_);
    watching_ = true;
  }

  ~WaylandIdleSource() override {
    if (notification_ != nullptr) ext_idle_notification_v1_destroy(notification_);
    if (notifier_ != nullptr) ext_idle_notifier_v1_destroy(notifier_);
    if (kde_timeout_ != nullptr) org_kde_kwin_idle_timeout_release(kde_timeout_);
    if (kde_idle_ != nullptr) org_kde_kwin_idle_destroy(kde_idle_);
    if (seat_ != nullptr) wl_seat_destroy(seat_);
    if (registry_ != nullptr) wl_registry_destroy(registry_);
    if (display_ != nullptr) wl_display_disconnect(display_);
  }

  WaylandIdleSource(const WaylandIdleSource&) = delete;
  WaylandIdleSource& operator=(const WaylandIdleSource&) = delete;

  double idle_seconds() override {
    if (!watching_) return std::numeric_limits<double>::quiet_NaN();
    take_events();
    if (!watching_) return std::numeric_limits<double>::quiet_NaN();
    if (!idle_) return 0.0;
    return static_cast<double>(k_threshold_ms) / 1000.0 + (now_seconds() - idle_since_);
  }

 private:
  // Reads what the compositor has sent since the last call, without waiting: the events wait
  // in the socket until asked for, so a sleeping pet costs no wake-ups here.
  void take_events() {
    while (wl_display_prepare_read(display_) != 0) {
      // A connection in error never empties its queue: stop here rather than spin.
      if (wl_display_dispatch_pending(display_) < 0) {
        watching_ = false;
        return;
      }
    }
    wl_display_flush(display_);
    pollfd fd{wl_display_get_fd(display_), POLLIN, 0};
    if (poll(&fd, 1, 0) > 0) {
      wl_display_read_events(display_);
    } else {
      wl_display_cancel_read(display_);
    }
    wl_display_dispatch_pending(display_);
    // The compositor went away (or refused us): unknown from now on, as without a source.
    if (wl_display_get_error(display_) != 0) watching_ = false;
  }

  void on_idle() {
    idle_ = true;
    idle_since_ = now_seconds();
  }
  void on_resumed() { idle_ = false; }

  static void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                        std::uint32_t version) {
    auto* self = static_cast<WaylandIdleSource*>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && self->seat_ == nullptr) {
      self->seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    } else if (std::strcmp(interface, ext_idle_notifier_v1_interface.name) == 0) {
      self->notifier_ = static_cast<ext_idle_notifier_v1*>(
          wl_registry_bind(registry, name, &ext_idle_notifier_v1_interface, 1));
    } else if (std::strcmp(interface, org_kde_kwin_idle_interface.name) == 0 && version >= 1) {
      self->kde_idle_ =
          static_cast<org_kde_kwin_idle*>(wl_registry_bind(registry, name, &org_kde_kwin_idle_interface, 1));
    }
  }
  static void on_global_remove(void*, wl_registry*, std::uint32_t) {}

  static constexpr wl_registry_listener k_registry_listener = {on_global, on_global_remove};
  static constexpr ext_idle_notification_v1_listener k_notification_listener = {
      [](void* data, ext_idle_notification_v1*) { static_cast<WaylandIdleSource*>(data)->on_idle(); },
      [](void* data, ext_idle_notification_v1*) { static_cast<WaylandIdleSource*>(data)->on_resumed(); },
  };
  static constexpr org_kde_kwin_idle_timeout_listener k_kde_listener = {
      [](void* data, org_kde_kwin_idle_timeout*) { static_cast<WaylandIdleSource*>(data)->on_idle(); },
      [](void* data, org_kde_kwin_idle_timeout*) { static_cast<WaylandIdleSource*>(data)->on_resumed(); },
  };

  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_seat* seat_ = nullptr;
  ext_idle_notifier_v1* notifier_ = nullptr;
  ext_idle_notification_v1* notification_ = nullptr;
  org_kde_kwin_idle* kde_idle_ = nullptr;
  org_kde_kwin_idle_timeout* kde_timeout_ = nullptr;
  bool watching_ = false;
  bool idle_ = false;
  double idle_since_ = 0.0;
};

}  // namespace

std::unique_ptr<IdleSource> make_wayland_idle_source() { return std::make_unique<WaylandIdleSource>(); }

}  // namespace tabbynap::system
