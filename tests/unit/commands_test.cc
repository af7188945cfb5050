// The bridge's door: every program command's paths and errors, the argument rules, the
// open-settings routine and the window operations, against the recording fake shell.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fake_shell.hh"
#include "host/commands.hh"
#include "host/config/windows.hh"
#include "host/settings.hh"
#include "host/settings_store.hh"
#include "temp_folder.hh"

namespace tabbynap {
namespace {

using shell::Json;

// A caller is a window label and the address of the page that calls. The two are checked
// separately, so tests below vary one while the other stays valid.
const shell::Caller k_pet{"pet", "tabbynap://localhost/index.html"};
const shell::Caller k_settings_page{"settings", "tabbynap://localhost/settings.html"};

// The default record as the exact reply text. Comparing it as a string also pins the order of the
// keys and the absence of spaces; tests that change a value parse it first and compare the records
// instead.
constexpr std::string_view k_defaults_compact =
    R"({"species":"cat","name":"咪咪","intervalMin":30,"breakMin":3,"timing":"active",)"
    R"("dismiss":"feed","size":"m","activity":"normal","sound":"remind","autoQuiet":true,"strict":false})";

// Gives each test its own folder, a store holding the default settings, and a fake shell whose
// state shares that store. Commands reach the store through the shell, while the test can inspect
// it directly through store_.
class Commands : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = folder_ / "settings.json";
    // The store starts from defaults in memory and no file is written yet, so tests can take the
    // presence of settings.json as proof that a save happened.
    store_ = std::make_shared<SettingsStore>(path_, Settings{}, false);
    shell_.state().place(store_);
  }

  // Sends a command through the same entry point for every test, with empty arguments from the pet
  // window unless told otherwise. A success carries the reply as JSON text, so a command with
  // nothing to say answers "null".
  shell::Result<std::string> call(std::string_view name, const Json& args = Json::object(),
                                  const shell::Caller& caller = k_pet) {
    return host::handle_call(shell_, parts_, caller, name, args);
  }

  // Members are destroyed in reverse order, so being declared first keeps the folder alive until
  // the store and the shell are gone.
  test::TempFolder folder_;
  std::filesystem::path path_;
  std::shared_ptr<SettingsStore> store_;
  testing::FakeShell shell_;
  // Starts with no hooks set. A test assigns those it needs; the commands behind the others must
  // still answer, some with an error and some with a default.
  host::CommandParts parts_;
};

TEST_F(Commands, GetSettingsRepliesTheRecordInForceCompact) {
  auto reply = call("get_settings");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply.value(), k_defaults_compact);
  // Extra arguments are ignored.
  EXPECT_EQ(call("get_settings", Json{{"unused", 1}}).value(), k_defaults_compact);
}

// The record sent names two fields only. The missing ones come from the defaults, and 500 minutes
// is brought down to 240 rather than refused.
TEST_F(Commands, SaveSettingsNormalisesWritesAndTellsEveryPage) {
  auto reply = call("save_settings", Json{{"settings", Json{{"intervalMin", 500}, {"name", "小黑"}}}});
  ASSERT_TRUE(reply) << reply.error();
  auto expected = Json::parse(k_defaults_compact);
  expected["intervalMin"] = 240;
  expected["name"] = "小黑";
  EXPECT_EQ(Json::parse(reply.value()), expected);
  // The file holds the pretty form of the same record; memory holds it too.
  EXPECT_EQ(Json::parse(test::read_file(path_)), expected);
  // Compared as text: a later read gives the very reply that the save gave.
  EXPECT_EQ(call("get_settings").value(), reply.value());
  // The event carries exactly the reply, once.
  ASSERT_EQ(shell_.events.size(), 1u);
  EXPECT_EQ(shell_.events[0].first, "settings-changed");
  EXPECT_EQ(shell_.events[0].second, reply.value());
}

// A name of spaces counts as no name, so the default one takes its place. The save still succeeds
// and still sends its event, although the record ends up equal to the one before.
TEST_F(Commands, SaveSettingsWithABlankNameRepliesTheDefaults) {
  auto reply = call("save_settings", Json{{"settings", Json{{"name", "  "}}}});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply.value(), k_defaults_compact);
  ASSERT_EQ(shell_.events.size(), 1u);
  EXPECT_EQ(shell_.events[0].second, k_defaults_compact);
}

// One refused call. The label becomes part of the test's name, so it must be unique and use only
// letters, digits and underscores.
struct BadArgs {
  const char* label;
  std::string command;
  Json args;
};

// Joins the fixture with the parameter, so every row runs with a fresh store, folder and shell.
class CommandArguments : public Commands, public ::testing::WithParamInterface<BadArgs> {};

