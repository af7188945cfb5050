// The away floor: lock and sleep spans on a stepped clock, as the desktop session reports
// them, against the idle time the status then carries.
#include "host/away_spans.hh"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace tabbynap {
namespace {

using Reason = AwaySpans::Reason;

// One report fed to AwaySpans. The times are plain numbers chosen by the row, so no test has to
// wait.
struct Step {
  enum Kind { begin, end, slept } kind;
  Reason reason;
  double at;
  double span = 0;  // `slept` only: the sleep the clocks show, ending `at`
};

struct Case {
  std::string name;
  std::vector<Step> steps;
  // In every row this is no earlier than the last step, as a clock that only moves forward would
  // give.
  double asked_at;
  double floor;
};

TEST(AwaySpans, TheFloorCoversLockAndSleepAndLingersBriefly) {
  // The edge is exclusive: one second before the grace ends the span still counts, at its very end
  // the floor is 0. Rows with fixed times lean on the value too: a lock at 305 must fall within
  // the grace after 300, and one at 400 outside it.
  const double grace = AwaySpans::k_grace_secs;
  // Overlapping reasons make one span, from the first begin to the last end: locked at 0, asleep
  // from 60 to 600 and unlocked at 620 gives 620. A sleep of 600 ending at 610 began at 10, and
  // the late signals at 610.2 and 610.3 must not replace it with a tenth of a second.
  const std::vector<Case> cases = {
      {"nothing happened", {}, 100, 0},
      {"locked for five minutes, asked while still locked",
       {{Step::begin, Reason::locked, 0}},
       300,
       300},
      {"a five-minute lock, asked right at the unlock",
       {{Step::begin, Reason::locked, 0}, {Step::end, Reason::locked, 300}},
       300,
       300},
      {"a five-minute lock, asked within the grace",
       {{Step::begin, Reason::locked, 0}, {Step::end, Reason::locked, 300}},
       300 + grace - 1,
       300},
      {"a five-minute lock, asked after the grace",
       {{Step::begin, Reason::locked, 0}, {Step::end, Reason::locked, 300}},
       300 + grace,
       0},
      {"ten minutes asleep",
       {{Step::begin, Reason::asleep, 50}, {Step::end, Reason::asleep, 650}},
       651,
       600},
      {"locked, then asleep, woken, then unlocked: one span from the lock",
       {{Step::begin, Reason::locked, 0},
        {Step::begin, Reason::asleep, 60},
        {Step::end, Reason::asleep, 600},
        {Step::end, Reason::locked, 620}},
       621,
       620},
      {"woken but still locked: the span goes on",
       {{Step::begin, Reason::locked, 0},
        {Step::begin, Reason::asleep, 60},
        {Step::end, Reason::asleep, 600}},
       700,
       700},
      {"an unlock never locked (started while locked) counts nothing",
       {{Step::end, Reason::locked, 300}},
       301,
       0},
      {"a second lock signal does not restart the span",
       {{Step::begin, Reason::locked, 0},
        {Step::begin, Reason::locked, 200},
        {Step::end, Reason::locked, 300}},
       300,
       300},
      {"a short lock within the grace keeps the longer span",
       {{Step::begin, Reason::locked, 0},
        {Step::end, Reason::locked, 300},
        {Step::begin, Reason::locked, 305},
        {Step::end, Reason::locked, 307}},
       308,
       300},
      {"a short lock after the grace replaces the earlier span",
       {{Step::begin, Reason::locked, 0},
        {Step::end, Reason::locked, 300},
        {Step::begin, Reason::locked, 400},
        {Step::end, Reason::locked, 402}},
       403,
       2},
      {"a sleep found from the clocks", {{Step::slept, Reason::asleep, 610, 600}}, 611, 600},
      {"a sleep signal read only after the wake keeps the clocks' span",
       {{Step::slept, Reason::asleep, 610, 600},
        {Step::begin, Reason::asleep, 610.2},
        {Step::end, Reason::asleep, 610.3}},
       611,
       600},
      {"a sleep inside a lock is part of the lock",
       {{Step::begin, Reason::locked, 0}, {Step::slept, Reason::asleep, 500, 400}},
       500,
       500},
  };
  for (const auto& c : cases) {
    // A fresh object for each row, so no span lingers into the next.
    AwaySpans spans;
    for (const auto& step : c.steps) {
      switch (step.kind) {
        case Step::begin:
          spans.begin(step.reason, step.at);
          break;
        case Step::end:
          spans.end(step.reason, step.at);
          break;
        case Step::slept:
          // The length of the sleep goes first, then the time it ended.
          spans.slept(step.span, step.at);
          break;
      }
    }
    EXPECT_DOUBLE_EQ(spans.floor(c.asked_at), c.floor) << c.name;
  }
}

TEST(AwaySpans, TheReportedIdleIsTheSourceRaisedToTheFloor) {
  // NaN stands for an idle time the source cannot tell.
  const double unknown = std::numeric_limits<double>::quiet_NaN();
  EXPECT_DOUBLE_EQ(idle_with_floor(2.0, 0.0), 2.0);
  EXPECT_DOUBLE_EQ(idle_with_floor(2.0, 300.0), 300.0);
  EXPECT_DOUBLE_EQ(idle_with_floor(900.0, 300.0), 900.0);
  // Comparisons with NaN are false, so a plain maximum could return either value depending on the
  // order of its arguments; the known floor has to win.
  EXPECT_DOUBLE_EQ(idle_with_floor(unknown, 300.0), 300.0);
  // A floor of 0 says nothing about the user, so unknown must stay unknown and not turn into
  // "active just now". NaN equals nothing, itself included, hence isnan.
  EXPECT_TRUE(std::isnan(idle_with_floor(unknown, 0.0)));
}

}  // namespace
}  // namespace tabbynap
