// The tray icon and its menu: the fixed menu, what each choice does, and the status the
// overlay page pushes once a second. The icon itself is the shell's (the indicator on Linux).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.hh"

namespace tabbynap::host {

inline constexpr std::string_view k_tray_id = "tabbynap-tray";
inline constexpr std::string_view k_tray_tooltip = "喵歇站";
inline constexpr std::string_view k_tray_tooltip_prefix = "喵歇站 · ";
inline constexpr std::string_view k_status_prefix = "距離下次休息：";
inline constexpr std::string_view k_status_at_start = "距離下次休息：--:--";

// Menu item ids.
inline constexpr std::string_view k_item_status = "status";
inline constexpr std::string_view k_item_remind_now = "remind-now";
inline constexpr std::string_view k_item_pause = "pause";
inline constexpr std::string_view k_item_pause_30m = "pause-30m";
inline constexpr std::string_view k_item_pause_1h = "pause-1h";
inline constexpr std::string_view k_item_pause_morning = "pause-morning";
inline constexpr std::string_view k_item_settings = "settings";
inline constexpr std::string_view k_item_quit = "quit";

// The event the reminder and pause items send to every page. Its payload is the item id,
// except for the pause toggle, which sends "toggle-pause".
inline constexpr std::string_view k_tray_action_event = "tray-action";

// The tray's menu items that `set_tray_status` changes, placed in the shared state once the
// menu exists. The shell addresses menu items by tray id and item id.
struct TrayHandles {
  std::string tray = std::string(k_tray_id);
  std::string status = std::string(k_item_status);
  std::string pause = std::string(k_item_pause);
};

// The ten entries, top to bottom, as they stand at start.
std::vector<shell::MenuEntry> tray_menu();

// What a menu choice does. `none` for an id the table does not name (the status line, a
// separator, anything else).
enum class TrayAction {
  none,
  quit,
  toggle_pause,
  pause_30m,
  pause_1h,
  pause_morning,
  open_settings,
  remind_now,
};
TrayAction tray_action(std::string_view item_id);

// Setup step 6: builds the menu and places `TrayHandles` (once).
shell::Status build_tray_menu(shell::Shell& shell);
// Setup step 7: the icon with id, image, tooltip, menu, both handlers, and the hook that
// hears whether a tray host shows it (tray_presence.hh).
shell::TrayOptions tray_options();
shell::Status build_tray_icon(shell::Shell& shell);

// The menu handler: acts on a chosen item; every failure is dropped. Main thread.
void on_tray_menu(shell::Shell& shell, std::string_view item_id);

// The body of `set_tray_status`: title `text`, tooltip "喵歇站 · " + text, status line
// "距離下次休息：" + text, pause check mark `paused`. Every failure is dropped. Main thread.
void set_tray_status(shell::Shell& shell, std::string_view text, bool paused);

}  // namespace tabbynap::host
