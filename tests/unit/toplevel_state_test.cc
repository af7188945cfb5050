// The rule the Wayland full-screen probe reads from a compositor's window list, fed the
// events a wlroots compositor sends for one window.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "system/toplevel_state.hh"

namespace tabbynap::system {
namespace {

constexpr std::uint32_t maximized = 0, minimized = 1, activated = 2, fullscreen = 3;

struct HoldCase {
  const char* what;
  std::vector<std::uint32_t> states;
  int outputs_entered;
  int outputs_left;
  bool holds;
};

TEST(ToplevelState, HoldsTheScreenOnlyWhenActiveInFullScreenAndShown) {
  const HoldCase cases[] = {
      {"a film in front", {activated, fullscreen}, 1, 0, true},
      {"the order of the list does not matter", {fullscreen, activated}, 1, 0, true},
      {"full screen on a second screen, the user elsewhere", {fullscreen}, 1, 0, false},
      {"the window in front, maximized only", {activated, maximized}, 1, 0, false},
      {"the window in front, not full screen", {activated}, 1, 0, false},
      {"full screen but minimized", {activated, fullscreen, minimized}, 1, 0, false},
      {"nothing", {}, 1, 0, false},
      {"a compositor that never says where windows are", {activated, fullscreen}, 0, 0, true},
      {"its only screen unplugged", {activated, fullscreen}, 1, 1, false},
      {"one of its two screens unplugged", {activated, fullscreen}, 2, 1, true},
      {"a state a later protocol may add", {activated, fullscreen, 7}, 1, 0, true},
      {"only a state a later protocol may add", {activated, 7}, 1, 0, false},
  };
  for (const auto& c : cases) {
    ToplevelState state;
    state.take_states(c.states);
    for (int i = 0; i < c.outputs_entered; ++i) state.enter_output();
    for (int i = 0; i < c.outputs_left; ++i) state.leave_output();
    EXPECT_EQ(state.holds_screen(), c.holds) << c.what;
  }
}

TEST(ToplevelState, EachStateListReplacesTheLast) {
  ToplevelState state;
  state.enter_output();
  state.take_states(std::vector<std::uint32_t>{activated, fullscreen});
  EXPECT_TRUE(state.holds_screen());
  state.take_states(std::vector<std::uint32_t>{activated});  // left full screen
  EXPECT_FALSE(state.holds_screen());
  state.take_states(std::vector<std::uint32_t>{fullscreen});  // back in, but another window is in front
  EXPECT_FALSE(state.holds_screen());
  state.take_states(std::vector<std::uint32_t>{fullscreen, activated});
  EXPECT_TRUE(state.holds_screen());
}

TEST(ToplevelState, ALeaveOfAnOutputNeverHeardOfDoesNotHideTheNextEnter) {
  // An output bound after the window entered it: the compositor told of the leave only.
  ToplevelState state;
  state.take_states(std::vector<std::uint32_t>{activated, fullscreen});
  state.leave_output();
  state.enter_output();
  EXPECT_TRUE(state.holds_screen());
  state.leave_output();
  EXPECT_FALSE(state.holds_screen());
}

}  // namespace
}  // namespace tabbynap::system
