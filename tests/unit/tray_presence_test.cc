// What the pages learn of the tray where none may show: whether a tray host is there, the
// pause the pet page last reported, the event on each change and the bridge's answer.
#include "host/tray_presence.hh"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/commands.hh"
#include "host/tray.hh"
#include "unit/fake_shell.hh"

namespace tabbynap::host {
namespace {

using shell::Json;
using testing::FakeShell;

TEST(TrayPresence, TellsEveryPageOfEachChangeAndOnlyOfChanges) {
  struct Step {
    enum { shown, paused } what;
    bool value;
    const char* event;  // the "tray-status" payload sent, or nullptr for none
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    const char* answer;  // tray.status afterwards
  };
  const Case cases[] = {
      {"nothing known yet", {}, R"({"paused":false,"shown":null})"},
      {"no tray host at start",
       {{Step::shown, false, R"({"paused":false,"shown":false})"}},
       R"({"paused":false,"shown":false})"},
      {"a tray host at start, gone, back",
       {{Step::shown, true, R"({"paused":false,"shown":true})"},
        {Step::shown, false, R"({"paused":false,"shown":false})"},
        {Step::shown, true, R"({"paused":false,"shown":true})"}},
       R"({"paused":false,"shown":true})"},
      // The pet page reports once a second: only a change is news.
      {"the pet page reporting",
       {{Step::paused, false, nullptr},
        {Step::paused, true, R"({"paused":true,"shown":null})"},
        {Step::paused, true, nullptr},
        {Step::shown, false, R"({"paused":true,"shown":false})"},
        {Step::shown, false, nullptr},
        {Step::paused, false, R"({"paused":false,"shown":false})"}},
       R"({"paused":false,"shown":false})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeShell shell;
    for (const auto& step : c.steps) {
      shell.events.clear();
      if (step.what == Step::shown) note_tray_shown(shell, step.value);
      else note_paused(shell, step.value);
      if (step.event == nullptr) {
        EXPECT_TRUE(shell.events.empty());
      } else {
        ASSERT_EQ(shell.events.size(), 1u);
        EXPECT_EQ(shell.events[0].first, "tray-status");
        EXPECT_EQ(Json::parse(shell.events[0].second), Json::parse(step.event));
      }
    }
    EXPECT_EQ(Json::parse(tray_status_json(shell)), Json::parse(c.answer));
  }
}

TEST(TrayPresence, KeepsTheChangeWhenTheEventCannotBeSent) {
  FakeShell shell;
  shell.failing = {"emit"};
  note_tray_shown(shell, false);
  note_paused(shell, true);
  EXPECT_EQ(Json::parse(tray_status_json(shell)), Json::parse(R"({"paused":true,"shown":false})"));
}

TEST(TrayPresence, TheIconsHostWatchAndThePetPagesReportFeedIt) {
  FakeShell shell;
  ASSERT_TRUE(build_tray_icon(shell));
  const auto& options = shell.trays.at("tabbynap-tray").options;
  ASSERT_TRUE(options.on_host_change);
  options.on_host_change(shell, false);

  CommandParts parts;
  const shell::Caller pet{"pet", "tabbynap://localhost/index.html"};
  ASSERT_TRUE(handle_call(shell, parts, pet, "set_tray_status", Json{{"text", "已暫停"}, {"paused", true}}));
  // A report the door refuses changes nothing.
  EXPECT_FALSE(handle_call(shell, parts, pet, "set_tray_status", Json{{"text", "1:00"}, {"paused", "no"}}));

  const shell::Caller settings{"settings", "tabbynap://localhost/settings.html"};
  auto answer = handle_call(shell, parts, settings, "tray.status", Json::object());
  ASSERT_TRUE(answer);
  EXPECT_EQ(Json::parse(answer.value()), Json::parse(R"({"paused":true,"shown":false})"));
  // Only our pages of the bundle may ask.
  EXPECT_EQ(handle_call(shell, parts, {"settings", "https://example.com/"}, "tray.status", Json::object()).error(),
            "not allowed: tray.status");
}

}  // namespace
}  // namespace tabbynap::host
