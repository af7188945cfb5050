// The host's static configuration: the bundle origin, the window labels and the pet window
// declaration. Constant for the whole run.
#pragma once

#include <string_view>

#include "shell/shell.hh"

namespace tabbynap::host::config {

inline constexpr std::string_view k_scheme = "tabbynap";
inline constexpr std::string_view k_bundle_origin = "tabbynap://localhost";

inline constexpr std::string_view k_pet_label = "pet";
inline constexpr std::string_view k_settings_label = "settings";

// The one window declared up front: transparent, undecorated, always on top, on every
// workspace, out of the task bar, created hidden at 800 × 600; the overlay page fits and
// shows it.
shell::WindowOptions pet_window();

// The application configuration with the identity, the pet window, the window icon and the
// embedded bundle; the caller adds the call handler and the plugins.
shell::AppConfig app_config();

}  // namespace tabbynap::host::config
