// Startup and assembly of the desktop host: the registration order, the setup hook and the
// exit rule. Everything else lives behind these three.
#include <cstdio>
#include <utility>

#include "host/app/setup.hh"
#include "host/commands.hh"
#include "host/config/windows.hh"
#include "shell/gtk/gtk_shell.hh"
#include "system/paths.hh"

#ifdef TABBYNAP_TEST_DRIVER
#include "driver/test_driver.hh"  // the desktop tests' build only
#endif

namespace {

using namespace tabbynap;

// Registration, in this order; each unit's start may stop the build.
// 1. The single-instance guard comes before anything else: a second copy hands its launch
//    to the first (which runs the open-settings routine) and ends with status 0.
shell::Plugin single_instance_guard(shell::Shell&) { return {"single-instance guard", nullptr}; }

// 2. The login-item launcher: no extra launch arguments.
shell::Plugin login_item_launcher() { return {"login-item launcher", nullptr}; }

// 3. The update client.
shell::Plugin update_client() { return {"update client", nullptr}; }

// The bodies other units supply for `system_status`, `set_tray_status` and `autostart.*`.
host::CommandParts command_parts() { return {}; }

// The setup steps: the configuration folder (2); from other units start at login (4),
// tray (6, 7) and the update thread (9).
host::SetupParts setup_parts() {
  host::SetupParts parts;
  parts.config_folder = []() -> shell::Result<std::filesystem::path> {
    auto folder = system::config_folder();
    if (auto* error = std::get_if<std::string>(&folder)) return shell::fail(*error);
    return std::get<std::filesystem::path>(folder);
  };
  return parts;
}

}  // namespace

int main() {
  shell::gtk::GtkShell app;
  shell::AppConfig config = host::config::app_config();
  config.plugins = {single_instance_guard(app), login_item_launcher(), update_client()};
  config.on_call = host::make_call_handler(app, command_parts());
  if (auto built = app.build(std::move(config)); !built) {
    std::fprintf(stderr, "error while building Tabbynap: %s\n", built.error().c_str());
    return 1;
  }
#ifdef TABBYNAP_TEST_DRIVER
  testing::attach_test_driver(app);
#endif
  const host::SetupParts parts = setup_parts();
  auto status = app.run([&parts](shell::Shell& shell) { return host::run_setup(shell, parts); },
                        host::on_run_event);
  if (!status) {
    std::fprintf(stderr, "%s\n", status.error().c_str());
    return 1;
  }
  return status.value();
}
