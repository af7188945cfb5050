// Full screen from the Wayland compositor, for Wayland sessions: the X server there sees only
// X programs, so a film in a native player would never hold a reminder back. Needs
// libwayland-client.
//
// The protocol: wlr-foreign-toplevel-management (sway and other wlroots compositors), made for
// taskbars. The compositor lists every window, native or X, with its states; full screen is
// on while an activated window is in full screen (toplevel_state.hh has the whole rule).
// Where the compositor offers no such list (GNOME Shell, KWin), the X11 probe answers as
// before: XWayland still sees X programs in full screen.
#include <poll.h>
#include <wayland-client.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "system/probes.hh"
#include "system/toplevel_state.hh"
#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

namespace tabbynap::system {

namespace {

// Version 2 brought the fullscreen state; 3 is the newest this build's XML describes.
constexpr std::uint32_t k_min_version = 2;
constexpr std::uint32_t k_max_version = 3;

class WaylandFullscreenProbe final : public FullscreenProbe {
 public:
  explicit WaylandFullscreenProbe(std::unique_ptr<FullscreenProbe> fallback)
      : fallback_(std::move(fallback)) {
    display_ = wl_display_connect(nullptr);
    if (display_ == nullptr) return;
    registry_ = wl_display_get_registry(display_);
    wl_registry_add_listener(registry_, &k_registry_listener, this);
    wl_display_roundtrip(display_);
    if (manager_name_ == 0) return;
    // Only now, with the outputs bound: the compositor lists the windows as the manager is
    // bound, and tells only of outputs this client has bound which ones each is on.
    manager_ = static_cast<zwlr_foreign_toplevel_manager_v1*>(wl_registry_bind(
        registry_, manager_name_, &zwlr_foreign_toplevel_manager_v1_interface, manager_version_));
    zwlr_foreign_toplevel_manager_v1_add_listener(manager_, &k_manager_listener, this);
    watching_ = true;
    wl_display_roundtrip(display_);
    if (wl_display_get_error(display_) != 0) watching_ = false;
  }

  ~WaylandFullscreenProbe() override {
    toplevels_.clear();
    if (manager_ != nullptr) zwlr_foreign_toplevel_manager_v1_destroy(manager_);
    for (wl_output* output : outputs_) wl_output_destroy(output);
    if (registry_ != nullptr) wl_registry_destroy(registry_);
    if (display_ != nullptr) wl_display_disconnect(display_);
  }

  WaylandFullscreenProbe(const WaylandFullscreenProbe&) = delete;
  WaylandFullscreenProbe& operator=(const WaylandFullscreenProbe&) = delete;

  bool front_is_fullscreen() override {
    if (watching_) take_events();
    if (!watching_) return fallback_ != nullptr && fallback_->front_is_fullscreen();
    return std::any_of(toplevels_.begin(), toplevels_.end(),
                       [](const auto& toplevel) { return toplevel->current.holds_screen(); });
  }

 private:
  struct Toplevel {
    Toplevel(WaylandFullscreenProbe* owner, zwlr_foreign_toplevel_handle_v1* proxy)
        : probe(owner), handle(proxy) {}
    ~Toplevel() { zwlr_foreign_toplevel_handle_v1_destroy(handle); }
    Toplevel(const Toplevel&) = delete;
    Toplevel& operator=(const Toplevel&) = delete;

    WaylandFullscreenProbe* probe;
    zwlr_foreign_toplevel_handle_v1* handle;
    // What the events since the last `done` say, and what held at that `done`: a change
    // comes in several events and counts only once whole.
    ToplevelState pending;
    ToplevelState current;
  };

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
    // The compositor went away (or refused us): the windows it listed are unknown from now on.
    if (wl_display_get_error(display_) != 0) watching_ = false;
  }

