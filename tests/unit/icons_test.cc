#include "host/icons.hh"

#include <gtest/gtest.h>

#include <cstddef>
#include <span>
#include <string>
#include <utility>

namespace tabbynap::icons {
namespace {

struct Pixel {
  int r, g, b, a;
};

Pixel at(std::span<const unsigned char> rgba, int side, int x, int y) {
  const auto i = static_cast<std::size_t>((y * side + x) * 4);
  return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
}

struct Case {
  const char* name;
  std::span<const unsigned char> (*pixels)();
  int side;
};

class BuiltInIcon : public ::testing::TestWithParam<Case> {};

TEST_P(BuiltInIcon, IsTheOrangeFaceOnATransparentSquare) {
  const Case& c = GetParam();
  const auto rgba = c.pixels();
  ASSERT_EQ(rgba.size(), static_cast<std::size_t>(c.side * c.side * 4));
  for (const auto& [x, y] : {std::pair{0, 0}, {c.side - 1, 0}, {0, c.side - 1}, {c.side - 1, c.side - 1}}) {
    EXPECT_EQ(at(rgba, c.side, x, y).a, 0) << "corner " << x << "," << y;
  }
  // The forehead between the eyes and the ears is opaque orange fur.
  const Pixel fur = at(rgba, c.side, c.side / 2 - 2, c.side * 45 / 100);
  EXPECT_EQ(fur.a, 255);
  EXPECT_GT(fur.r, 200);
  EXPECT_GT(fur.r, fur.g);
  EXPECT_GT(fur.g, fur.b);
}

INSTANTIATE_TEST_SUITE_P(Sizes, BuiltInIcon,
                         ::testing::Values(Case{"tray", &tray_rgba, k_tray_size},
                                           Case{"window", &window_rgba, k_window_size}),
                         [](const ::testing::TestParamInfo<Case>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
}  // namespace tabbynap::icons
