/*
 * Drives the tray code against a fake shell that records calls, events, exits and tray contents.
 * The cases follow the tray's life: the menu's entries, what a choice does, building the handles
 * and the icon, then status updates from the page. The handles kept in the shell's state link the
 * menu to later updates, so the status cases build the menu first and the icon second. Failures
 * are injected by naming a shell operation in the fake's failing set.
 */
#include "host/tray.hh"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/icons.hh"
#include "unit/fake_shell.hh"

namespace tabbynap::host {
namespace {

using Kind = shell::MenuEntry::Kind;
using testing::FakeShell;

TEST(TrayMenu, HoldsTheTenEntriesInOrder) {
  struct Row {
    Kind kind;
    const char* id;
    const char* text;
    bool enabled;
  };
  const Row expected[] = {
      {Kind::text, "status", "距離下次休息：--:--", false},
      {Kind::separator, "", "", true},
      {Kind::text, "remind-now", "立刻提醒一次", true},
      {Kind::check, "pause", "暫停提醒（專注模式）", true},
      {Kind::text, "pause-30m", "暫停 30 分鐘", true},
      {Kind::text, "pause-1h", "暫停 1 小時", true},
      {Kind::text, "pause-morning", "暫停到明天早上", true},
      {Kind::text, "settings", "設定…", true},
      {Kind::separator, "", "", true},
      {Kind::text, "quit", "結束喵歇站", true},
  };
  const auto menu = tray_menu();
  // Stops here on a wrong size, because the loop indexes the expected rows by the menu's length.
  ASSERT_EQ(menu.size(), std::size(expected));
  for (std::size_t i = 0; i < menu.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(menu[i].kind, expected[i].kind);
    EXPECT_EQ(menu[i].id, expected[i].id);
    EXPECT_EQ(menu[i].text, expected[i].text);
    // The enabled flag of a separator is left open, so the true in those rows is not compared.
    if (menu[i].kind != Kind::separator) {
      EXPECT_EQ(menu[i].enabled, expected[i].enabled);
    }
    EXPECT_FALSE(menu[i].checked);
  }
}

TEST(TrayMenu, ChoicesFollowTheHandlerTable) {
  struct Case {
    const char* id;
    std::vector<std::string> calls;
  };
  // Ids must match whole: another case, a trailing space or a cut-off prefix does nothing.
  // "toggle-pause" is what the "pause" entry emits, not an id itself, so choosing it is ignored
  // too.
  const Case cases[] = {
      {"quit", {"exit 0"}},
      {"pause", {"emit tray-action \"toggle-pause\""}},
      {"pause-30m", {"emit tray-action \"pause-30m\""}},
      {"pause-1h", {"emit tray-action \"pause-1h\""}},
      {"pause-morning", {"emit tray-action \"pause-morning\""}},
      {"remind-now", {"emit tray-action \"remind-now\""}},
      {"settings", {"create_window settings"}},
      {"status", {}},
      {"", {}},
      {"Quit", {}},
      {"remind-now ", {}},
      {"pause-", {}},
      {"pause-30", {}},
      {"toggle-pause", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    FakeShell shell;
    on_tray_menu(shell, c.id);
    EXPECT_EQ(shell.calls, c.calls);
  }
  EXPECT_EQ(tray_action("quit"), TrayAction::quit);
  EXPECT_EQ(tray_action("pause"), TrayAction::toggle_pause);
  EXPECT_EQ(tray_action("pause-30m"), TrayAction::pause_30m);
  EXPECT_EQ(tray_action("pause-1h"), TrayAction::pause_1h);
  EXPECT_EQ(tray_action("pause-morning"), TrayAction::pause_morning);
  EXPECT_EQ(tray_action("settings"), TrayAction::open_settings);
  EXPECT_EQ(tray_action("remind-now"), TrayAction::remind_now);
  EXPECT_EQ(tray_action("status"), TrayAction::none);
}

TEST(TrayMenu, SettingsBringsAnOpenWindowForwardAndEmitFailuresAreDropped) {
  FakeShell shell;
  // Indexing adds the entry, so the settings window already exists, hidden. The choice then brings
  // it forward instead of calling create_window.
  shell.windows["settings"].visible = false;
  on_tray_menu(shell, "settings");
  EXPECT_EQ(shell.calls,
            (std::vector<std::string>{"unminimize settings", "show settings", "focus settings"}));

  FakeShell failing;
  failing.failing.insert("emit");
  for (const char* id : {"pause", "pause-30m", "pause-1h", "pause-morning"})
    on_tray_menu(failing, id);
  on_tray_menu(failing, "remind-now");
  EXPECT_TRUE(failing.events.empty());
  // A refused emit must not end the program either.
  EXPECT_TRUE(failing.exits.empty());
}

TEST(TrayBuild, PlacesTheHandlesThenBuildsTheIcon) {
  FakeShell shell;
  ASSERT_TRUE(build_tray_menu(shell));
  auto handles = shell.state().get<TrayHandles>();
  // The handles are read through this pointer below, so a missing entry has to end the test here.
  ASSERT_NE(handles, nullptr);
  EXPECT_EQ(handles->tray, "tabbynap-tray");
  EXPECT_EQ(handles->status, "status");
  EXPECT_EQ(handles->pause, "pause");

  ASSERT_TRUE(build_tray_icon(shell));
  ASSERT_TRUE(shell.trays.contains("tabbynap-tray"));
  const auto& tray = shell.trays["tabbynap-tray"];
  // Comparing addresses shows that the icon refers to the embedded image bytes themselves, not to
  // a copy.
  EXPECT_EQ(tray.options.icon_png.data(), icons::tray_png().data());
  EXPECT_EQ(tray.options.icon_png.size(), icons::tray_png().size());
  EXPECT_FALSE(tray.options.icon_as_template);
  EXPECT_TRUE(tray.options.menu_on_left_click);
  EXPECT_EQ(tray.tooltip, "喵歇站");
  EXPECT_EQ(tray.title, "");  // only the image until the page reports
  EXPECT_EQ(tray.item_text.at("status"), "距離下次休息：--:--");
  EXPECT_FALSE(tray.item_checked.at("pause"));

  // The handlers the icon carries are the table's, and a click on the icon does nothing.
  shell.clear_calls();
  tray.options.on_icon_event(shell);
  // The calls made while building were cleared above, so anything found here would come from the
  // click.
  EXPECT_TRUE(shell.calls.empty());
  tray.options.on_menu(shell, "quit");
  EXPECT_EQ(shell.exits, std::vector<int>{0});
}

TEST(TrayBuild, AFailureToBuildTheIconIsReturned) {
  FakeShell shell;
  shell.failing.insert("create_tray");
  auto status = build_tray_icon(shell);
  ASSERT_FALSE(status);
  // The shell's own error text reaches the caller unchanged.
  EXPECT_EQ(status.error(), "cannot create tray");
}

TEST(TrayStatus, ShowsTheTextInThreePlacesAndTheCheckMark) {
  struct Case {
    const char* text;
    bool paused;
    const char* tooltip;
    const char* status;
  };
  // The title takes the text as it is, while the tooltip and the status entry put their own prefix
  // before it; an empty text leaves just the prefix. The check mark follows the flag and not the
  // wording, which is why "12:34" appears both paused and not paused.
  const Case cases[] = {
      {"12:34", false, "喵歇站 · 12:34", "距離下次休息：12:34"},
      {"已暫停", true, "喵歇站 · 已暫停", "距離下次休息：已暫停"},
      {"已暫停到 15:30", true, "喵歇站 · 已暫停到 15:30", "距離下次休息：已暫停到 15:30"},
      {"已暫停到明天 08:00", true, "喵歇站 · 已暫停到明天 08:00",
       "距離下次休息：已暫停到明天 08:00"},
      {"12:34", true, "喵歇站 · 12:34", "距離下次休息：12:34"},
      {"", false, "喵歇站 · ", "距離下次休息："},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A fresh shell for each case keeps the title or check mark of one row from passing for that
    // of the next.
    FakeShell shell;
    ASSERT_TRUE(build_tray_menu(shell));
    ASSERT_TRUE(build_tray_icon(shell));
    set_tray_status(shell, c.text, c.paused);
    const auto& tray = shell.trays["tabbynap-tray"];
    EXPECT_EQ(tray.title, c.text);
    EXPECT_EQ(tray.tooltip, c.tooltip);
    EXPECT_EQ(tray.item_text.at("status"), c.status);
    EXPECT_EQ(tray.item_checked.at("pause"), c.paused);
  }
}

TEST(TrayStatus, SkipsWhatIsMissingAndDropsFailures) {
  FakeShell nothing;
  set_tray_status(nothing, "1:00", true);
  // Without handles or an icon the update makes no shell call at all.
  EXPECT_EQ(nothing.calls, std::vector<std::string>{});

  // Handles without an icon: only the menu items change.
  FakeShell menu_only;
  ASSERT_TRUE(build_tray_menu(menu_only));
  set_tray_status(menu_only, "1:00", true);
  // The whole record is compared, so this also shows that no title or tooltip call is tried
  // without an icon, and that building the menu alone calls nothing the fake records.
  EXPECT_EQ(menu_only.calls,
            (std::vector<std::string>{"set_menu_item_text tabbynap-tray status 距離下次休息：1:00",
                                      "set_menu_item_checked tabbynap-tray pause true"}));

  // One failing change does not stop the others.
  FakeShell shell;
  ASSERT_TRUE(build_tray_menu(shell));
  ASSERT_TRUE(build_tray_icon(shell));
  // Set after the build, so the icon is created normally and the two refused changes have starting
  // values to keep.
  shell.failing = {"set_tray_tooltip", "set_menu_item_text"};
  set_tray_status(shell, "休息時間", true);
  const auto& tray = shell.trays["tabbynap-tray"];
  EXPECT_EQ(tray.title, "休息時間");
  // The tooltip and the status entry still hold what the build gave them, while the title and the
  // check mark have moved on.
  EXPECT_EQ(tray.tooltip, "喵歇站");
  EXPECT_EQ(tray.item_text.at("status"), "距離下次休息：--:--");
  EXPECT_TRUE(tray.item_checked.at("pause"));
}

}  // namespace
}  // namespace tabbynap::host
