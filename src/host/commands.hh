// The bridge's door on the host side: every call a page makes lands here. Program commands
// (`get_settings`, `save_settings`, `open_settings`, `set_tray_status`, `system_status`,
// `quit_app`) run for any page; shell operations (`group.operation`) pass the permission
// check first (permissions.hh) and then go to the shell. Arguments are checked here, before
// any body runs: a missing or ill-typed argument fails with the argument error and changes
// nothing; extra arguments are ignored.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "shell/shell.hh"

namespace tabbynap::host {

// Error texts of the bridge (the shell's own errors, as pages see them).
std::string unknown_command_error(std::string_view name);  // "unknown command: <name>"
std::string argument_error(std::string_view name, std::string_view why);
  // "invalid args for <name>: <why>"
std::string refused_error(std::string_view name);  // "not allowed: <name>"

// One bridge message as the page-side bridge posts it: {"cmd": name, "args": value}.
struct CallMessage {
  std::string name;
  shell::Json args;  // {} when absent
};

// Bridge messages nest no deeper than this; anything deeper is refused before parsing, so
// no recursive step of the JSON library can run out of stack.
inline constexpr int k_max_message_depth = 64;

// Reads a message text: not JSON, too deep, not an object or without a string `cmd` → an
// error text ("bad bridge message: …").
shell::Result<CallMessage> parse_call_message(std::string_view text);

// Pieces other units fill in. An empty member falls back as its comment says.
struct CommandParts {
  // Body of `system_status`: the SystemStatus record as JSON text, keys `idleSecs` (number
  // or null), `fullscreen`, `inCall`, `doNotDisturb`. Called once a second: must return
  // quickly, never block. Empty: {"idleSecs":null,"fullscreen":false,"inCall":false,
  // "doNotDisturb":false}.
  std::function<std::string(shell::Shell&)> system_status;
  // Body of `set_tray_status` (after its arguments passed): updates the tray, swallowing
  // every failure. Empty: nothing happens.
  std::function<void(shell::Shell&, const std::string& text, bool paused)> set_tray_status;
  // The login-item launcher behind `autostart.is_enabled/enable/disable`. Empty: those
  // operations fail with "start at login is not available".
  std::function<shell::Result<bool>()> autostart_is_enabled;
  std::function<shell::Status()> autostart_enable;
  std::function<shell::Status()> autostart_disable;
  // Body of `voice.play` (after its species passed): starts that species' voice and returns at
  // once, never waiting for the sound server. Empty: the pet stays silent.
  std::function<void(std::string_view species)> play_voice;
};

// The settings window the open-settings routine creates.
shell::WindowOptions settings_window_options();

// The open-settings routine: brings the window labelled "settings" forward (unminimise, show,
// focus, each failure ignored) or creates it (failure ignored). Never a second one.
void open_settings(shell::Shell& shell);

// Answers one bridge call: the reply as JSON text or the error text. Main thread; never
// throws.
shell::Result<std::string> handle_call(shell::Shell& shell, const CommandParts& parts,
                                       const shell::Caller& caller, std::string_view name,
                                       const shell::Json& args);

// The same, bound to one shell and its parts, in the form AppConfig::on_call takes.
shell::CallHandler make_call_handler(shell::Shell& shell, CommandParts parts);

}  // namespace tabbynap::host
