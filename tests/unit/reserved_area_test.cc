/*
 * Checks the part of a monitor left free by docks on a desktop of two monitors side by side.
 */
#include "shell/reserved_area.hh"

#include <gtest/gtest.h>

#include <vector>

namespace tabbynap::shell {
namespace {

TEST(ReservedArea, AMonitorLessTheStripsThatDocksReserveAlongIt) {
  const Size root{2560, 1080};
  const Rect left_monitor{0, 0, 1280, 1080};
  const Rect right_monitor{1280, 0, 1280, 1080};
  struct Case {
    const char* name;
    Rect monitor;
    // Four widths (left, right, top, bottom), then optionally a start and end along each edge,
    // ends inclusive. Widths count from the edge of the whole root, not the monitor: 48 on the
    // right leaves the right monitor 1280 - 48 = 1232 wide, while 64 on the left stops short of
    // its x of 1280.
    std::vector<Strut> struts;
    Rect work;
  };
  const Case cases[] = {
      {"no docks", left_monitor, {}, left_monitor},
      {"a bar along the bottom of both", left_monitor, {{0, 0, 0, 20, 0, 0, 0, 0, 0, 0, 0, 2559}}, {0, 0, 1280, 1060}},
      {"a bar along the bottom of the other monitor only", left_monitor,
       {{0, 0, 0, 20, 0, 0, 0, 0, 0, 0, 1280, 2559}}, left_monitor},
      {"the same bar, on its own monitor", right_monitor, {{0, 0, 0, 20, 0, 0, 0, 0, 0, 0, 1280, 2559}},
       {1280, 0, 1280, 1060}},
      {"a bar at the top and one at the bottom", left_monitor,
       {{0, 0, 32, 0, 0, 0, 0, 0, 0, 1279, 0, 0}, {0, 0, 0, 20, 0, 0, 0, 0, 0, 0, 0, 1279}}, {0, 32, 1280, 1028}},
      {"the old four-value strut reserves the whole edge", right_monitor, {{0, 48, 0, 0}}, {1280, 0, 1232, 1080}},
      {"a left dock does not reach the monitor on the right", right_monitor, {{64, 0, 0, 0}}, right_monitor},
      {"a left dock along the left monitor", left_monitor, {{64, 0, 0, 0, 0, 1079, 0, 0, 0, 0, 0, 0}},
       {64, 0, 1216, 1080}},
      {"a strut that would leave nothing is ignored", left_monitor, {{0, 0, 0, 2000, 0, 0, 0, 0, 0, 0, 0, 2559}},
       left_monitor},
      {"a strut of another length is no strut", left_monitor, {{0, 0, 0, 20, 0}}, left_monitor},
  };
  // The work area must match exactly: bars of 32 and 20 give y 32 and height 1080 - 32 - 20 =
  // 1028. A strut of 2000 is dropped whole, not cut to fit.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(work_area_within(c.monitor, root, c.struts), c.work);
  }
}

}  // namespace
}  // namespace tabbynap::shell
