// A connection of our own to the X server for the probes, apart from the toolkit's, so a
// probe never disturbs the toolkit's event queue. Main thread only.
#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <functional>

namespace tabbynap::system {

class X11Connection {
 public:
  X11Connection() = default;
  ~X11Connection();
  X11Connection(const X11Connection&) = delete;
  X11Connection& operator=(const X11Connection&) = delete;

  // The display named by $DISPLAY, opened on first use; null while none can be opened
  // (another attempt is made at most every few seconds).
  Display* get();

  // Runs `request` with X errors counted instead of ending the process (Xlib's default),
  // e.g. a property read of a window that has just gone. True when none occurred. The
  // request must be synchronous (one that waits for its reply).
  static bool without_errors(const std::function<void()>& request);

 private:
  Display* display_ = nullptr;
  std::chrono::steady_clock::time_point next_attempt_{};
};

}  // namespace tabbynap::system
