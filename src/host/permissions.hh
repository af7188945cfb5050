// The page permission set and the check every bridge call passes, in this order:
//  1. a program command is allowed for a page served from the bundle origin, and refused for
//     any other page;
//  2. an operation outside the permission set is refused;
//  3. a call from a window labelled neither "pet" nor "settings" is refused, and one of the pet
//     window's own operations (`voice.play`) from any window but "pet";
//  4. a call from a page not served from the bundle origin is refused;
//  5. otherwise the call is allowed.
// Shell operations are named `group.operation`.
#pragma once

#include <span>
#include <string_view>

namespace tabbynap::host {

inline constexpr std::string_view k_program_commands[] = {
    "quit_app", "get_settings", "save_settings", "open_settings", "set_tray_status",
    "system_status",
};

bool is_program_command(std::string_view name);

// Every operation the one grant holds (window, webview, app, event, image, menu, path,
// resources, tray, autostart, voice); nothing of `update.*`.
std::span<const std::string_view> granted_operations();
bool is_granted_operation(std::string_view name);

// Whether `url` is a page of the bundle origin, tabbynap://localhost/….
bool is_bundle_url(std::string_view url);

bool call_allowed(std::string_view name, std::string_view window_label, std::string_view page_url);

}  // namespace tabbynap::host
