// The door for pictures of the pet: what the overlay page sends with `window.draw_pet` is
// checked before any of it reaches the layer's replay, which trusts it.
#include "host/picture.hh"

#include <gtest/gtest.h>

#include <string>

namespace tabbynap::host {
namespace {

using Json = nlohmann::ordered_json;

Json frame(Json ops, Json strings = Json::array(), double delay = 0) {
  return Json{{"delayMs", delay}, {"ops", std::move(ops)}, {"strings", std::move(strings)}};
}

Json scene(Json frames) {
  return Json{{"frames", std::move(frames)}, {"box", Json{{"x", 0}, {"y", 0}, {"width", 10}, {"height", 10}}},
              {"hit", nullptr}};
}

TEST(Picture, AcceptsEveryOperationWithItsArguments) {
  // save, translate, fill style #0, ellipse, fill, text #1 at (3, 4), image #2, restore.
  const Json ops = {0, 2, 1.5, -2, 18, 0, 11, 0, 0, 5, 3, 0, 0, 6.28, 0, 14, 16, 1, 3, 4,
                    17, 2, 0, 0, 90, 90, -15, -30, 30, 30, 1};
  auto picture = decode_picture(ops, Json{"#fff", "z", "/pets/cat.webp"});
  ASSERT_TRUE(picture) << picture.error();
  EXPECT_EQ(picture->ops.size(), ops.size());
  EXPECT_EQ(picture->strings[2], "/pets/cat.webp");
}

struct Refused {
  const char* label;
  Json ops;
  Json strings;
  const char* says;
};

class PictureRefuses : public ::testing::TestWithParam<Refused> {};

TEST_P(PictureRefuses, WithTheReason) {
  const Refused& c = GetParam();
  auto picture = decode_picture(c.ops, c.strings);
  ASSERT_FALSE(picture);
  EXPECT_NE(picture.error().find(c.says), std::string::npos) << picture.error();
}

INSTANTIATE_TEST_SUITE_P(
    Door, PictureRefuses,
    ::testing::Values(
        Refused{"unknown_code", Json{27}, Json::array(), "unknown drawing operation"},
        Refused{"fractional_code", Json{1.5}, Json::array(), "unknown drawing operation"},
        Refused{"negative_code", Json{-1}, Json::array(), "unknown drawing operation"},
        Refused{"code_as_text", Json{"save"}, Json::array(), "unknown drawing operation"},
        Refused{"cut_short", Json{2, 1}, Json::array(), "cut short"},
        Refused{"argument_as_text", Json{2, 1, "2"}, Json::array(), "not a number within range"},
        Refused{"argument_out_of_range", Json{2, 1, 1e300}, Json::array(), "not a number within range"},
        Refused{"text_index_missing", Json{18, 1}, Json{"#fff"}, "names no text"},
        Refused{"text_index_fraction", Json{18, 0.5}, Json{"#fff"}, "names no text"},
        Refused{"image_without_text", Json{17, 0, 0, 0, 1, 1, 0, 0, 1, 1}, Json::array(), "names no text"},
        Refused{"strings_not_texts", Json{5}, Json{1}, "each of `strings`"},
        Refused{"string_too_long", Json{5}, Json{std::string(513, 'x')}, "each of `strings`"},
        Refused{"ops_not_a_list", Json{{"a", 1}}, Json::array(), "`ops` must be a list"},
        Refused{"too_many_numbers", Json(Json::array_t(8193, 5)), Json::array(), "`ops` must be a list"}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

TEST(PetScene, KeepsFramesInOrderWithTheirDelaysAndBoxes) {
  Json args = scene(Json::array({frame({5}), frame({5, 14}, Json::array(), 100.4), frame(Json::array(), Json::array(), 100.6)}));
  args["hit"] = Json{{"x", -3.5}, {"y", 2}, {"width", 68}, {"height", 66}};
  auto decoded = decode_pet_scene(args);
  ASSERT_TRUE(decoded) << decoded.error();
  ASSERT_EQ(decoded->frames.size(), 3u);
  EXPECT_EQ(decoded->frames[1].delay_ms, 100);
  EXPECT_EQ(decoded->frames[2].delay_ms, 101);
  EXPECT_EQ(decoded->box, (shell::PictureBox{0, 0, 10, 10}));
  EXPECT_EQ(decoded->hit, (shell::PictureBox{-3.5, 2, 68, 66}));
}

TEST(PetScene, NothingToDrawAndNoClicksIsAScene) {
  auto decoded = decode_pet_scene(Json{{"frames", Json::array()}, {"box", nullptr}, {"hit", nullptr}});
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_TRUE(decoded->frames.empty());
  EXPECT_FALSE(decoded->box);
  EXPECT_FALSE(decoded->hit);
}

TEST(PetScene, RefusesWhatNoPageOfOursSends) {
  const std::pair<const char*, Json> cases[] = {
      {"frames out of order", scene(Json::array({frame({5}, Json::array(), 200), frame({5}, Json::array(), 100)}))},
      {"a negative delay", scene(Json::array({frame({5}, Json::array(), -1)}))},
      {"a delay past a minute", scene(Json::array({frame({5}, Json::array(), 60'001)}))},
      {"too many frames", scene(Json(Json::array_t(65, frame({5}))))},
      {"a frame without ops", scene(Json::array({Json{{"delayMs", 0}, {"strings", Json::array()}}}))},
      {"a bad picture", scene(Json::array({frame({99})}))},
      {"a box with a negative size", [] {
         Json s = scene(Json::array());
         s["box"]["width"] = -1;
         return s;
       }()},
      {"a hit box that is a list", [] {
         Json s = scene(Json::array());
         s["hit"] = Json::array({0, 0, 1, 1});
         return s;
       }()},
      {"no box at all", Json{{"frames", Json::array()}, {"hit", nullptr}}},
      {"not an object", Json::array()},
  };
  for (const auto& [what, args] : cases) EXPECT_FALSE(decode_pet_scene(args)) << what;
}

}  // namespace
}  // namespace tabbynap::host
