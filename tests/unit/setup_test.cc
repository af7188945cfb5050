// The setup hook's steps in order, the first-run actions, and the exit rule.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_shell.hh"
#include "host/app/setup.hh"
#include "host/settings_store.hh"
#include "temp_folder.hh"

namespace tabbynap {
namespace {

// Supplies setup steps that log their names in call order, some with what they saw in the shell.
// The lambdas keep a pointer to this object, so it has to outlive the parts and stay in place.
struct Recorder {
  std::vector<std::string> steps;
  host::SetupParts parts(const std::filesystem::path& folder) {
    host::SetupParts p;
    p.config_folder = [this, folder]() -> shell::Result<std::filesystem::path> {
      steps.push_back("folder");
      return folder;
    };
    p.enable_start_at_login = [this]() -> shell::Status {
      steps.push_back("start at login");
      // The first-run test still expects the tray steps after this failure, so only this step's
      // error is dropped.
      return shell::fail("no autostart folder");  // ignored
    };
    p.build_tray_menu = [this](shell::Shell& s) -> shell::Status {
      // The logged text depends on whether the store is already in the shell's state, which turns
      // the order of the two into something the test can compare.
      steps.push_back(s.state().get<SettingsStore>() ? "tray menu after store" : "tray menu before store");
      return {};
    };
    p.build_tray_icon = [this](shell::Shell&) -> shell::Status {
      steps.push_back("tray icon");
      return {};
    };
    p.start_update_thread = [this](shell::Shell& s) -> shell::Status {
      // Reports whether the settings window existed when the update step ran: it does on a first
      // run and doesn't with a damaged file.
      steps.push_back(s.has_window("settings") ? "update after settings window" : "update");
      return {};
    };
    return p;
  }
};

TEST(Setup, FirstRunWritesDefaultsEnablesStartAtLoginAndOpensSettingsAfterTheTray) {
  test::TempFolder home;
  const auto folder = home / "config" / "app.tabbynap.desktop";
  testing::FakeShell shell;
  Recorder r;
  ASSERT_TRUE(host::run_setup(shell, r.parts(folder)));
  EXPECT_EQ(r.steps, (std::vector<std::string>{"folder", "start at login", "tray menu after store", "tray icon",
                                               "update after settings window"}));
  EXPECT_TRUE(std::filesystem::exists(folder / "settings.json"));
  auto store = shell.state().get<SettingsStore>();
  ASSERT_TRUE(store);
  EXPECT_TRUE(store->first_run());
  EXPECT_EQ(store->path(), folder / "settings.json");
  ASSERT_TRUE(shell.windows.contains("settings"));
  // create_window for the settings window comes after both tray steps.
  EXPECT_EQ(shell.calls, std::vector<std::string>{"create_window settings"});
}

TEST(Setup, ADamagedFileKeepsDefaultsInMemoryAndOpensNothing) {
  test::TempFolder home;
  // A lone brace doesn't decode, but the file exists, so this doesn't count as a first run: no
  // start at login, no settings window, and the file keeps its content.
  test::write_file(home / "settings.json", "{");
  testing::FakeShell shell;
  Recorder r;
  ASSERT_TRUE(host::run_setup(shell, r.parts(home.path())));
  EXPECT_EQ(r.steps, (std::vector<std::string>{"folder", "tray menu after store", "tray icon", "update"}));
  EXPECT_EQ(test::read_file(home / "settings.json"), "{");
  EXPECT_FALSE(shell.windows.contains("settings"));
  EXPECT_FALSE(shell.state().get<SettingsStore>()->first_run());
}

TEST(Setup, AnOutOfRangeFileIsNormalisedInMemoryOnly) {
  test::TempFolder home;
  test::write_file(home / "settings.json", R"({"intervalMin": 500})");
  testing::FakeShell shell;
  Recorder r;
  ASSERT_TRUE(host::run_setup(shell, r.parts(home.path())));
  // 500 is clamped to the upper limit of 240 in the store, while the check below finds 500 still
  // on disk.
  EXPECT_EQ(shell.state().get<SettingsStore>()->settings().interval_min, 240u);
  EXPECT_EQ(test::read_file(home / "settings.json"), R"({"intervalMin": 500})");
}

TEST(Setup, StopsAtAFailingFolderTrayOrUpdateStep) {
  test::TempFolder home;
  {
    testing::FakeShell shell;
    Recorder r;
    auto parts = r.parts(home.path());
    parts.config_folder = []() -> shell::Result<std::filesystem::path> { return shell::fail("HOME is not set"); };
    auto s = host::run_setup(shell, parts);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), "HOME is not set");
    // The folder step fails before a store is put into the state, so nothing is left there.
    EXPECT_FALSE(shell.state().get<SettingsStore>());
  }
  {
    testing::FakeShell shell;
    Recorder r;
    auto parts = r.parts(home.path());
    parts.build_tray_icon = [](shell::Shell&) -> shell::Status { return shell::fail("no tray"); };
    auto s = host::run_setup(shell, parts);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), "no tray");
    // The replacement step logs nothing, so the tray menu is the last entry; an "update" entry
    // here would mean that setup went on after the failure.
    EXPECT_EQ(r.steps.back(), "tray menu after store");
  }
  {
    testing::FakeShell shell;
    Recorder r;
    auto parts = r.parts(home.path());
    parts.start_update_thread = [](shell::Shell&) -> shell::Status { return shell::fail("cannot start thread"); };
    EXPECT_FALSE(host::run_setup(shell, parts));
  }
  {
    // Steps other units fill may be empty: the rest runs in the same order.
    testing::FakeShell shell;
    host::SetupParts parts;
    // A folder of its own, because the earlier blocks ran setup on the temporary folder itself.
    // Without a settings file this is a first run, which is why the window opens.
    parts.config_folder = [&]() -> shell::Result<std::filesystem::path> { return home / "empty"; };
    EXPECT_TRUE(host::run_setup(shell, parts));
    EXPECT_TRUE(shell.windows.contains("settings"));
  }
}

TEST(ExitRule, RefusesOnlyRequestsWithoutACode) {
  shell::ExitRequest closed{std::nullopt};
  host::on_run_event(closed);
  EXPECT_TRUE(closed.refused);
  // Includes 0 to show that a code of zero is still a code and differs from having none.
  for (int code : {0, 1, 3}) {
    shell::ExitRequest asked{code};
    host::on_run_event(asked);
    EXPECT_FALSE(asked.refused) << code;
  }
}

}  // namespace
}  // namespace tabbynap
