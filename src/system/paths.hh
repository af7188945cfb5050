// Where the program keeps its per-user files on a freedesktop system.
#pragma once

#include <filesystem>
#include <string>
#include <variant>

namespace tabbynap::system {

// $XDG_CONFIG_HOME (or ~/.config) joined with the application identifier; an error text
// when neither XDG_CONFIG_HOME nor HOME gives an absolute folder.
std::variant<std::filesystem::path, std::string> config_folder();

}  // namespace tabbynap::system