  static void on_global(void* data, wl_registry* registry, std::uint32_t name,
                        const char* interface, std::uint32_t version) {
    auto* self = static_cast<WaylandFullscreenProbe*>(data);
    if (std::strcmp(interface, wl_output_interface.name) == 0) {
      // Outputs plugged in later are bound too, for the windows that move onto them.
      self->outputs_.push_back(
          static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, 1)));
    } else if (std::strcmp(interface, zwlr_foreign_toplevel_manager_v1_interface.name) == 0 &&
               version >= k_min_version && self->manager_name_ == 0) {
      self->manager_name_ = name;
      self->manager_version_ = std::min(version, k_max_version);
    }
  }
  // An unplugged output's proxy is kept until the end: a window's output_leave may still
  // name it, and the few bytes are not worth that race.
  static void on_global_remove(void*, wl_registry*, std::uint32_t) {}

  static void on_toplevel(void* data, zwlr_foreign_toplevel_manager_v1*,
                          zwlr_foreign_toplevel_handle_v1* handle) {
    auto* self = static_cast<WaylandFullscreenProbe*>(data);
    auto& toplevel = self->toplevels_.emplace_back(std::make_unique<Toplevel>(self, handle));
    zwlr_foreign_toplevel_handle_v1_add_listener(handle, &k_toplevel_listener, toplevel.get());
  }

  // The compositor will list no more windows: what it listed can no longer be trusted to
  // stay current.
  static void on_finished(void* data, zwlr_foreign_toplevel_manager_v1* manager) {
    auto* self = static_cast<WaylandFullscreenProbe*>(data);
    zwlr_foreign_toplevel_manager_v1_destroy(manager);
    self->manager_ = nullptr;
    self->watching_ = false;
  }

  static void on_state(void* data, zwlr_foreign_toplevel_handle_v1*, wl_array* states) {
    const auto* values = static_cast<const std::uint32_t*>(states->data);
    static_cast<Toplevel*>(data)->pending.take_states(
        {values, states->size / sizeof(std::uint32_t)});
  }

  static void on_done(void* data, zwlr_foreign_toplevel_handle_v1*) {
    auto* toplevel = static_cast<Toplevel*>(data);
    toplevel->current = toplevel->pending;
  }

  static void on_closed(void* data, zwlr_foreign_toplevel_handle_v1*) {
    // A proxy may be destroyed in its own event's handler: libwayland holds it until return.
    auto* toplevel = static_cast<Toplevel*>(data);
    std::erase_if(toplevel->probe->toplevels_,
                  [toplevel](const auto& kept) { return kept.get() == toplevel; });
  }

  static constexpr wl_registry_listener k_registry_listener = {on_global, on_global_remove};
  static constexpr zwlr_foreign_toplevel_manager_v1_listener k_manager_listener = {on_toplevel,
                                                                                   on_finished};
  static constexpr zwlr_foreign_toplevel_handle_v1_listener k_toplevel_listener = {
      [](void*, zwlr_foreign_toplevel_handle_v1*, const char*) {},  // title
      [](void*, zwlr_foreign_toplevel_handle_v1*, const char*) {},  // app_id
      [](void* data, zwlr_foreign_toplevel_handle_v1*, wl_output*) {
        static_cast<Toplevel*>(data)->pending.enter_output();
      },
      [](void* data, zwlr_foreign_toplevel_handle_v1*, wl_output*) {
        static_cast<Toplevel*>(data)->pending.leave_output();
      },
      on_state,
      on_done,
      on_closed,
      [](void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {},  // parent
  };

  std::unique_ptr<FullscreenProbe> fallback_;
  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  std::vector<wl_output*> outputs_;
  std::uint32_t manager_name_ = 0;
  std::uint32_t manager_version_ = 0;
  zwlr_foreign_toplevel_manager_v1* manager_ = nullptr;
  // Each is also the listener data of its handle, so it must not move: held by pointer.
  std::vector<std::unique_ptr<Toplevel>> toplevels_;
  bool watching_ = false;
};

}  // namespace

std::unique_ptr<FullscreenProbe> make_wayland_fullscreen_probe(
    std::unique_ptr<FullscreenProbe> fallback) {
  return std::make_unique<WaylandFullscreenProbe>(std::move(fallback));
}

}  // namespace tabbynap::system
