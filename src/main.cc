// Startup and assembly of the desktop host: the registration order, the setup hook and the
// exit rule. Everything else lives behind these three.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "host/app/setup.hh"
#include "host/build_config.hh"
#include "host/autostart.hh"
#include "host/commands.hh"
#include "host/config/windows.hh"
#include "host/run_state.hh"
#include "host/single_instance.hh"
#include "host/status.hh"
#include "host/tray.hh"
#include "host/update/handover.hh"
#include "host/update/updater.hh"
#include "host/voice.hh"
#include "shell/gtk/gtk_shell.hh"
#include "shell/gtk/tray.hh"
#include "system/paths.hh"
#include "system/probes.hh"
#include "system/voice.hh"

#ifdef TABBYNAP_TEST_DRIVER
#include "driver/test_driver.hh"  // the desktop tests' build only
#endif

namespace {

using namespace tabbynap;

// Registration, in this order; each unit's start may stop the build.
// 1. The single-instance guard comes before anything else: a second copy hands its launch
//    to the first (which runs the open-settings routine) and ends with status 0.
shell::Plugin single_instance_guard() {
  return single_instance::guard_plugin([](shell::Shell& shell) { host::open_settings(shell); });
}

// 2. The login-item launcher: no extra launch arguments; an XDG autostart entry needs no
//    start of its own.
shell::Plugin login_item_launcher() { return {"login-item launcher", nullptr}; }

// 3. The update client: configured when its thread starts (setup step 9).
shell::Plugin update_client() { return {"update client", nullptr}; }

// The bodies of `system_status`, `set_tray_status`, `autostart.*` and `voice.play`.
host::CommandParts command_parts() {
  host::CommandParts parts;
  // Opened on the first call, on the main thread, once the display is up.
  parts.system_status = [probe = std::shared_ptr<StatusProbe>()](shell::Shell&) mutable {
    if (!probe) probe = system::make_linux_status_probe();
    return to_json(probe->measure());
  };
  parts.set_tray_status = [](shell::Shell& shell, const std::string& text, bool paused) {
    host::set_tray_status(shell, text, paused);
  };
  parts.autostart_is_enabled = host::autostart::is_enabled;
  parts.autostart_enable = host::autostart::enable;
  parts.autostart_disable = host::autostart::disable;
  // The sound server is reached on the first call, not at start: a pet kept silent never
  // opens a connection.
  parts.play_voice = [player = std::shared_ptr<system::VoicePlayer>()](std::string_view species) mutable {
    if (!player) player = system::make_pulse_voice();
    player->play(host::voice::bundle_voice(species));
  };
  return parts;
}

// The setup steps: the configuration folder (2); from other units start at login (4),
// tray (6, 7) and the update thread (9).
// A new copy has this long to start and say so before the old one comes back.
constexpr std::chrono::seconds k_handover_patience{30};

// What the update thread leaves for after the loop: written inside the exit gate, read after
// it is closed.
using PendingInstall = std::optional<update::Installed>;

host::SetupParts setup_parts(std::shared_ptr<update::ExitGate> update_gate,
                             std::shared_ptr<PendingInstall> pending) {
  host::SetupParts parts;
  parts.config_folder = []() -> shell::Result<std::filesystem::path> {
    auto folder = system::config_folder();
    if (auto* error = std::get_if<std::string>(&folder)) return shell::fail(*error);
    return std::get<std::filesystem::path>(folder);
  };
  parts.enable_start_at_login = host::autostart::enable;
  parts.build_tray_menu = host::build_tray_menu;
  parts.build_tray_icon = host::build_tray_icon;
  parts.start_update_thread = [update_gate, pending](shell::Shell& shell) -> shell::Status {
    if (!build_config::self_updating()) return {};  // the package manager updates this copy
    update::UpdateJob job;
    job.install.gate = update_gate;
    job.restart = [&shell, pending](const update::Installed& installed) {
      *pending = installed;
      shell.restart(installed.executable);
    };
    auto started = update::start_update_check(std::move(job));
    if (!started) return shell::fail(started.error());
    return {};
  };
  return parts;
}

}  // namespace

int main(int argc, char** argv) {
  // Asked by a release check before a swap (and by people): no display, no guard, no files.
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    const std::string_view version = build_config::version();
    std::printf("%.*s\n", static_cast<int>(version.size()), version.data());
    return 0;
  }
  // Run as root through pkexec by the user's side of an update: no display, no guard either.
  if (argc >= 2 && std::string_view(argv[1]) == update::k_install_option) {
    return update::run_privileged_install(argc - 2, argv + 2);
  }
  // Before any thread or process starts: the channel of a hand-over is not theirs to inherit.
  update::claim_started_channel();
  // What the copy before this one kept, when an update's restart started this one. Taken out
  // of the environment before any thread runs, so nothing this copy starts inherits it.
  auto run_keeper = std::make_shared<host::RunKeeper>();
  run_keeper->kept = host::take_carried(std::getenv(host::k_carried_state_variable));
  ::unsetenv(host::k_carried_state_variable);
  std::string carried;
  // The update thread outlives the loop; past this gate it no longer touches the shell.
  const auto update_gate = std::make_shared<update::ExitGate>();
  const auto pending = std::make_shared<PendingInstall>();
  int code = 0;
  {
    shell::gtk::GtkShell app;
    app.set_tray_backend(shell::gtk::make_indicator_tray());
    shell::AppConfig config = host::config::app_config();
    config.plugins = {single_instance_guard(), login_item_launcher(), update_client()};
    config.on_call = host::make_call_handler(app, command_parts());
    if (auto built = app.build(std::move(config)); !built) {
      std::fprintf(stderr, "error while building Tabbynap: %s\n", built.error().c_str());
      return 1;
    }
#ifdef TABBYNAP_TEST_DRIVER
    testing::attach_test_driver(app);
#endif
    host::keep_for_run(app, run_keeper);
    const host::SetupParts parts = setup_parts(update_gate, pending);
    auto status = app.run(
        [&parts](shell::Shell& shell) {
          auto done = host::run_setup(shell, parts);
          // Up and running: a copy that handed over to this one may let go.
          if (done) update::say_started();
          return done;
        },
        host::on_run_event);
    update_gate->close();
    if (!status) {
      std::fprintf(stderr, "%s\n", status.error().c_str());
      return 1;
    }
    code = status.value();
    if (!app.restart_requested()) pending->reset();
    if (*pending) carried = host::carried_text(app);
  }  // the windows, the tray and the single-instance guard end with the shell
  if (*pending) {
    // The pause and a snooze go on in the new copy (or in this one, should it come back).
    if (!carried.empty()) ::setenv(host::k_carried_state_variable, carried.c_str(), 1);
    return update::hand_over(**pending, k_handover_patience);
  }
  return code;
}
