// What the desktop session says over D-Bus: its own idle time (GNOME's Mutter idle monitor,
// or org.freedesktop.ScreenSaver on KDE and others), when the screen is locked, when the
// machine sleeps (logind), and whether Do Not Disturb is on. On a Wayland session the X
// server's idle counter sees only input to X11 programs, so the desktop's own count comes
// first and XScreenSaver is the fallback for plain X11.
//
// A thread of its own holds private bus connections and a GLib main loop; the main thread
// only reads the cached facts and never waits on a bus.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "system/probes.hh"

namespace tabbynap::system {

// Where idle time comes from; chosen on the session thread soon after start, and again when a
// desktop idle service comes onto the bus. `gone`: the chosen service left the bus.
enum class IdleSourceKind { undecided, mutter, freedesktop, none, gone };

// The clocks the session measures with. `now` must count time asleep; `slept` is the total
// time the machine has slept, so a jump in it shows a sleep no signal announced in time.
struct SessionClocks {
  std::function<double()> now;
  std::function<double()> slept;
};
// CLOCK_BOOTTIME, and CLOCK_BOOTTIME − CLOCK_MONOTONIC (the kernel's count of suspended time).
SessionClocks system_clocks();

struct DesktopReading {
  IdleSourceKind source = IdleSourceKind::undecided;
  // Seconds since input, from the desktop's idle source; empty while undecided, without a
  // desktop source, or when its last answer is stale.
  std::optional<double> idle_secs;
  // Seconds the user has surely been away (locked or asleep); see AwaySpans.
  double away_floor = 0.0;
  bool do_not_disturb = false;
};

class DesktopSession {
 public:
  explicit DesktopSession(SessionClocks clocks = system_clocks());
  ~DesktopSession();
  DesktopSession(const DesktopSession&) = delete;
  DesktopSession& operator=(const DesktopSession&) = delete;

  // Main thread; never waits on the bus.
  DesktopReading read() const;

  struct Worker;

 private:
  std::unique_ptr<Worker> worker_;
};

// Idle time from the desktop when it has a source, XScreenSaver when it has none, unknown
// until the choice is made; raised to the away floor either way. While the chosen service is
// gone, XScreenSaver stands in on an X11 session; on a Wayland session, where the X server
// sees only input to X11 programs, idle time is unknown and `say` is told so once.
std::unique_ptr<IdleSource> make_desktop_idle_source(
    std::shared_ptr<DesktopSession> session, std::unique_ptr<IdleSource> fallback,
    std::function<void(std::string_view)> say = {});

// Whether this is a Wayland session ($XDG_SESSION_TYPE, else $WAYLAND_DISPLAY).
bool wayland_session();

}  // namespace tabbynap::system
