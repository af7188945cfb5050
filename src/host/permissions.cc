#include "host/permissions.hh"

#include <algorithm>

#include "host/config/windows.hh"

namespace tabbynap::host {

namespace {
// clang-format off
constexpr std::string_view k_granted[] = {
    // window: queries
    "window.list", "window.scale_factor", "window.inner_position", "window.outer_position",
    "window.inner_size", "window.outer_size", "window.is_fullscreen", "window.is_minimized",
    "window.is_maximized", "window.is_focused", "window.is_decorated", "window.is_resizable",
    "window.is_maximizable", "window.is_minimizable", "window.is_closable", "window.is_visible",
    "window.is_enabled", "window.is_always_on_top", "window.title", "window.theme",
    "window.current_display", "window.internal_toggle_maximize", "window.activity_name",
    "window.scene_identifier",
    // window: displays and pointer
    "window.primary_display", "window.display_at", "window.displays", "window.cursor_position",
    "window.watch_pointer",
    // window: changes
    "window.show", "window.hide", "window.focus", "window.set_always_on_top",
    "window.set_position", "window.set_size", "window.set_ignore_cursor_events",
    "window.set_cursor_position", "window.slow_pointer", "window.draw_pet", "window.set_composited",
    "window.set_drawn_boxes", "window.open_page", "window.close_page",
    // web view
    "webview.list", "webview.position", "webview.size", "webview.internal_toggle_devtools",
    // application
    "app.version", "app.name", "app.shell_version", "app.identifier", "app.bundle_type",
    "app.listen", "app.unlisten", "app.supports_multiple_windows",
    // events
    "event.listen", "event.unlisten", "event.emit", "event.emit_to",
    // images
    "image.new", "image.from_bytes", "image.from_path", "image.rgba", "image.size",
    // menus
    "menu.new", "menu.append", "menu.prepend", "menu.insert", "menu.remove", "menu.remove_at",
    "menu.items", "menu.get", "menu.popup", "menu.create_default", "menu.set_as_app_menu",
    "menu.set_as_window_menu", "menu.text", "menu.set_text", "menu.is_enabled",
    "menu.set_enabled", "menu.set_accelerator", "menu.set_as_windows_menu",
    "menu.set_as_help_menu", "menu.is_checked", "menu.set_checked", "menu.set_icon",
    // paths
    "path.resolve_directory", "path.resolve", "path.normalize", "path.join", "path.dirname",
    "path.extname", "path.basename", "path.is_absolute",
    // resources
    "resources.close",
    // tray
    "tray.new", "tray.get_by_id", "tray.remove_by_id", "tray.set_icon", "tray.set_menu",
    "tray.set_tooltip", "tray.set_title", "tray.set_visible", "tray.set_temp_dir_path",
    "tray.set_icon_as_template", "tray.set_icon_with_as_template",
    "tray.set_show_menu_on_left_click",
    // whether a tray host shows the icon, and the pet page's pause, for the settings window
    "tray.status",
    // the pet page's pause and snooze kept over a reload, and the run clock
    "run.kept", "run.keep",
    // login-item launcher
    "autostart.enable", "autostart.disable", "autostart.is_enabled",
    // the pet's voice, played by the host
    "voice.play",
    // what the pet keeps between runs (the rest history), for its script and its settings
    "storage.get", "storage.set", "storage.remove",
};
// clang-format on

// Operations of the grant that only the pet window may call: the pet speaks and brings its
// card, the settings window has no reason to.
constexpr std::string_view k_pet_only[] = {"voice.play", "window.open_page", "window.close_page"};

template <class List>
bool contains(const List& list, std::string_view name) {
  return std::find(std::begin(list), std::end(list), name) != std::end(list);
}
}  // namespace

bool is_program_command(std::string_view name) { return contains(k_program_commands, name); }

std::span<const std::string_view> granted_operations() { return k_granted; }

bool is_granted_operation(std::string_view name) { return contains(k_granted, name); }

bool is_bundle_url(std::string_view url) {
  // The origin must end right after "localhost": "tabbynap://localhost.evil/" is another one.
  std::string_view origin = config::k_bundle_origin;
  return url.starts_with(origin) && url.size() > origin.size() && url[origin.size()] == '/';
}

bool call_allowed(std::string_view name, std::string_view window_label, std::string_view page_url) {
  // A foreign page that got into one of our windows must not read the idle time, rewrite
  // the settings or quit the program.
  if (is_program_command(name)) return is_bundle_url(page_url);
  if (!is_granted_operation(name)) return false;
  if (window_label != config::k_pet_label && window_label != config::k_settings_label) return false;
  if (contains(k_pet_only, name) && window_label != config::k_pet_label) return false;
  if (!is_bundle_url(page_url)) return false;
  return true;
}

}  // namespace tabbynap::host
