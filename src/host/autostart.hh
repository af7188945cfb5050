// Start at login. On this platform an XDG autostart entry, present (and not switched off
// inside) while it is on; the launch-agent property list of the macOS backend is written by a
// pure function too.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "shell/result.hh"

namespace tabbynap::host::autostart {

// One argument of a desktop entry's Exec key: quoted when it holds a reserved character,
// with `"`, `` ` ``, `$` and `\` escaped inside the quotes, `%` doubled, and then the
// string-value escapes of the key file applied (so a literal backslash becomes four).
std::string exec_argument(std::string_view argument);

// The whole autostart entry for `program`, which is started with no arguments.
std::string desktop_entry(const std::filesystem::path& program);

// The launch-agent property list: keys Label, AssociatedBundleIdentifiers,
// ProgramArguments (just the program), RunAtLoad, in that order; texts XML-escaped.
std::string launch_agent_plist(std::string_view label,
                               std::span<const std::string_view> bundle_identifiers,
                               const std::filesystem::path& program);

// Whether an entry's text leaves it on, read as GLib's key file reads it (session managers use
// it): the file loads and starts with [Desktop Entry], `Hidden` does not read as true and
// `X-GNOME-Autostart-enabled`, if given, does; a key given twice counts by its last value.
bool entry_enabled(std::string_view text);

// $XDG_CONFIG_HOME/autostart/Tabbynap.desktop (default ~/.config/...); an error text when
// neither variable gives an absolute folder.
shell::Result<std::filesystem::path> entry_path();

// The command that starts `program` (a canonical path): for an installed copy,
// <prefix>/lib/tabbynap/bin/tabbynap, the <prefix>/bin/tabbynap that links to it, so the
// entry names the installed command and not the folder inside; otherwise `program` itself.
std::filesystem::path installed_command(const std::filesystem::path& program);

// The command that starts the running executable (installed_command of it).
shell::Result<std::filesystem::path> this_program();

// The three operations for one entry file and program; `Launcher::for_this_user()` is the
// real one, tests point a launcher at a scratch folder.
class Launcher {
 public:
  Launcher(std::filesystem::path entry, std::filesystem::path program)
      : entry_(std::move(entry)), program_(std::move(program)) {}
  static shell::Result<Launcher> for_this_user();

  // Whether the entry file exists and is not switched off inside (`entry_enabled`).
  bool is_enabled() const;
  // Writes the entry (replacing one that exists), creating its folder when missing. Fails
  // when the program path is not absolute or missing, or the file cannot be written.
  shell::Status enable() const;
  // Removes the entry if it exists; a missing one is success.
  shell::Status disable() const;

 private:
  std::filesystem::path entry_;
  std::filesystem::path program_;
};

// The operations as the bridge and the setup hook take them; each resolves the paths
// afresh so a moved program is picked up on the next enable.
shell::Result<bool> is_enabled();
shell::Status enable();
shell::Status disable();

}  // namespace tabbynap::host::autostart
