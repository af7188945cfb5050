// The spine of start-up once the loop is ready: the setup hook's ten steps, and the rule
// for exit requests. Units that plug in fill `SetupParts`; an empty part is a step that
// does nothing, so the order of the rest never changes.
#pragma once

#include <filesystem>
#include <functional>

#include "shell/shell.hh"

namespace tabbynap::host {

struct SetupParts {
  // Step 2: the application configuration folder (main.cc: system::config_folder). Its
  // error stops start-up.
  std::function<shell::Result<std::filesystem::path>()> config_folder;
  // Step 4, first run only: switch start at login on. A failure is ignored.
  std::function<shell::Status()> enable_start_at_login;
  // Step 6: build the tray menu and place `TrayHandles` in the shared state. An error
  // stops start-up.
  std::function<shell::Status(shell::Shell&)> build_tray_menu;
  // Step 7: build the tray icon with that menu and its two handlers. An error stops
  // start-up.
  std::function<shell::Status(shell::Shell&)> build_tray_icon;
  // Step 9: start the detached update thread (it may later call Shell::restart). An error
  // stops start-up.
  std::function<shell::Status(shell::Shell&)> start_update_thread;
};

// The setup hook: runs the ten steps in order on the main thread.
//  1. no task-bar presence (nothing to do here: the pet window skips the task bar; only
//     the settings window, while the user has it open, takes a place there)
//  2. resolve the configuration folder (its error stops start-up)
//  3. load "settings.json" there (never fails; yields the first-run flag)
//  4. first run: enable start at login (failure ignored)
//  5. place `SettingsStore` in the shared state
//  6. tray menu and `TrayHandles`       7. tray icon
//  8. first run: the open-settings routine (failure ignored)
//  9. start the update thread            10. success
shell::Status run_setup(shell::Shell& shell, const SetupParts& parts);

// The exit rule: a request without a code (the last window closed) is refused; a request
// with a code proceeds.
void on_run_event(shell::ExitRequest& request);

}  // namespace tabbynap::host
