// What a wlroots compositor's foreign-toplevel manager tells of one window, and the rule that
// reads "a window covers its screen in full screen" from it. Apart from the Wayland
// connection (wayland_fullscreen.cc) so the rule is tested without a compositor.
#pragma once

#include <cstdint>
#include <span>

namespace tabbynap::system {

// The values of zwlr_foreign_toplevel_handle_v1's state enum, as sent on the wire.
enum class ToplevelStateValue : std::uint32_t {
  maximized = 0,
  minimized = 1,
  activated = 2,
  fullscreen = 3,
};

struct ToplevelState {
  bool activated = false;
  bool fullscreen = false;
  bool minimized = false;
  // Outputs the window is shown on now, from output_enter and output_leave.
  int outputs = 0;
  // Whether the compositor ever said which output the window is on: not every compositor
  // does, and one that never does is taken at its word on the states alone.
  bool placed = false;

  // A state event's list replaces the last one in full; values a later version of the
  // protocol may add mean nothing here.
  void take_states(std::span<const std::uint32_t> values) {
    activated = fullscreen = minimized = false;
    for (const std::uint32_t value : values) {
      switch (static_cast<ToplevelStateValue>(value)) {
        case ToplevelStateValue::activated:
          activated = true;
          break;
        case ToplevelStateValue::fullscreen:
          fullscreen = true;
          break;
        case ToplevelStateValue::minimized:
          minimized = true;
          break;
        case ToplevelStateValue::maximized:
          break;
      }
    }
  }

  void enter_output() {
    ++outputs;
    placed = true;
  }
  // Never below none: a leave for an output we had not heard of (bound after the window
  // entered it) must not hide a later enter.
  void leave_output() {
    if (outputs > 0) --outputs;
  }

  // The window the user is in, in full screen, and on a screen: a film or a game in front.
  // A window that has left every output (its screen unplugged) hides nothing from anyone.
  bool holds_screen() const {
    return activated && fullscreen && !minimized && (outputs > 0 || !placed);
  }
};

}  // namespace tabbynap::system
