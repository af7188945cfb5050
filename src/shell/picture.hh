// A picture of the pet as the overlay page records it (web/src/engine/picture.ts): a flat list
// of numbers, each operation's code followed by its arguments, and a table of the texts it
// names. The host checks a picture at the door (host/picture.hh) and the shell replays it.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tabbynap::shell {

// The codes of web/src/engine/picture.ts; the two lists must stay in step.
enum class PictureOp : std::uint8_t {
  save, restore, translate, scale, rotate, begin_path, close_path, move_to, line_to,
  quadratic_curve_to, arc, ellipse, rect, round_rect, fill, stroke, fill_text, draw_image,
  fill_style, stroke_style, line_width, line_cap, line_join, global_alpha, font, text_align,
  text_baseline,
};

inline constexpr int k_picture_op_count = static_cast<int>(PictureOp::text_baseline) + 1;

// How many numbers follow each code.
inline constexpr int k_picture_arity[k_picture_op_count] = {
    0, 0, 2, 2, 1, 0, 0, 2, 2, 4, 6, 8, 4, 5, 0, 0, 3, 9, 1, 1, 1, 1, 1, 1, 1, 1, 1,
};

// Which argument of an operation names a text of the table (-1: none).
constexpr int picture_text_argument(PictureOp op) {
  switch (op) {
    case PictureOp::fill_text:
    case PictureOp::draw_image:
    case PictureOp::fill_style:
    case PictureOp::stroke_style:
    case PictureOp::line_cap:
    case PictureOp::line_join:
    case PictureOp::font:
    case PictureOp::text_align:
    case PictureOp::text_baseline:
      return 0;
    default:
      return -1;
  }
}

// Font sizes a picture may name, in CSS pixels: the pet's bubble and letters take 9 to 18.
inline constexpr double k_picture_min_font_px = 1;
inline constexpr double k_picture_max_font_px = 256;

// The size a CSS font of the forms the drawings use ("[style] [weight] <size>px <families>")
// names, in CSS pixels: nothing when it names none (the replay keeps 10px), NaN when its size
// is no number. The door and the replay read fonts alike through this.
inline std::optional<double> css_font_px(std::string_view css) {
  std::string_view rest = css;
  while (!rest.empty()) {
    while (rest.starts_with(' ')) rest.remove_prefix(1);
    const auto space = rest.find(' ');
    const std::string_view word = rest.substr(0, space);
    if (word.ends_with("px")) {
      double px = 0;
      const std::string_view number = word.substr(0, word.size() - 2);
      if (std::from_chars(number.data(), number.data() + number.size(), px).ec != std::errc())
        return std::numeric_limits<double>::quiet_NaN();
      return px;
    }
    int weight = 0;
    const bool is_weight = std::from_chars(word.data(), word.data() + word.size(), weight).ptr ==
                               word.data() + word.size() && weight > 0;
    if (word != "italic" && word != "bold" && word != "normal" && !is_weight) return std::nullopt;
    if (space == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(space + 1);
  }
  return std::nullopt;
}

// Checked: every code known, followed by its count of finite numbers; every text index in the
// table.
struct Picture {
  std::vector<double> ops;
  std::vector<std::string> strings;
  bool operator==(const Picture&) const = default;
};

// A rectangle in logical pixels of the layer, origin at its top-left.
struct PictureBox {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const PictureBox&) const = default;
};

// One picture and when to show it, in milliseconds after the scene arrives.
struct TimedPicture {
  std::int64_t delay_ms = 0;
  Picture picture;
  bool operator==(const TimedPicture&) const = default;
};

// What the pet layer shows next: pictures in the order of their times (the first replaces the
// one on screen), the box every one of them stays inside, and where the pet takes clicks.
struct PetScene {
  std::vector<TimedPicture> frames;
  std::optional<PictureBox> box;  // none: the pictures draw nothing
  std::optional<PictureBox> hit;  // none: every click passes through
  bool operator==(const PetScene&) const = default;
};

}  // namespace tabbynap::shell