// A refused call must leave no trace: no file, no event, the same record in memory and no setter
// called on the window.
TEST_P(CommandArguments, FailWithTheArgumentErrorAndChangeNothing) {
  const auto& c = GetParam();
  auto reply = call(c.command, c.args);
  ASSERT_FALSE(reply);
  // Searching backwards from position 0 can match only at the start, so this asks whether the
  // error begins with the prefix. The rest of the message is left free.
  EXPECT_EQ(reply.error().rfind("invalid args for " + c.command + ": ", 0), 0u) << reply.error();
  EXPECT_FALSE(std::filesystem::exists(path_));
  EXPECT_TRUE(shell_.events.empty());
  EXPECT_EQ(call("get_settings").value(), k_defaults_compact);
  // Looks only for lines that begin with set_, so a plain query such as asking for the displays
  // may appear in the record.
  for (auto& line : shell_.calls) EXPECT_EQ(line.rfind("set_", 0), std::string::npos) << line;
}

// The rows cover missing keys, wrong types and values out of range. There is no conversion between
// types: "30" is not a number, 1 is not a boolean, and null is not a missing key. Bounds differ by
// field: an interval of 500 is clamped in an earlier test, while a break of -1 or 2.5 is refused
// here. The 17 boxes are each valid, so that row fails by their number alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandArguments,
    ::testing::Values(
        BadArgs{"save_missing", "save_settings", Json::object()},
        BadArgs{"save_args_not_object", "save_settings", Json::array({1, 2})},
        BadArgs{"save_interval_as_text", "save_settings", Json{{"settings", Json{{"intervalMin", "30"}}}}},
        BadArgs{"save_null_key", "save_settings", Json{{"settings", Json{{"name", nullptr}}}}},
        BadArgs{"save_not_a_record", "save_settings", Json{{"settings", "cat"}}},
        BadArgs{"save_fraction", "save_settings", Json{{"settings", Json{{"breakMin", 2.5}}}}},
        BadArgs{"save_negative", "save_settings", Json{{"settings", Json{{"breakMin", -1}}}}},
        BadArgs{"tray_missing_paused", "set_tray_status", Json{{"text", "12:00"}}},
        BadArgs{"tray_missing_text", "set_tray_status", Json{{"paused", false}}},
        BadArgs{"tray_text_number", "set_tray_status", Json{{"text", 12}, {"paused", false}}},
        BadArgs{"tray_paused_text", "set_tray_status", Json{{"text", "x"}, {"paused", "false"}}},
        BadArgs{"position_missing_y", "window.set_position", Json{{"x", 1}}},
        BadArgs{"position_text", "window.set_position", Json{{"x", "1"}, {"y", 2}}},
        BadArgs{"position_huge", "window.set_position", Json{{"x", 1e300}, {"y", 2}}},
        BadArgs{"size_zero", "window.set_size", Json{{"width", 0}, {"height", 2}}},
        BadArgs{"ignore_number", "window.set_ignore_cursor_events", Json{{"ignore", 1}}},
        BadArgs{"composited_text", "window.set_composited", Json{{"composited", "yes"}}},
        BadArgs{"drawn_missing", "window.set_drawn_boxes", Json::object()},
        BadArgs{"drawn_not_array", "window.set_drawn_boxes", Json{{"boxes", Json{{"x", 0}}}}},
        BadArgs{"drawn_box_text", "window.set_drawn_boxes",
                Json{{"boxes", Json::array({Json{{"x", "0"}, {"y", 0}, {"width", 1}, {"height", 1}}})}}},
        BadArgs{"drawn_negative_size", "window.set_drawn_boxes",
                Json{{"boxes", Json::array({Json{{"x", 0}, {"y", 0}, {"width", -5}, {"height", 1}}})}}},
        BadArgs{"drawn_huge", "window.set_drawn_boxes",
                Json{{"boxes", Json::array({Json{{"x", 1e300}, {"y", 0}, {"width", 1}, {"height", 1}}})}}},
        BadArgs{"drawn_too_many", "window.set_drawn_boxes",
                Json{{"boxes", Json(std::vector<Json>(17, Json{{"x", 0}, {"y", 0}, {"width", 1}, {"height", 1}}))}}},
        BadArgs{"on_top_missing", "window.set_always_on_top", Json::object()},
        BadArgs{"watch_missing", "window.watch_pointer", Json::object()},
        BadArgs{"watch_text", "window.watch_pointer", Json{{"everyMs", "120"}}},
        BadArgs{"watch_too_fast", "window.watch_pointer", Json{{"everyMs", 1}}},
        BadArgs{"watch_too_slow", "window.watch_pointer", Json{{"everyMs", 1e6}}},
        BadArgs{"slow_missing", "window.slow_pointer", Json::object()},
        BadArgs{"slow_text", "window.slow_pointer", Json{{"share", "0.45"}}},
        BadArgs{"slow_stuck", "window.slow_pointer", Json{{"share", 0}}},
        BadArgs{"slow_faster", "window.slow_pointer", Json{{"share", 1.5}}},
        BadArgs{"cursor_null", "window.set_cursor_position", Json{{"x", nullptr}, {"y", 0}}},
        BadArgs{"pet_missing_frames", "window.draw_pet", Json{{"box", nullptr}, {"hit", nullptr}}},
        BadArgs{"pet_missing_hit", "window.draw_pet", Json{{"frames", Json::array()}, {"box", nullptr}}},
        BadArgs{"pet_unknown_op", "window.draw_pet",
                Json{{"frames", Json::array({Json{{"delayMs", 0}, {"ops", {99}}, {"strings", Json::array()}}})},
                     {"box", nullptr}, {"hit", nullptr}}},
        BadArgs{"emit_no_name", "event.emit", Json{{"payload", 1}}},
        BadArgs{"emit_bad_name", "event.emit", Json{{"event", "a b"}}}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

// Memory is updated even though the write fails, so the pet goes on with the new values. The
// caller gets the error and the other pages get no event.
TEST_F(Commands, SaveSettingsWhenTheFileCannotBeWrittenKeepsTheNewRecordAndSendsNothing) {
  // Each branch makes the write fail in its own way: for root the parent of settings.json is a
  // plain file, for other users the folder has lost its write permission.
  if (::geteuid() == 0) {
    // root writes into read-only folders; a file where the folder should be fails for all.
    path_ = folder_ / "blocker" / "settings.json";
    test::write_file(folder_ / "blocker", "not a folder");
  } else {
    ::chmod(folder_.path().c_str(), 0500);
  }
  // Built again because path_ may have changed above, and the store from SetUp keeps the old one.
  // A second shell receives it, since the fixture's shell already has a store in its state.
  store_ = std::make_shared<SettingsStore>(path_, Settings{}, false);
  testing::FakeShell fresh;
  fresh.state().place(store_);
  // Calls the entry point directly, because call() is tied to the fixture's shell.
  auto reply = host::handle_call(fresh, parts_, k_pet, "save_settings",
                                 Json{{"settings", Json{{"intervalMin", 45}}}});
  ::chmod(folder_.path().c_str(), 0700);
  // The folder's permissions are already back at this point. A failed ASSERT leaves the test at
  // once, and a folder still read-only could not be emptied afterwards.
  ASSERT_FALSE(reply);
  EXPECT_FALSE(reply.error().empty());
  // The arguments were good, so the message must not blame them.
  EXPECT_EQ(reply.error().find("invalid args"), std::string::npos);
  EXPECT_TRUE(fresh.events.empty());
  auto now = host::handle_call(fresh, parts_, k_pet, "get_settings", Json::object());
  // The 45 is the value whose write failed, now read back from memory.
  EXPECT_EQ(Json::parse(now.value())["intervalMin"], 45);
}

// The event is the last step of a save. When it fails, the shell's own message comes back, yet the
// file and the memory both hold the 5 already, so an error reply does not mean that nothing was
// saved.
TEST_F(Commands, SaveSettingsWhenTheEventCannotBeSentFailsAfterSaving) {
  shell_.failing.insert("emit");
  auto reply = call("save_settings", Json{{"settings", Json{{"breakMin", 5}}}});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "cannot emit");
  EXPECT_EQ(Json::parse(test::read_file(path_))["breakMin"], 5);
  EXPECT_EQ(Json::parse(call("get_settings").value())["breakMin"], 5);
}

