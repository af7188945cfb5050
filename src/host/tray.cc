#include "host/tray.hh"

#include <memory>
#include <string>

#include "host/commands.hh"
#include "host/icons.hh"
#include "host/tray_presence.hh"

namespace tabbynap::host {

namespace {

shell::MenuEntry text_item(std::string_view id, std::string_view text, bool enabled = true) {
  return {shell::MenuEntry::Kind::text, std::string(id), std::string(text), enabled, false};
}

shell::MenuEntry separator() { return {shell::MenuEntry::Kind::separator, "", "", true, false}; }

}  // namespace

std::vector<shell::MenuEntry> tray_menu() {
  return {
      text_item(k_item_status, k_status_at_start, false),
      separator(),
      text_item(k_item_remind_now, "立刻提醒一次"),
      {shell::MenuEntry::Kind::check, std::string(k_item_pause), "暫停提醒（專注模式）", true,
       false},
      text_item(k_item_pause_30m, "暫停 30 分鐘"),
      text_item(k_item_pause_1h, "暫停 1 小時"),
      text_item(k_item_pause_morning, "暫停到明天早上"),
      text_item(k_item_settings, "設定…"),
      separator(),
      text_item(k_item_quit, "結束喵歇站"),
  };
}

TrayAction tray_action(std::string_view item_id) {
  struct Row {
    std::string_view id;
    TrayAction action;
  };
  static constexpr Row k_table[] = {
      {k_item_quit, TrayAction::quit},
      {k_item_pause, TrayAction::toggle_pause},
      {k_item_pause_30m, TrayAction::pause_30m},
      {k_item_pause_1h, TrayAction::pause_1h},
      {k_item_pause_morning, TrayAction::pause_morning},
      {k_item_settings, TrayAction::open_settings},
      {k_item_remind_now, TrayAction::remind_now},
  };
  for (const auto& row : k_table)
    if (row.id == item_id) return row.action;
  return TrayAction::none;
}

shell::Status build_tray_menu(shell::Shell& shell) {
  // The shell takes the menu with the icon (step 7); the handles name its items.
  shell.state().place(std::make_shared<TrayHandles>());
  return {};
}

shell::TrayOptions tray_options() {
  shell::TrayOptions options;
  options.id = std::string(k_tray_id);
  options.icon_png = icons::tray_png();
  options.icon_as_template = false;  // shown in its own colours
  options.tooltip = std::string(k_tray_tooltip);
  options.menu = tray_menu();
  options.menu_on_left_click = true;
  options.on_menu = [](shell::Shell& s, std::string_view id) { on_tray_menu(s, id); };
  options.on_icon_event = [](shell::Shell&) {};  // a click only opens the menu
  options.on_host_change = [](shell::Shell& s, bool shown) { note_tray_shown(s, shown); };
  return options;
}

shell::Status build_tray_icon(shell::Shell& shell) { return shell.create_tray(tray_options()); }

void on_tray_menu(shell::Shell& shell, std::string_view item_id) {
  switch (tray_action(item_id)) {
    case TrayAction::quit:
      shell.exit(0);
      break;
    case TrayAction::toggle_pause:
      // The page owns the paused state; its next status corrects the check mark.
      (void)shell.emit(k_tray_action_event, "\"toggle-pause\"");
      break;
    // The page reads the clock and works out when these end; the host only names the choice,
    // by its item id (a fixed id from the table, so it needs no JSON escaping).
    case TrayAction::pause_30m:
    case TrayAction::pause_1h:
    case TrayAction::pause_morning:
      (void)shell.emit(k_tray_action_event, "\"" + std::string(item_id) + "\"");
      break;
    case TrayAction::open_settings:
      open_settings(shell);
      break;
    case TrayAction::remind_now:
      (void)shell.emit(k_tray_action_event, "\"remind-now\"");
      break;
    case TrayAction::none:
      break;
  }
}

void set_tray_status(shell::Shell& shell, std::string_view text, bool paused) {
  if (shell.has_tray(k_tray_id)) {
    std::string tooltip(k_tray_tooltip_prefix);
    tooltip += text;
    (void)shell.set_tray_tooltip(k_tray_id, tooltip);
    (void)shell.set_tray_title(k_tray_id, text);
  }
  if (auto handles = shell.state().get<TrayHandles>()) {
    std::string status(k_status_prefix);
    status += text;
    (void)shell.set_menu_item_text(handles->tray, handles->status, status);
    (void)shell.set_menu_item_checked(handles->tray, handles->pause, paused);
  }
}

}  // namespace tabbynap::host
