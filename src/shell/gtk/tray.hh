// The tray backend seam of the GTK shell. tray.cc implements it with Ayatana AppIndicator;
// GtkShell forwards its tray operations here (and fails them while none is attached).
#pragma once

#include <memory>
#include <string_view>

#include "shell/shell.hh"

namespace tabbynap::shell::gtk {

class TrayBackend {
 public:
  virtual ~TrayBackend() = default;
  // Builds and shows the icon with its menu; `on_menu` runs on the main thread.
  virtual Status create(Shell& shell, TrayOptions options) = 0;
  virtual bool exists(std::string_view tray_id) = 0;
  virtual Status set_tooltip(std::string_view tray_id, std::string_view text) = 0;
  virtual Status set_title(std::string_view tray_id, std::string_view text) = 0;
  virtual Status set_item_text(std::string_view tray_id, std::string_view item_id,
                               std::string_view text) = 0;
  virtual Status set_item_checked(std::string_view tray_id, std::string_view item_id,
                                  bool checked) = 0;
};

// The Ayatana AppIndicator backend (StatusNotifierItem over D-Bus). The icon image is written
// as a PNG into a private folder of ours (the indicator takes icon names, not pixels) and
// removed with the backend.
std::unique_ptr<TrayBackend> make_indicator_tray();

}  // namespace tabbynap::shell::gtk
