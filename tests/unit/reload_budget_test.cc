/*
 * Runs a simulated series of crashes through the budget and checks how long each reload must wait.
 * The caller passes in the time, so minutes of history need no sleeping.
 */
#include "shell/reload_budget.hh"

#include <gtest/gtest.h>

#include <vector>

namespace tabbynap::shell {
namespace {

using std::chrono::seconds;

// Reloads at 0, 1 and 2 fill the minute, so a crash at 3 waits 57 and counts as a reload at 60. By
// 63 the ones at 60, 61 and 62 fill it again, giving another 57.
TEST(ReloadBudget, AFewReloadsAMinuteAtOnceThenEachWaitsForTheOldestToAge) {
  struct Case {
    const char* name;
    std::vector<int> crashes_at;       // seconds from the start, in order
    std::vector<int> reloads_wait;     // seconds, one per crash
  };
  const Case cases[] = {
      {"one crash", {0}, {0}},
      {"three in a row", {0, 1, 2}, {0, 0, 0}},
      {"a fourth waits for the first to be a minute old", {0, 1, 2, 3}, {0, 0, 0, 57}},
      {"the next counts from that delayed reload", {0, 1, 2, 3, 61}, {0, 0, 0, 57, 0}},
      {"and then the budget is spent again", {0, 1, 2, 3, 61, 62, 63}, {0, 0, 0, 57, 0, 0, 57}},
      {"crashes far apart never wait", {0, 30, 60, 90, 120, 150}, {0, 0, 0, 0, 0, 0}},
      {"a quiet minute restores the budget", {0, 1, 2, 200, 201, 202}, {0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    ReloadBudget budget;
    const auto start = ReloadBudget::Clock::time_point{} + seconds(1000);
    std::vector<int> waits;
    for (int at : c.crashes_at) {
      waits.push_back(static_cast<int>(
          std::chrono::duration_cast<seconds>(budget.take(start + seconds(at))).count()));
    }
    EXPECT_EQ(waits, c.reloads_wait) << c.name;
  }
}

}  // namespace
}  // namespace tabbynap::shell
