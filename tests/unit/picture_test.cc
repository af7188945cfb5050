// The door for pictures of the pet: what the overlay page sends with `window.draw_pet` is
// checked before any of it reaches the layer's replay, which trusts it.
#include "host/picture.hh"

#include <gtest/gtest.h>

#include <string>

namespace tabbynap::host {
namespace {

using Json = nlohmann::ordered_json;

// Builds one frame as the page sends it. By default it has no strings and a delay of 0, so a test
// names only what it is about.
Json frame(Json ops, Json strings = Json::array(), double delay = 0) {
  return Json{{"delayMs", delay}, {"ops", std::move(ops)}, {"strings", std::move(strings)}};
}

// A screen of 1920 × 1080 at a scale of 2, and the two sheets.
const PictureLimits k_screen{1920, 2, {{"/pets/cat.webp", 1024, 850}, {"/pets/dog.webp", 1024, 708}}};

// Every picture test uses the same limits, so a verdict depends on the operations and strings
// alone.
shell::Result<shell::Picture> decode(const Json& ops, const Json& strings) {
  return decode_picture(ops, strings, k_screen);
}

// A valid scene around the given frames, with a small box and no hit box. The refusal cases start
// from it and spoil a single thing.
Json scene(Json frames) {
  return Json{{"frames", std::move(frames)}, {"box", Json{{"x", 0}, {"y", 0}, {"width", 10}, {"height", 10}}},
              {"hit", nullptr}};
}

// `ops` is one flat list in which each code is followed by its own arguments: 2 takes two, 18
// takes one, and 17 takes a string index and eight numbers. A wrong count for one code would make
// the reader take an argument for the next code.
TEST(Picture, AcceptsEveryOperationWithItsArguments) {
  // save, translate, fill style #0, ellipse, fill, text #1 at (3, 4), image #2, restore.
  const Json ops = {0, 2, 1.5, -2, 18, 0, 11, 0, 0, 5, 3, 0, 0, 6.28, 0, 14, 16, 1, 3, 4,
                    17, 2, 0, 0, 90, 90, -15, -30, 30, 30, 1};
  auto picture = decode(ops, Json{"#fff", "z", "/pets/cat.webp"});
  ASSERT_TRUE(picture) << picture.error();
  EXPECT_EQ(picture->ops.size(), ops.size());
  // Strings keep their positions, since the operations name them by index.
  EXPECT_EQ(picture->strings[2], "/pets/cat.webp");
}

// About what the overlay page sends at a scale of 2: the drawn figure's few dozen paths, the
// name in a bubble, and a frame of the sheet.
TEST(Picture, AcceptsWhatThePetDraws) {
  Json ops = {0, 2, 600, 900, 3, -1.4, 1.4, 20, 2, 21, 0, 22, 0, 18, 1, 19, 2};
  // Each round adds 12 and 14 numbers. With 17 before the loop and 19 after it, the picture has 17
  // + 24 × 26 + 19 = 660 numbers, an ordinary size that the limits on length and cost must let
  // through.
  for (int i = 0; i < 24; ++i) {
    for (double v : {5.0, 11.0, 3.0 * i, -20.0, 18.0, 12.0, 0.3, 0.0, 6.283, 0.0, 14.0, 15.0}) ops.push_back(v);
    for (double v : {5.0, 7.0, 0.0, 0.0, 9.0, 10.0, -5.0, 20.0, 10.0, 8.0, 4.0, 4.0, 6.0, 15.0}) ops.push_back(v);
  }
  for (double v : {24.0, 3.0, 25.0, 4.0, 16.0, 5.0, 0.0, -60.0, 17.0, 6.0, 90.0, 180.0, 90.0, 90.0, -45.0, -90.0, 90.0,
                   90.0, 1.0})
    ops.push_back(v);
  const Json strings = {"round", "#4a2c17", "rgba(255,255,255,.9)", "600 16.8px system-ui", "center", "喵…？休息一下吧",
                        "/pets/dog.webp"};
  auto picture = decode(ops, strings);
  ASSERT_TRUE(picture) << picture.error();
  EXPECT_EQ(picture->ops.size(), ops.size());
}

// A picture that must be refused, with a part of the message it must be refused for. The label
// becomes the test name, so it has letters, digits and underscores only.
struct Refused {
  const char* label;
  Json ops;
  Json strings;
  const char* says;
};

class PictureRefuses : public ::testing::TestWithParam<Refused> {};

// Looks for a piece of the message, so the wording around it may change. The reason is checked
// because a picture refused for some other fault would prove nothing about its rule.
TEST_P(PictureRefuses, WithTheReason) {
  const Refused& c = GetParam();
  auto picture = decode(c.ops, c.strings);
  ASSERT_FALSE(picture);
  EXPECT_NE(picture.error().find(c.says), std::string::npos) << picture.error();
}

// The first rows break the form of the list, the later ones its cost or meaning. An image side of
// 90 under the transform 3, 20, 20 is drawn 1800 units wide, so the size must be judged after the
// transform. A source that starts at 1000 and is 90 wide ends at 1090, past the cat sheet's 1024.
// The transform row scales by 1000 twice, which makes a million although each factor alone is a
// plain number.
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
        Refused{"too_many_numbers", Json(Json::array_t(8193, 5)), Json::array(), "`ops` must be a list"},
        // What a picture costs where it is shown, not only how many numbers it has.
        Refused{"image_larger_than_the_layer", Json{17, 0, 0, 0, 90, 90, 0, 0, 12000, 12000},
                Json{"/pets/cat.webp"}, "larger than the screen"},
        Refused{"image_scaled_past_the_layer", Json{3, 20, 20, 17, 0, 0, 0, 90, 90, 0, 0, 90, 90},
                Json{"/pets/cat.webp"}, "larger than the screen"},
        Refused{"image_of_a_made_up_path", Json{17, 0, 0, 0, 10, 10, 0, 0, 10, 10}, Json{"/made-up-1.webp"},
                "no sprite sheet"},
        Refused{"image_of_another_bundle_file", Json{17, 0, 0, 0, 10, 10, 0, 0, 10, 10}, Json{"/index.html"},
                "no sprite sheet"},
        Refused{"image_source_past_the_sheet", Json{17, 0, 1000, 0, 90, 90, 0, 0, 90, 90}, Json{"/pets/cat.webp"},
                "outside the sheet"},
        Refused{"image_source_before_the_sheet", Json{17, 0, 0, -1, 90, 90, 0, 0, 90, 90}, Json{"/pets/cat.webp"},
                "outside the sheet"},
        Refused{"image_source_of_no_size", Json{17, 0, 0, 0, 0.2, 90, 0, 0, 90, 90}, Json{"/pets/cat.webp"},
                "outside the sheet"},
        Refused{"font_of_1e300px", Json{24, 0}, Json{"1e300px sans-serif"}, "font size"},
        Refused{"font_of_infpx", Json{24, 0}, Json{"infpx sans-serif"}, "font size"},
        Refused{"font_of_nanpx", Json{24, 0}, Json{"bold nanpx serif"}, "font size"},
        Refused{"font_of_a_screen", Json{24, 0}, Json{"2000px sans-serif"}, "font size"},
        Refused{"circles_stroked_again_and_again",
                [] {
                  // Like the picture that froze the program for 25 s (585 circles stroked 30
                  // times): one path of circles, each stroke drawing every circle so far.
                  Json ops = Json::array({5});
                  // Makes 1 + 200 × 7 + 30 = 1431 numbers, far fewer than the 8193 refused above
                  // for length, so the length does not explain the refusal.
                  for (int i = 0; i < 200; ++i) {
                    for (double v : {10.0, 200.0 + i, 300.0, 200.0, 0.0, 6.3, 0.0}) ops.push_back(v);
                  }
                  // Each stroke draws all 200 circles again: 30 × 200 = 6000 circles from 30
                  // single numbers. The cost has to be counted per stroke with the path as it
                  // stands.
                  for (int i = 0; i < 30; ++i) ops.push_back(15);
                  return ops;
                }(),
                Json::array(), "more than a picture"},
        Refused{"too_many_fills",
                [] {
                  Json ops = Json::array();
                  // Only 2100 numbers and small shapes, but 300 fills; here the sheer count of
                  // fills is what is refused.
                  for (int i = 0; i < 300; ++i) {
                    for (double v : {5.0, 12.0, 0.0, 0.0, 10.0, 10.0, 14.0}) ops.push_back(v);
                  }
                  return ops;
                }(),
                Json::array(), "fills and strokes"},
        Refused{"a_transform_that_grows_without_end", Json{3, 1000, 1000, 3, 1000, 1000, 12, 0, 0, 1, 1, 14},
                Json::array(), "transform"},
        Refused{"a_line_wider_than_the_screen", Json{20, 5000, 7, 0, 0, 8, 10, 10, 15}, Json::array(),
                "line"}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

TEST(PetScene, KeepsFramesInOrderWithTheirDelaysAndBoxes) {
  // Delays are rounded to the nearest millisecond and not cut off: 100.4 becomes 100 and 100.6
  // becomes 101. The last frame has no operations, which is allowed.
  Json args = scene(Json::array({frame({5}), frame({5, 14}, Json::array(), 100.4), frame(Json::array(), Json::array(), 100.6)}));
  // A hit box may start left of zero and between two units; the values must come back unrounded.
  args["hit"] = Json{{"x", -3.5}, {"y", 2}, {"width", 68}, {"height", 66}};
  auto decoded = decode_pet_scene(args, k_screen);
  ASSERT_TRUE(decoded) << decoded.error();
  ASSERT_EQ(decoded->frames.size(), 3u);
  EXPECT_EQ(decoded->frames[1].delay_ms, 100);
  EXPECT_EQ(decoded->frames[2].delay_ms, 101);
  EXPECT_EQ(decoded->box, (shell::PictureBox{0, 0, 10, 10}));
  EXPECT_EQ(decoded->hit, (shell::PictureBox{-3.5, 2, 68, 66}));
}

// A null box or hit box decodes to an empty optional, and no frames at all is a valid scene. This
// is how a page clears the pet.
TEST(PetScene, NothingToDrawAndNoClicksIsAScene) {
  auto decoded = decode_pet_scene(Json{{"frames", Json::array()}, {"box", nullptr}, {"hit", nullptr}}, k_screen);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_TRUE(decoded->frames.empty());
  EXPECT_FALSE(decoded->box);
  EXPECT_FALSE(decoded->hit);
}

// Each scene breaks one rule. Only the refusal is checked here, not its text, so `what` is there
// to name the case in a failure.
TEST(PetScene, RefusesWhatNoPageOfOursSends) {
  const std::pair<const char*, Json> cases[] = {
      {"frames out of order", scene(Json::array({frame({5}, Json::array(), 200), frame({5}, Json::array(), 100)}))},
      {"a negative delay", scene(Json::array({frame({5}, Json::array(), -1)}))},
      {"a delay past a minute", scene(Json::array({frame({5}, Json::array(), 60'001)}))},
      {"too many frames", scene(Json(Json::array_t(65, frame({5}))))},
      {"a frame without ops", scene(Json::array({Json{{"delayMs", 0}, {"strings", Json::array()}}}))},
      {"a bad picture", scene(Json::array({frame({99})}))},
      {"a box with a negative size", [] {
         // Edits a valid scene in place, so that the negative width is the one thing wrong with
         // it.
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
  for (const auto& [what, args] : cases) EXPECT_FALSE(decode_pet_scene(args, k_screen)) << what;
}

}  // namespace
}  // namespace tabbynap::host
