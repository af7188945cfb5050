#include "host/app/setup.hh"

#include <memory>
#include <variant>

#include "host/commands.hh"
#include "host/page_storage.hh"
#include "host/settings_store.hh"

namespace tabbynap::host {

namespace {

shell::Result<std::filesystem::path> resolve_config_folder(const SetupParts& parts) {
  if (!parts.config_folder) return shell::fail("no configuration folder");
  return parts.config_folder();
}

shell::Status run_step(const std::function<shell::Status(shell::Shell&)>& step, shell::Shell& shell) {
  if (!step) return {};
  return step(shell);
}

}  // namespace

shell::Status run_setup(shell::Shell& shell, const SetupParts& parts) {
  // 1. No task-bar presence: the pet window skips the task bar already. The settings window
  //    stands there while it is open, as the way back to it where no tray shows.

  // 2. The configuration folder.
  auto folder = resolve_config_folder(parts);
  if (!folder) return shell::fail(folder.error());

  // 3. The settings in force; never fails.
  auto path = folder.value() / "settings.json";
  LoadedSettings loaded = load_settings_at_start(path);

  // 4. A first run switches start at login on; if that fails the user can do it later.
  if (loaded.first_run && parts.enable_start_at_login) (void)parts.enable_start_at_login();

  // 5. The shared record of the settings.
  shell.state().place(
      std::make_shared<SettingsStore>(path, loaded.settings, loaded.first_run, loaded.unreadable));
  // And what the pet keeps beside them: its rest history.
  shell.state().place(std::make_shared<PageStorage>(folder.value() / "storage.json"));

  // 6–7. The tray menu with its handles, then the icon.
  if (auto s = run_step(parts.build_tray_menu, shell); !s) return s;
  if (auto s = run_step(parts.build_tray_icon, shell); !s) return s;

  // 8. A first run opens the settings window once the tray exists.
  if (loaded.first_run) open_settings(shell);

  // 9. The update check on its own detached thread.
  if (auto s = run_step(parts.start_update_thread, shell); !s) return s;

  // 10.
  return {};
}

void on_run_event(shell::ExitRequest& request) {
  // Closing the last window leaves the program running in the tray; only an explicit exit
  // (quit, or an update's restart) carries a code.
  if (!request.code) request.refuse();
}

}  // namespace tabbynap::host