TEST_F(Commands, SaveSettingsReleasesTheLockBeforeTheEvent) {
  // A listener that reads the settings from inside the event would deadlock otherwise.
  struct ReadingShell : testing::FakeShell {
    std::string seen;
    shell::Status emit(std::string_view event, std::string_view payload) override {
      // Reads through the same store that the save is using. Seeing the new name here also proves
      // that the record was replaced before the event went out.
      seen = state().get<SettingsStore>()->settings().name;
      return FakeShell::emit(event, payload);
    }
  } reading;
  reading.state().place(store_);
  auto reply = host::handle_call(reading, parts_, k_pet, "save_settings",
                                 Json{{"settings", Json{{"name", "阿福"}}}});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reading.seen, "阿福");
}

// The command still returns a reply after asking for the exit, because the fake only records the
// code.
TEST_F(Commands, QuitAppExitsWithZero) {
  auto reply = call("quit_app");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply.value(), "null");
  EXPECT_EQ(shell_.exits, std::vector<int>{0});
}

// The window is found again by its label. The first call creates it, and later calls only bring
// the existing one forward, so its size, title and page are set once.
TEST_F(Commands, OpenSettingsCreatesOneWindowThenBringsItForward) {
  ASSERT_EQ(call("open_settings").value(), "null");
  ASSERT_TRUE(shell_.windows.contains("settings"));
  const auto& w = shell_.windows.at("settings");
  EXPECT_EQ(w.options.page, "/settings.html");
  EXPECT_EQ(w.options.title, "喵歇站 設定");
  EXPECT_EQ(w.options.width, 460);
  EXPECT_EQ(w.options.height, 720);
  ASSERT_TRUE(w.options.min_size);
  EXPECT_EQ(*w.options.min_size, (shell::Size{400, 520}));
  // Where no tray shows, the task bar and the window switcher are the way back to it.
  EXPECT_FALSE(w.options.skip_taskbar);

  // Puts the fake window in the state a user could leave it in, so that the effects of the second
  // call can be seen and not just its calls.
  shell_.windows.at("settings").minimized = true;
  shell_.windows.at("settings").focused = false;
  shell_.clear_calls();
  ASSERT_EQ(call("open_settings").value(), "null");
  // The order matters to this check: the window is restored and shown before it is asked to take
  // the focus.
  EXPECT_EQ(shell_.calls, (std::vector<std::string>{"unminimize settings", "show settings", "focus settings"}));
  EXPECT_FALSE(shell_.windows.at("settings").minimized);
  EXPECT_TRUE(shell_.windows.at("settings").focused);
  EXPECT_EQ(shell_.windows.size(), 1u);
}

