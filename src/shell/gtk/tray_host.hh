// Whether the desktop has a tray host: a StatusNotifierWatcher on the session bus, which is
// what the indicator registers its item with. Stock GNOME Shell has none, and then the
// indicator's icon exists on the bus but shows nowhere.
#pragma once

#include <functional>

namespace tabbynap::shell::gtk {

inline constexpr const char* k_status_notifier_watcher = "org.kde.StatusNotifierWatcher";

// Watches the watcher's bus name for as long as it lives. `on_change` runs on the main thread:
// once soon after the start with what was found, then each time the name gains or loses its
// owner (a panel started, restarted or gone). No session bus counts as no tray host.
class TrayHostWatch {
 public:
  explicit TrayHostWatch(std::function<void(bool present)> on_change);
  ~TrayHostWatch();
  TrayHostWatch(const TrayHostWatch&) = delete;
  TrayHostWatch& operator=(const TrayHostWatch&) = delete;

 private:
  std::function<void(bool present)> on_change_;
  unsigned watch_ = 0;
};

}  // namespace tabbynap::shell::gtk
