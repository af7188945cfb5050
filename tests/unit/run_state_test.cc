// What the pet page keeps with the host for the run: the record checked at the door, kept
// and read back through the bridge with the run clock, and carried to the copy an update
// starts.
#include "host/run_state.hh"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "host/commands.hh"
#include "unit/fake_shell.hh"

namespace tabbynap::host {
namespace {

using shell::Json;
using testing::FakeShell;

// The address matters as well as the label: OnlyOurPagesMayKeepOrRead sends the same label with
// another address and is refused.
const shell::Caller k_pet{"pet", "tabbynap://localhost/index.html"};

// An accepted record comes out with both parts present, a missing one filled in as null, and
// unknown keys dropped at both levels. When both parts are null the whole record becomes null, so
// "nothing kept" has a single form.
TEST(RunState, ARecordIsCheckedAtTheDoorAndNormalised) {
  struct Case {
    const char* name;
    const char* record;
    const char* kept;  // as kept, or nullptr when refused
  };
  const Case cases[] = {
      {"nothing", "null", "null"},
      {"an open-ended pause", R"({"pause":{"untilMs":null}})",
       R"({"pause":{"untilMs":null},"snooze":null})"},
      {"a timed pause", R"({"pause":{"untilMs":12345.5},"snooze":null})",
       R"({"pause":{"untilMs":12345.5},"snooze":null})"},
      {"a snooze, extra keys dropped", R"({"snooze":{"leftSecs":287,"snoozes":1,"x":1},"y":2})",
       R"({"pause":null,"snooze":{"leftSecs":287,"snoozes":1}})"},
      {"both parts empty", R"({"pause":null,"snooze":null})", "null"},
      {"a pause without its end", R"({"pause":{}})", nullptr},
      {"an end as text", R"({"pause":{"untilMs":"soon"}})", nullptr},
      {"a negative snooze", R"({"snooze":{"leftSecs":-1,"snoozes":0}})", nullptr},
      {"a snooze of days", R"({"snooze":{"leftSecs":1e9,"snoozes":0}})", nullptr},
      {"a fractional snooze count", R"({"snooze":{"leftSecs":10,"snoozes":1.5}})", nullptr},
      {"a list", "[1]", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto kept = decode_kept(Json::parse(c.record));
    // A nullptr here means refusal; the text "null" is an accepted record that keeps nothing.
    if (c.kept == nullptr) {
      EXPECT_FALSE(kept);
    } else {
      ASSERT_TRUE(kept) << kept.error();
      EXPECT_EQ(kept.value(), Json::parse(c.kept));
    }
  }
}

TEST(RunState, AReloadedPageReadsBackWhatThePageBeforeItKeptWithTheRunClock) {
  FakeShell shell;
  auto keeper = std::make_shared<RunKeeper>();
  double now = 5000.0;
  // The clock captures `now` by reference, so assigning to `now` later moves the time that the
  // next call reports.
  keeper->clock = [&now] { return now; };
  keep_for_run(shell, keeper);
  CommandParts parts;

  auto first = handle_call(shell, parts, k_pet, "run.kept", Json::object());
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(Json::parse(first.value()), Json::parse(R"({"nowMs":5000.0,"kept":null})"));

  // The end lies 1805000 - 5000 = 1800000 ms, half an hour, ahead of the clock.
  const Json pause = Json::parse(R"({"pause":{"untilMs":1805000.0},"snooze":null})");
  auto kept = handle_call(shell, parts, k_pet, "run.keep", Json{{"kept", pause}});
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(Json::parse(kept.value()), Json::parse(R"({"nowMs":5000.0})"));

  // The web process dies; the page loads again a moment later and finds it.
  now = 9000.0;
  // The same shell answers both loads, since the record lives on the host side and not in the
  // page. Only `nowMs` moves on; the pause keeps its end as sent, so 1796000 ms of it remain.
  auto again = handle_call(shell, parts, k_pet, "run.kept", Json::object());
  ASSERT_TRUE(again);
  EXPECT_EQ(Json::parse(again.value()), (Json{{"nowMs", 9000.0}, {"kept", pause}}));

  // A bad record changes nothing; null lets go of what was kept.
  EXPECT_EQ(handle_call(shell, parts, k_pet, "run.keep", Json{{"kept", "paused"}}).error(),
            "invalid args for run.keep: `kept` must be an object or null");
  // Leaving `kept` out is refused, unlike an explicit null, so a malformed call cannot clear the
  // record by accident.
  EXPECT_FALSE(handle_call(shell, parts, k_pet, "run.keep", Json::object()));
  EXPECT_EQ(Json::parse(handle_call(shell, parts, k_pet, "run.kept", Json::object()).value())["kept"], pause);
  ASSERT_TRUE(handle_call(shell, parts, k_pet, "run.keep", Json{{"kept", nullptr}}));
  // Once cleared, the text to carry is empty, not the word "null".
  EXPECT_EQ(carried_text(shell), "");
}

TEST(RunState, OnlyOurPagesMayKeepOrRead) {
  FakeShell shell;
  CommandParts parts;
  // The empty arguments would be invalid for run.keep even from our own page, so getting "not
  // allowed" shows that the caller is checked before the arguments.
  for (const char* name : {"run.kept", "run.keep"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(handle_call(shell, parts, {"pet", "https://example.com/"}, name, Json::object()).error(),
              std::string("not allowed: ") + name);
  }
  // An unknown command from an allowed page gets the same refusal wording.
  EXPECT_EQ(handle_call(shell, parts, k_pet, "run.forget", Json::object()).error(), "not allowed: run.forget");
}

// No keeper is installed here, so the answer comes from the default one. Its time is bracketed by
// two direct readings of the run clock; equal readings pass, so the test needs no sleep.
TEST(RunState, TheRunClockCountsOnAndTheDefaultKeeperUsesIt) {
  const double before = run_clock_ms();
  FakeShell shell;
  auto answer = handle_call(shell, {}, k_pet, "run.kept", Json::object());
  ASSERT_TRUE(answer);
  const double now = Json::parse(answer.value())["nowMs"].get<double>();
  EXPECT_GE(now, before);
  EXPECT_GE(run_clock_ms(), now);
}

// Follows the record from run.keep through carried_text, which turns it into text, to
// take_carried, which must give back an equal record.
TEST(RunState, AnUpdatesRestartCarriesTheRecordToTheNextCopy) {
  FakeShell old_copy;
  const Json snooze = Json::parse(R"({"pause":null,"snooze":{"leftSecs":240,"snoozes":2}})");
  ASSERT_TRUE(handle_call(old_copy, {}, k_pet, "run.keep", Json{{"kept", snooze}}));
  const std::string text = carried_text(old_copy);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(take_carried(text.c_str()), snooze);

  // Nothing carried, or text that is no record: the new copy starts with nothing kept.
  for (const char* carried : {static_cast<const char*>(nullptr), "", "{", "[]", R"({"pause":7})"}) {
    SCOPED_TRACE(carried == nullptr ? "(unset)" : carried);
    // Text that does not parse and JSON that fails the record check, such as a pause of 7, both
    // end as null, not as an error that could stop the start.
    EXPECT_TRUE(take_carried(carried).is_null());
  }
}

}  // namespace
}  // namespace tabbynap::host