// Opening settings is done as well as it can be: the reply is "null" even when the window was
// never created.
TEST_F(Commands, OpenSettingsIgnoresEveryFailure) {
  shell_.failing = {"create_window"};
  EXPECT_EQ(call("open_settings").value(), "null");
  EXPECT_FALSE(shell_.windows.contains("settings"));

  // Assigning the set replaces it whole, so create_window works again from here on and only the
  // steps for an existing window fail.
  shell_.failing = {"unminimize", "show"};
  host::open_settings(shell_);  // creates it now
  shell_.failing = {"unminimize", "show", "focus"};
  shell_.clear_calls();
  EXPECT_EQ(call("open_settings").value(), "null");
  // All three steps fail and all three are still recorded, so one failure does not stop the next
  // step.
  EXPECT_EQ(shell_.calls.size(), 3u);
}

// Both commands pass through hooks in the parts. With no hook for the system status, the reply is
// a fixed record with no idle time and every flag false.
TEST_F(Commands, SetTrayStatusAndSystemStatusUseTheirParts) {
  std::vector<std::string> seen;
  parts_.set_tray_status = [&](shell::Shell&, const std::string& text, bool paused) {
    seen.push_back(text + (paused ? " paused" : " running"));
  };
  // The unknown key is ignored, and the hook receives the text and the flag already taken out of
  // the JSON.
  EXPECT_EQ(call("set_tray_status", Json{{"text", "12:34"}, {"paused", true}, {"extra", 1}}).value(), "null");
  EXPECT_EQ(seen, std::vector<std::string>{"12:34 paused"});

  EXPECT_EQ(Json::parse(call("system_status").value()),
            Json::parse(R"({"idleSecs":null,"fullscreen":false,"inCall":false,"doNotDisturb":false})"));
  parts_.system_status = [](shell::Shell&) { return std::string(R"({"idleSecs":3.0,"fullscreen":true,"inCall":false})"); };
  // Compared as text, so the hook's string must pass untouched: 3.0 keeps its decimal and no
  // missing key is filled in.
  EXPECT_EQ(call("system_status").value(), R"({"idleSecs":3.0,"fullscreen":true,"inCall":false})");
}

// Two kinds of refusal have their own messages: a name nobody knows, and a known operation that
// this caller may not use. The calls recorded by the shell stay empty in both cases.
TEST_F(Commands, UnknownNamesAndRefusedOperationsFailBeforeAnythingRuns) {
  EXPECT_EQ(call("nope").error(), "unknown command: nope");
  EXPECT_EQ(call("").error(), "unknown command: ");
  EXPECT_EQ(call("update.check").error(), "not allowed: update.check");
  EXPECT_EQ(call("update.install").error(), "not allowed: update.install");
  // A window operation needs a known window label as well as a page of the bundle. This call
  // breaks the first condition and the next one breaks the second.
  EXPECT_EQ(call("window.show", Json::object(), {"third", "tabbynap://localhost/index.html"}).error(),
            "not allowed: window.show");
  EXPECT_EQ(call("window.show", Json::object(), {"pet", "http://localhost/index.html"}).error(),
            "not allowed: window.show");
  EXPECT_TRUE(shell_.calls.empty());
  // Program commands answer any window, but only a page of the bundle: a foreign page in one
  // of our windows neither quits the program nor rewrites the settings.
  EXPECT_TRUE(call("get_settings", Json::object(), {"third", "tabbynap://localhost/index.html"}));
  EXPECT_EQ(call("get_settings", Json::object(), {"pet", "https://example.com/"}).error(), "not allowed: get_settings");
  EXPECT_EQ(call("quit_app", Json::object(), {"pet", "http://127.0.0.1:8000/"}).error(), "not allowed: quit_app");
  const Json record = Json{{"settings", Json{{"intervalMin", 240}}}};
  EXPECT_EQ(call("save_settings", record, {"settings", "about:blank"}).error(), "not allowed: save_settings");
  EXPECT_TRUE(shell_.calls.empty());
  EXPECT_TRUE(shell_.exits.empty());
  // Read from the store itself and not through a command, so the refused save is checked without
  // the door.
  EXPECT_EQ(store_->settings(), Settings{});
}

