// The permission check, as a table of window label × page origin × operation.
#include <gtest/gtest.h>

#include <string>

#include "host/permissions.hh"

namespace tabbynap {
namespace {

// One row of the table: who asks, from which page, for what, and the expected answer.
struct Case {
  const char* operation;
  const char* label;
  const char* url;
  bool allowed;
};

// Both addresses share the bundle origin, so a row that uses one of them can fail only for its
// operation or its label.
constexpr const char* k_index = "tabbynap://localhost/index.html";
constexpr const char* k_settings = "tabbynap://localhost/settings.html";

class PermissionCheck : public ::testing::TestWithParam<Case> {};

// Checks the yes or no alone. The rows fix the order by breaking one rule at a time, and the
// printed text names the row that went wrong.
TEST_P(PermissionCheck, DecidesInItsOrder) {
  const Case& c = GetParam();
  EXPECT_EQ(host::call_allowed(c.operation, c.label, c.url), c.allowed)
      << c.operation << " from " << c.label << " at " << c.url;
}

INSTANTIATE_TEST_SUITE_P(
    Table, PermissionCheck,
    ::testing::Values(
        // 1. program commands: any window, but only a page of the bundle
        Case{"get_settings", "pet", k_index, true}, Case{"save_settings", "third", k_index, true},
        Case{"quit_app", "settings", "https://example.com/", false}, Case{"system_status", "", "", false},
        Case{"save_settings", "pet", "http://127.0.0.1:8000/index.html", false},
        Case{"get_settings", "settings", "tabbynap://localhost.evil/settings.html", false},
        // 2. outside the grant: refused everywhere
        Case{"update.check", "settings", k_settings, false}, Case{"update.download", "pet", k_index, false},
        Case{"update.install", "pet", k_index, false}, Case{"window.close", "pet", k_index, false},
        Case{"window.set_title", "settings", k_settings, false}, Case{"shell.open", "settings", k_settings, false},
        Case{"autostart.enable ", "settings", k_settings, false}, Case{"Window.show", "pet", k_index, false},
        // 3. the label must be exactly pet or settings
        Case{"window.show", "third", k_index, false}, Case{"window.show", "Pet", k_index, false},
        Case{"window.show", "settings2", k_settings, false}, Case{"autostart.enable", "", k_settings, false},
        // 3. … and the pet's own operations only for the pet window
        Case{"voice.play", "settings", k_settings, false}, Case{"voice.play", "settings", k_index, false},
        Case{"voice.play", "third", k_index, false}, Case{"voice.play", "Pet", k_index, false},
        // 4. the page must come from the bundle origin
        Case{"window.show", "pet", "http://localhost/index.html", false},
        Case{"window.show", "pet", "tabbynap://localhost.evil/index.html", false},
        Case{"window.show", "pet", "tabbynap://localhost", false},
        Case{"window.show", "pet", "tabbynap://evil/index.html", false},
        Case{"autostart.enable", "settings", "about:blank", false},
        Case{"window.show", "pet", "", false},
        Case{"voice.play", "pet", "https://example.com/index.html", false},
        // 5. otherwise allowed
        Case{"window.show", "pet", k_index, true}, Case{"window.set_ignore_cursor_events", "pet", k_index, true},
        Case{"window.cursor_position", "settings", k_settings, true},
        Case{"window.draw_pet", "pet", k_index, true}, Case{"window.set_drawn_boxes", "pet", k_index, true},
        Case{"autostart.enable", "settings", k_settings, true}, Case{"autostart.is_enabled", "pet", k_index, true},
        Case{"event.emit", "settings", k_settings, true}, Case{"menu.new", "pet", k_index, true},
        Case{"tray.set_title", "settings", "tabbynap://localhost/float.html?x=1", true},
        Case{"tray.status", "settings", k_settings, true}, Case{"tray.status", "pet", k_index, true},
        Case{"voice.play", "pet", k_index, true},
        Case{"tray.status", "settings", "https://example.com/", false}));

// Looks at the lists themselves rather than at single decisions, so a name added to the grant
// later is checked without a new row in the table.
TEST(PermissionSet, HoldsTheGrantAndNothingOfTheUpdateClient) {
  for (auto name : host::granted_operations()) {
    EXPECT_FALSE(name.starts_with("update.")) << name;
    // Granted operations have a dot in their name, as in "window.show", which sets them apart from
    // program commands such as get_settings.
    EXPECT_NE(name.find('.'), std::string_view::npos) << name;
  }
  // A sample of operations that must stay granted, not the whole grant; an additional operation
  // does not break this test.
  for (const char* needed :
       {"window.cursor_position", "window.display_at", "window.primary_display", "window.displays",
        "window.set_position", "window.set_size", "window.show", "window.set_ignore_cursor_events",
        "window.set_cursor_position", "event.emit", "autostart.enable", "autostart.disable",
        "autostart.is_enabled", "voice.play"}) {
    EXPECT_TRUE(host::is_granted_operation(needed)) << needed;
  }
  // Each name in the list must be recognised by the lookup, and the next line makes sure that the
  // lookup does not accept a granted operation as well.
  for (auto command : host::k_program_commands) EXPECT_TRUE(host::is_program_command(command));
  EXPECT_FALSE(host::is_program_command("window.show"));
}

}  // namespace
}  // namespace tabbynap