// No call names a window: the caller's label picks it. The test makes two displays side by side,
// changes the window through the door, and then reads the changes back.
TEST_F(Commands, WindowOperationsActOnTheCallersOwnWindowInPhysicalPixels) {
  shell::WindowOptions pet;
  pet.label = "pet";
  pet.visible = false;
  (void)shell_.create_window(pet);
  // The fields are the name, the scale factor, the position and size of the display, and the
  // position and size of its work area. The right display begins at x 1920, where the left one
  // ends.
  shell_.display_list = {
      shell::Display{"left", 1, {0, 0}, {1920, 1080}, {0, 32}, {1920, 1048}},
      shell::Display{"right", 2, {1920, 0}, {2560, 1440}, {1920, 0}, {2560, 1400}},
  };
  shell_.cursor = {2000, 10};
  shell_.clear_calls();

  EXPECT_EQ(Json::parse(call("window.cursor_position").value()), (Json{{"x", 2000}, {"y", 10}}));
  auto display = Json::parse(call("window.display_at", Json{{"x", 2000}, {"y", 10}}).value());
  EXPECT_EQ(display, Json::parse(R"({"name":"right","scaleFactor":2.0,"position":{"x":1920,"y":0},)"
                                 R"("size":{"width":2560,"height":1440},"workArea":{"position":{"x":1920,"y":0},)"
                                 R"("size":{"width":2560,"height":1400}}})"));
  // An x of -5 lies to the left of both displays, which gives null rather than the nearest one.
  EXPECT_EQ(call("window.display_at", Json{{"x", -5}, {"y", 10}}).value(), "null");
  EXPECT_EQ(Json::parse(call("window.primary_display").value())["name"], "left");
  EXPECT_EQ(Json::parse(call("window.displays").value()).size(), 2u);

  shell_.clear_calls();
  // The position is rounded to whole pixels, 1920.4 to 1920, while the cursor position further
  // down keeps its fraction, 10.5.
  EXPECT_EQ(call("window.set_position", Json{{"x", 1920.4}, {"y", 0}}).value(), "null");
  EXPECT_EQ(call("window.set_size", Json{{"width", 2560}, {"height", 1400}}).value(), "null");
  EXPECT_EQ(call("window.show").value(), "null");
  EXPECT_EQ(call("window.set_ignore_cursor_events", Json{{"ignore", true}}).value(), "null");
  EXPECT_EQ(call("window.set_always_on_top", Json{{"alwaysOnTop", false}}).value(), "null");
  EXPECT_EQ(call("window.set_cursor_position", Json{{"x", 10.5}, {"y", 20}}).value(), "null");
  EXPECT_EQ(call("window.is_visible").value(), "true");
  EXPECT_EQ(Json::parse(call("window.inner_size").value()), (Json{{"width", 2560}, {"height", 1400}}));
  EXPECT_EQ(Json::parse(call("window.outer_position").value()), (Json{{"x", 1920}, {"y", 0}}));
  // The factor is a floating-point number, so the text is 1.0 and not 1.
  EXPECT_EQ(call("window.scale_factor").value(), "1.0");

  // The size is held to the displays, which the door asks for.
  std::erase(shell_.calls, "displays");
  // Guards the range below, which needs six lines to copy. The queries made after the changes may
  // add more lines, and these are left out.
  ASSERT_GE(shell_.calls.size(), 6u);
  const std::vector<std::string> changes(shell_.calls.begin(), shell_.calls.begin() + 6);
  EXPECT_EQ(changes, (std::vector<std::string>{"set_position pet 1920 0", "set_size pet 2560 1400", "show pet",
                                               "set_ignore_cursor_events pet true",
                                               "set_always_on_top pet false", "set_cursor_position pet 10.5 20"}));
  // The settings window has no window of its own here: the shell's error comes back.
  EXPECT_EQ(call("window.show", Json::object(), k_settings_page).error(), "window not found");
  // Granted but not provided by this shell.
  EXPECT_EQ(call("menu.new").error(), "operation not available: menu.new");
  // The tests' build updates itself, as a tarball's copy does.
  EXPECT_EQ(call("app.bundle_type").value(), "\"tarball\"");
}

// A page once asked for 1e7 × 1e7: the toolkit clamped it to 32767 × 32767, the web process
// behind the window crashed, and every reload of the page crashed again. No window is made
// larger than the largest display, on each side.
TEST_F(Commands, WindowSizesStayWithinTheLargestDisplay) {
  shell::WindowOptions pet;
  pet.label = "pet";
  (void)shell_.create_window(pet);
  shell_.display_list = {
      shell::Display{"left", 1, {0, 0}, {1920, 1200}, {0, 32}, {1920, 1168}},
      shell::Display{"right", 2, {1920, 0}, {2560, 1080}, {1920, 0}, {2560, 1040}},
  };
  // Each side is limited by itself, against the largest value found on either display: the width
  // 2560 comes from the right one and the height 1200 from the left one. The limit is therefore
  // 2560 by 1200, though neither display has that size. A side within the limit is only rounded,
  // 500.4 to 500.
  const std::pair<Json, std::string> cases[] = {
      {Json{{"width", 1e7}, {"height", 1e7}}, "set_size pet 2560 1200"},
      {Json{{"width", 3000}, {"height", 500.4}}, "set_size pet 2560 500"},
      {Json{{"width", 2560}, {"height", 1200}}, "set_size pet 2560 1200"},
      {Json{{"width", 460}, {"height", 720}}, "set_size pet 460 720"},
  };
  for (const auto& [args, seen] : cases) {
    shell_.clear_calls();
    EXPECT_EQ(call("window.set_size", args).value(), "null");
    ASSERT_FALSE(shell_.calls.empty());
    // Only the last line is compared, because the question about the displays is recorded ahead of
    // the change.
    EXPECT_EQ(shell_.calls.back(), seen) << args.dump();
  }
}

// Boxes grow to the pixels they touch. The card runs from 10.5 to 110.5 across, so it becomes 10
// to 111, a width of 101. Down, it runs from -3.25 to 77.25, so it becomes -4 to 78, a height of
// 82. Rounding the position and the size separately would cut off an edge.
TEST_F(Commands, DrawnBoxesReachTheShellInWholePixelsOutward) {
  shell::WindowOptions pet;
  pet.label = "pet";
  (void)shell_.create_window(pet);
  shell_.clear_calls();
  const Json card = Json{{"x", 10.5}, {"y", -3.25}, {"width", 100}, {"height", 80.5}};
  // A box of no size is accepted and passed on as it is, unlike one with a negative size.
  const Json kibble = Json{{"x", 0}, {"y", 0}, {"width", 0}, {"height", 0}};
  EXPECT_EQ(call("window.set_drawn_boxes", Json{{"boxes", Json::array({card, kibble})}}).value(), "null");
  // An empty list is valid too, and it reaches the shell as a call without boxes.
  EXPECT_EQ(call("window.set_drawn_boxes", Json{{"boxes", Json::array()}}).value(), "null");
  EXPECT_EQ(shell_.calls, (std::vector<std::string>{"set_drawn_boxes pet 10,-4,101x82 0,0,0x0", "set_drawn_boxes pet"}));
}

// One call both hands over the picture and returns the pointer's position, so the page needs no
// second call to learn where the pointer is.
TEST_F(Commands, DrawPetHandsTheCheckedSceneToTheLayerAndAnswersThePointer) {
  shell::WindowOptions pet;
  pet.label = "pet";
  (void)shell_.create_window(pet);
  shell_.cursor = {300, 200};
  shell_.clear_calls();
  const Json box = Json{{"x", 10.5}, {"y", -3}, {"width", 100}, {"height", 80}};
  const Json frame = Json{{"delayMs", 100}, {"ops", {2, 10, 20, 18, 0, 14}}, {"strings", {"#fff"}}};
  // The same rectangle serves as box and hit. Both keys must be present, though either may hold
  // null as far as the check for missing keys goes.
  const Json args = Json{{"frames", Json::array({frame})}, {"box", box}, {"hit", box}};
  EXPECT_EQ(call("window.draw_pet", args).value(), R"({"x":300,"y":200})");
  // The door asks where the picture is shown: the displays.
  EXPECT_EQ(shell_.calls, (std::vector<std::string>{"displays", "draw_pet pet 1 frames hit"}));
  const shell::PetScene& scene = *shell_.windows.at("pet").pet_scene;
  ASSERT_EQ(scene.frames.size(), 1u);
  EXPECT_EQ(scene.frames[0].delay_ms, 100);
  EXPECT_EQ(scene.frames[0].picture.ops, (std::vector<double>{2, 10, 20, 18, 0, 14}));
  // The box keeps its fraction of 10.5, where the drawn boxes of the test above are widened to
  // whole pixels.
  EXPECT_EQ(scene.box, (shell::PictureBox{10.5, -3, 100, 80}));
}

// A number switches the behaviour on and null switches it off. Null is a value here and differs
// from a missing key, which is refused as a bad argument.
TEST_F(Commands, PointerCommandsTakeTheirValueAndStopOnNull) {
  shell::WindowOptions pet;
  pet.label = "pet";
  (void)shell_.create_window(pet);
  struct Case {
    const char* command;
    const char* key;
    double value;
    // Reads the setting back from the fake window, so the same loop can check either command.
    std::function<std::optional<double>(const testing::FakeWindow&)> kept;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"window.watch_pointer", "everyMs", 120, [](const testing::FakeWindow& w) { return w.pointer_watch_ms; },
       {"watch_pointer pet 120", "watch_pointer pet off"}},
      {"window.slow_pointer", "share", 0.45, [](const testing::FakeWindow& w) { return w.pointer_share; },
       {"slow_pointer pet 0.45", "slow_pointer pet off"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    shell_.clear_calls();
    EXPECT_EQ(call(c.command, Json{{c.key, c.value}}).value(), "null");
    EXPECT_EQ(c.kept(shell_.windows.at("pet")), c.value);
    EXPECT_EQ(call(c.command, Json{{c.key, nullptr}}).value(), "null");
    EXPECT_EQ(c.kept(shell_.windows.at("pet")), std::nullopt);
    // The calls were cleared at the start of the case, so exactly two lines are expected: one with
    // the value and one with off.
    EXPECT_EQ(shell_.calls, c.calls);
  }
}

// The payload travels as JSON text. The string remind-now therefore arrives with its quotes, and
// an event sent without a payload arrives as null. The event goes out under its plain name.
TEST_F(Commands, EventEmitReachesEveryPageWithItsPayload) {
  EXPECT_EQ(call("event.emit", Json{{"event", "tray-action"}, {"payload", "remind-now"}}, k_settings_page).value(),
            "null");
  EXPECT_EQ(call("event.emit", Json{{"event", "ping"}}).value(), "null");
  ASSERT_EQ(shell_.events.size(), 2u);
  EXPECT_EQ(shell_.events[0], (std::pair<std::string, std::string>{"tray-action", "\"remind-now\""}));
  EXPECT_EQ(shell_.events[1], (std::pair<std::string, std::string>{"ping", "null"}));
}

// Before the hooks are set, the query fails with a message instead of answering false, so the page
// can tell "off" from "not available".
TEST_F(Commands, LauncherOperationsGoToTheLauncher) {
  EXPECT_EQ(call("autostart.is_enabled", Json::object(), k_settings_page).error(), "start at login is not available");
  bool enabled = false;
  // This hook and the next share the local flag by reference, so the second query sees what enable
  // did. The one for disable fails on purpose, to show that its message reaches the page
  // unchanged.
  parts_.autostart_is_enabled = [&]() -> shell::Result<bool> { return enabled; };
  parts_.autostart_enable = [&]() -> shell::Status { enabled = true; return {}; };
  parts_.autostart_disable = [&]() -> shell::Status { return shell::fail("Permission denied"); };
  EXPECT_EQ(call("autostart.is_enabled", Json::object(), k_settings_page).value(), "false");
  EXPECT_EQ(call("autostart.enable", Json::object(), k_settings_page).value(), "null");
  EXPECT_EQ(call("autostart.is_enabled", Json::object(), k_settings_page).value(), "true");
  EXPECT_EQ(call("autostart.disable", Json::object(), k_settings_page).error(), "Permission denied");
  // A third window may not touch start at login.
  EXPECT_EQ(call("autostart.enable", Json::object(), {"third", "tabbynap://localhost/settings.html"}).error(),
            "not allowed: autostart.enable");
}

// Each row gives a caller and arguments with the expected reply or error and the sound that may
// play. A refused call must leave the list of played species empty.
TEST_F(Commands, VoicePlayChecksTheWindowAndTheSpeciesBeforeItPlays) {
  std::vector<std::string> played;
  // Copies the name into a string, since the view passed to the hook need not outlive the call.
  parts_.play_voice = [&](std::string_view species) { played.emplace_back(species); };
  struct Case {
    const char* what;
    shell::Caller caller;
    Json args;
    // Exactly one of reply and error is set in each row, and the loop chooses its branch by this
    // one.
    const char* reply;  // null when it must fail
    const char* error;
    const char* plays;  // null when nothing may play
  };
  const shell::Caller third{"third", "tabbynap://localhost/index.html"};
  const shell::Caller foreign{"pet", "https://example.com/"};
  const Case cases[] = {
      {"the cat", k_pet, Json{{"species", "cat"}}, "null", nullptr, "cat"},
      {"the dog, extra arguments ignored", k_pet, Json{{"species", "dog"}, {"loud", true}}, "null", nullptr, "dog"},
      {"a species without a voice", k_pet, Json{{"species", "fox"}}, nullptr,
       "invalid args for voice.play: `species` has no voice", nullptr},
      {"a species named in another case", k_pet, Json{{"species", "Cat"}}, nullptr,
       "invalid args for voice.play: `species` has no voice", nullptr},
      {"a path for a species", k_pet, Json{{"species", "../index.html"}}, nullptr,
       "invalid args for voice.play: `species` has no voice", nullptr},
      {"no species", k_pet, Json::object(), nullptr, "invalid args for voice.play: missing `species`", nullptr},
      {"a species that is no string", k_pet, Json{{"species", 1}}, nullptr,
       "invalid args for voice.play: `species` must be a string", nullptr},
      {"the settings window", k_settings_page, Json{{"species", "cat"}}, nullptr, "not allowed: voice.play", nullptr},
      {"a third window", third, Json{{"species", "cat"}}, nullptr, "not allowed: voice.play", nullptr},
      {"a foreign page in the pet window", foreign, Json{{"species", "cat"}}, nullptr, "not allowed: voice.play",
       nullptr},
      // The window is checked before the arguments: a refused caller learns nothing of them.
      {"the settings window with a bad species", k_settings_page, Json{{"species", "fox"}}, nullptr,
       "not allowed: voice.play", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Emptied for each row, so a sound from an earlier row cannot hide a missing one.
    played.clear();
    auto reply = call("voice.play", c.args, c.caller);
    if (c.reply != nullptr) {
      ASSERT_TRUE(reply) << reply.error();
      EXPECT_EQ(reply.value(), c.reply);
    } else {
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error(), c.error);
    }
    // Comparing the whole list also catches a sound played twice.
    EXPECT_EQ(played, c.plays == nullptr ? std::vector<std::string>{} : std::vector<std::string>{c.plays});
  }
  // Playing goes through the hook alone, so the shell has recorded nothing in any of the rows.
  EXPECT_TRUE(shell_.calls.empty());
  // Without a sound backend the pet is silent, and the page is not told otherwise.
  parts_.play_voice = nullptr;
  EXPECT_EQ(call("voice.play", Json{{"species", "cat"}}).value(), "null");
}

// The pet window may exist without its page, which is brought and taken away on request. Both
// operations depend on the window's label and on the address of the calling page.
TEST_F(Commands, OnlyThePetWindowBringsAndTakesItsPage) {
  shell::WindowOptions pet = host::config::pet_window();
  pet.script = "/* the brain */";
  ASSERT_TRUE(shell_.create_window(pet));
  // The settings window exists here, so its refusal below comes from the permission check and not
  // from a window that cannot be found.
  ASSERT_TRUE(shell_.create_window(host::settings_window_options()));
  // Creating the window does not open its page.
  EXPECT_FALSE(shell_.windows.at("pet").page_open);

  EXPECT_EQ(call("window.open_page").value(), "null");
  EXPECT_TRUE(shell_.windows.at("pet").page_open);
  EXPECT_EQ(call("window.close_page").value(), "null");
  EXPECT_FALSE(shell_.windows.at("pet").page_open);

  // The settings window has no card to bring, and a foreign page in the pet window none either.
  for (const char* op : {"window.open_page", "window.close_page"}) {
    EXPECT_EQ(call(op, Json::object(), k_settings_page).error(), std::string("not allowed: ") + op);
    EXPECT_EQ(call(op, Json::object(), {"pet", "https://example.com/"}).error(), std::string("not allowed: ") + op);
  }
  EXPECT_FALSE(shell_.windows.at("pet").page_open);
  // The list covers the whole test: the four refused calls added no line.
  EXPECT_EQ(shell_.calls, (std::vector<std::string>{"create_window pet", "create_window settings",
                                                    "open_page pet", "close_page pet"}));
}

// A message needs a cmd that is a string. The args may be left out and then become an empty
// object, so commands never have to tell the two cases apart.
TEST(CallMessages, ParseTheBridgeMessageOrRefuseIt) {
  auto ok = host::parse_call_message(R"({"cmd":"get_settings","args":{"a":1}})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->name, "get_settings");
  EXPECT_EQ(ok->args, (Json{{"a", 1}}));
  auto bare = host::parse_call_message(R"({"cmd":"quit_app"})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->args, Json::object());

  // In turn: no text, cut-off JSON, a bare number, no cmd, a cmd that is not a string, an array in
  // place of the object, and a string escape holding half of a surrogate pair.
  for (std::string bad : {"", "{", "42", R"({"args":{}})", R"({"cmd":7})", R"(["get_settings"])",
                          "{\"cmd\":\"x\",\"args\":\"\\ud800\"}"}) {
    auto r = host::parse_call_message(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().rfind("bad bridge message: ", 0), 0u) << r.error();
  }
  // Deep nesting is refused before the JSON library walks it; brackets inside strings count
  // for nothing.
  std::string deep = R"({"cmd":"x","args":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  // The brackets are balanced, so the text is well-formed JSON and only its depth of 100000 can be
  // at fault. The exact message shows which check refused it.
  EXPECT_EQ(host::parse_call_message(deep).error(), "bad bridge message: nested too deep");
  // A thousand opening brackets that never close: counting them would refuse the message, but they
  // stand inside a string.
  std::string quoted = R"({"cmd":"x","args":")" + std::string(1000, '[') + R"("})";
  EXPECT_TRUE(host::parse_call_message(quoted));
  // A huge but flat argument is just data.
  std::string huge = R"({"cmd":"set_tray_status","args":{"text":")" + std::string(8 << 20, 'a') +
                     R"(","paused":false}})";
  // The text is 8 << 20 letters, 8388608 in all, and passes because depth is limited here and this
  // length is not.
  EXPECT_TRUE(host::parse_call_message(huge));
}

}  // namespace
}  // namespace tabbynap
