#include "host/picture.hh"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>

#include "host/bundle.hh"

namespace tabbynap::host {

namespace {

using Json = nlohmann::ordered_json;
constexpr double k_tau = 2 * std::numbers::pi;

bool plain_number(const Json& v, double limit, double& out) {
  if (!v.is_number()) return false;
  out = v.get<double>();
  return std::isfinite(out) && std::abs(out) <= limit;
}

shell::Result<std::optional<shell::PictureBox>> box(const Json& args, const char* key) {
  auto found = args.find(key);
  if (found == args.end()) return shell::fail(std::string("missing `") + key + "`");
  if (found->is_null()) return std::optional<shell::PictureBox>{};
  if (!found->is_object()) return shell::fail(std::string("`") + key + "` must be null or a box");
  shell::PictureBox b;
  const std::pair<const char*, double*> fields[] = {
      {"x", &b.x}, {"y", &b.y}, {"width", &b.width}, {"height", &b.height}};
  for (auto [name, into] : fields) {
    auto v = found->find(name);
    if (v == found->end() || !plain_number(*v, k_max_picture_coordinate, *into))
      return shell::fail(std::string("`") + key + "." + name + "` must be a number within range");
  }
  if (b.width < 0 || b.height < 0) return shell::fail(std::string("`") + key + "` has a negative size");
  return std::optional<shell::PictureBox>{b};
}

// The size of a WebP image from its header (the simple lossy, lossless and extended forms of
// the container), or nothing.
std::optional<std::pair<std::int64_t, std::int64_t>> webp_size(std::string_view bytes) {
  auto byte = [&](std::size_t at) { return static_cast<std::int64_t>(static_cast<unsigned char>(bytes[at])); };
  if (bytes.size() < 30 || bytes.substr(0, 4) != "RIFF" || bytes.substr(8, 4) != "WEBP") return std::nullopt;
  const std::string_view chunk = bytes.substr(12, 4);
  if (chunk == "VP8X")
    return std::pair{1 + (byte(24) | byte(25) << 8 | byte(26) << 16), 1 + (byte(27) | byte(28) << 8 | byte(29) << 16)};
  if (chunk == "VP8L" && byte(20) == 0x2f) {
    const std::int64_t bits = byte(21) | byte(22) << 8 | byte(23) << 16 | byte(24) << 24;
    return std::pair{1 + (bits & 0x3fff), 1 + ((bits >> 14) & 0x3fff)};
  }
  if (chunk == "VP8 " && byte(23) == 0x9d && byte(24) == 0x01 && byte(25) == 0x2a)
    return std::pair{(byte(26) | byte(27) << 8) & 0x3fff, (byte(28) | byte(29) << 8) & 0x3fff};
  return std::nullopt;
}

// A box in device pixels; empty until something is added.
struct Extent {
  double x1 = std::numeric_limits<double>::infinity();
  double y1 = std::numeric_limits<double>::infinity();
  double x2 = -std::numeric_limits<double>::infinity();
  double y2 = -std::numeric_limits<double>::infinity();
  void add(double x, double y) {
    x1 = std::min(x1, x);
    y1 = std::min(y1, y);
    x2 = std::max(x2, x);
    y2 = std::max(y2, y);
  }
  bool empty() const { return !(x2 >= x1); }
};

// User space to device pixels, as cairo keeps it: the page's transforms after the display's
// scale.
struct Matrix {
  double xx = 1, yx = 0, xy = 0, yy = 1, x0 = 0, y0 = 0;
  std::pair<double, double> at(double x, double y) const { return {xx * x + xy * y + x0, yx * x + yy * y + y0}; }
  void transform(double a, double b, double c, double d) {
    const Matrix m = *this;
    xx = m.xx * a + m.xy * b;
    yx = m.yx * a + m.yy * b;
    xy = m.xx * c + m.xy * d;
    yy = m.yx * c + m.yy * d;
  }
  void translate(double tx, double ty) {
    x0 += xx * tx + xy * ty;
    y0 += yx * tx + yy * ty;
  }
  // Device pixels one unit of user space along x, along y, takes.
  double x_reach() const { return std::hypot(xx, yx); }
  double y_reach() const { return std::hypot(xy, yy); }
  // Half the device box of a circle of radius 1 in user space, across and down.
  double half_across() const { return std::hypot(xx, xy); }
  double half_down() const { return std::hypot(yx, yy); }
  double largest_reach() const { return std::max(x_reach(), y_reach()); }
};

struct DrawState {
  Matrix m;
  double line_width = 1;
  bool round_joins = false;  // a round cap or join: an arc at every piece
  double font_px = 10;
};

// Walks a picture the way the replay draws it, adding up what each step costs.
class Costs {
 public:
  Costs(const PictureLimits& limits, const std::vector<std::string>& strings)
      : limits_(limits), strings_(strings), layer_(std::max(1.0, limits.layer_px)) {
    s_.m.xx = s_.m.yy = limits.device_scale;
  }

  // The error of the first step past a bound, or nothing.
  std::optional<std::string> step(shell::PictureOp op, const double* a) {
    using shell::PictureOp;
    switch (op) {
      case PictureOp::save: stack_.push_back(s_); break;
      case PictureOp::restore:
        if (!stack_.empty()) {
          s_ = stack_.back();
          stack_.pop_back();
        }
        break;
      case PictureOp::translate: s_.m.translate(a[0], a[1]); break;
      case PictureOp::scale:
        if (a[0] != 0 && a[1] != 0) s_.m.transform(a[0], 0, 0, a[1]);
        return transform_within_bounds();
      case PictureOp::rotate: s_.m.transform(std::cos(a[0]), std::sin(a[0]), -std::sin(a[0]), std::cos(a[0])); break;
      case PictureOp::begin_path: path_ = {}; break;
      case PictureOp::close_path: return piece(1);
      case PictureOp::move_to:
      case PictureOp::line_to: return point(a[0], a[1]) ? piece(1) : off_screen();
      case PictureOp::quadratic_curve_to: {
        const auto [cx, cy] = s_.m.at(a[0], a[1]);
        const auto [x, y] = s_.m.at(a[2], a[3]);
        const auto [x0, y0] = path_.current.value_or(std::pair{cx, cy});
        if (!point(a[0], a[1]) || !point(a[2], a[3])) return off_screen();
        // A curve flattens as an arc of about half its control polygon's length.
        const double polygon = std::hypot(cx - x0, cy - y0) + std::hypot(x - cx, y - cy);
        return piece(curve_lines(std::numbers::pi, polygon / 2));
      }
      case PictureOp::arc: {
        if (!(a[2] > 0)) return point(a[0], a[1]) ? piece(1) : off_screen();
        return round_piece(a[0], a[1], s_.m.half_across() * a[2], s_.m.half_down() * a[2],
                           sweep(a[3], a[4], a[5] != 0));
      }
      case PictureOp::ellipse: {
        if (!(a[2] > 0 && a[3] > 0)) break;
        Matrix unit = s_.m;
        unit.transform(std::cos(a[4]), std::sin(a[4]), -std::sin(a[4]), std::cos(a[4]));
        unit.transform(a[2], 0, 0, a[3]);
        return round_piece(a[0], a[1], unit.half_across(), unit.half_down(), sweep(a[5], a[6], a[7] != 0));
      }
      case PictureOp::rect: {
        for (auto [x, y] : {std::pair{a[0], a[1]}, {a[0] + a[2], a[1]}, {a[0], a[1] + a[3]}, {a[0] + a[2], a[1] + a[3]}})
          if (!point(x, y)) return off_screen();
        return piece(5);
      }
      case PictureOp::round_rect: {
        for (auto [x, y] : {std::pair{a[0], a[1]}, {a[0] + a[2], a[1]}, {a[0], a[1] + a[3]}, {a[0] + a[2], a[1] + a[3]}})
          if (!point(x, y)) return off_screen();
        const double r = std::clamp(a[4], 0.0, std::min(std::abs(a[2]), std::abs(a[3])) / 2) * s_.m.largest_reach();
        return piece(6 + 4 * curve_lines(std::numbers::pi / 2, r));
      }
      case PictureOp::fill: return paint(path_.lines, path_.extent, 0);
      case PictureOp::stroke: {
        const double width = s_.line_width * s_.m.largest_reach();
        if (width > layer_) return std::string("a line wider than the screen");
        // Both sides of every piece, and a join at each: an arc for round ones.
        const double joins = s_.round_joins ? curve_lines(std::numbers::pi, width / 2) : 2;
        return paint(2 * path_.lines + path_.pieces * joins, path_.extent, width * 5);
      }
      case PictureOp::fill_text: {
        if (++texts_ > k_max_picture_texts)
          return "more than " + std::to_string(k_max_picture_texts) + " texts";
        // At most an em a byte across, a line and a half high.
        const double em = s_.font_px * s_.m.largest_reach();
        return cover(em * static_cast<double>(text(a[0]).size()), em * 1.5, 1);
      }
      case PictureOp::draw_image: return image(text(a[0]), a + 1);
      case PictureOp::line_width:
        if (a[0] > 0) s_.line_width = a[0];
        break;
      case PictureOp::line_cap:
      case PictureOp::line_join:
        // Round caps and joins stay on with either, to be safe.
        if (text(a[0]) == "round") s_.round_joins = true;
        break;
      case PictureOp::font: {
        const auto px = shell::css_font_px(text(a[0]));
        if (!px) break;
        if (!(*px >= k_min_font_px && *px <= k_max_font_px))
          return "a font size outside " + std::to_string(static_cast<int>(k_min_font_px)) + " to " +
                 std::to_string(static_cast<int>(k_max_font_px)) + " pixels";
        s_.font_px = *px;
        break;
      }
      default: break;
    }
    return std::nullopt;
  }

 private:
  struct Path {
    int pieces = 0;
    double lines = 0;  // what cairo cuts it into
    Extent extent;
    std::optional<std::pair<double, double>> current;  // device pixels
  };

  const std::string& text(double index) const { return strings_[static_cast<std::size_t>(index)]; }

  std::optional<std::string> transform_within_bounds() const {
    const Matrix& m = s_.m;
    const double largest = m.largest_reach() / limits_.device_scale;
    const double determinant = std::abs(m.xx * m.yy - m.xy * m.yx) / (limits_.device_scale * limits_.device_scale);
    if (largest > k_max_transform_scale || determinant / largest < 1 / k_max_transform_scale)
      return "a transform that scales by more than " + std::to_string(static_cast<int>(k_max_transform_scale));
    return std::nullopt;
  }

  // Adds a user-space point to the path's extent; false when it lies nowhere near the screen.
  bool point(double x, double y) {
    const auto [dx, dy] = s_.m.at(x, y);
    path_.current = std::pair{dx, dy};
    return device_point(dx, dy);
  }
  bool device_point(double dx, double dy) {
    path_.extent.add(dx, dy);
    const double far = 4 * layer_;
    return std::abs(dx) <= far && std::abs(dy) <= far;
  }
  static std::string off_screen() { return "a path that reaches far off the screen"; }

  // The line pieces cairo cuts a turn of `angle` at `radius` device pixels into, at its
  // tolerance of a tenth of a pixel: the chord of each piece strays at most that far.
  static double curve_lines(double angle, double radius) {
    return 1 + std::ceil(angle * std::sqrt(1.25 * std::max(0.0, radius)));
  }

  // How far an arc turns: at most once round; the long way round when it runs backwards.
  static double sweep(double a0, double a1, bool ccw) {
    const double turn = ccw ? a0 - a1 : a1 - a0;
    return turn < 0 ? k_tau : std::min(turn, k_tau);
  }

  std::optional<std::string> round_piece(double x, double y, double half_across, double half_down, double angle) {
    const auto [cx, cy] = s_.m.at(x, y);
    if (!device_point(cx - half_across, cy - half_down) || !device_point(cx + half_across, cy + half_down))
      return off_screen();
    return piece(curve_lines(angle, std::max(half_across, half_down)));
  }

  std::optional<std::string> piece(double lines) {
    if (++path_.pieces > k_max_path_pieces)
      return "a path of more than " + std::to_string(k_max_path_pieces) + " pieces";
    path_.lines += lines;
    return std::nullopt;
  }

  std::optional<std::string> paint(double lines, const Extent& extent, double spread) {
    if (++paints_ > k_max_picture_paints)
      return "more than " + std::to_string(k_max_picture_paints) + " fills and strokes";
    lines_ += lines;
    if (lines_ > k_max_picture_line_pieces) return std::string("more than a picture of a pet draws");
    if (extent.empty()) return std::nullopt;
    return cover(extent.x2 - extent.x1 + spread, extent.y2 - extent.y1 + spread, 1);
  }

  // Adds what a step covers, each side at most the layer, `weight` times.
  std::optional<std::string> cover(double across, double down, double weight) {
    covered_ += weight * std::min(across, layer_) * std::min(down, layer_);
    if (covered_ > k_max_picture_layers * layer_ * layer_)
      return "covers more than " + std::to_string(static_cast<int>(k_max_picture_layers)) + " screens";
    return std::nullopt;
  }

  std::optional<std::string> image(const std::string& path, const double* a) {
    if (++images_ > k_max_picture_images)
      return "more than " + std::to_string(k_max_picture_images) + " images";
    auto sheet = std::find_if(limits_.sheets.begin(), limits_.sheets.end(),
                              [&](const SheetSize& s) { return s.path == path; });
    if (sheet == limits_.sheets.end()) return "an image that names no sprite sheet of the bundle";
    // Whole pixels, as the replay takes them; every number is within ±1e7, so the sums are too.
    const std::int64_t sx = std::llround(a[0]), sy = std::llround(a[1]);
    const std::int64_t sw = std::llround(a[2]), sh = std::llround(a[3]);
    if (sx < 0 || sy < 0 || sw < 1 || sh < 1 || sx + sw > sheet->width || sy + sh > sheet->height)
      return std::string("an image that takes pixels from outside the sheet");
    const double dw = a[6], dh = a[7];
    if (dw == 0 || dh == 0) return std::nullopt;  // drawn as nothing
    // The frame is scaled once to its size on the screen, and kept. Its best filter took
    // 26 ms for a strip of one pixel drawn a hundred high; the pet's frames change size by a
    // few times at most.
    const double across = std::abs(dw) * s_.m.x_reach(), down = std::abs(dh) * s_.m.y_reach();
    if (across > layer_ || down > layer_) return std::string("an image larger than the screen");
    const double fx = across / static_cast<double>(sw), fy = down / static_cast<double>(sh);
    if (fx > k_max_image_scale || fy > k_max_image_scale || fx < 1 / k_max_image_scale || fy < 1 / k_max_image_scale)
      return "an image scaled by more than " + std::to_string(static_cast<int>(k_max_image_scale)) + " times";
    Extent corners;
    for (auto [x, y] : {std::pair{a[4], a[5]}, {a[4] + dw, a[5]}, {a[4], a[5] + dh}, {a[4] + dw, a[5] + dh}}) {
      const auto [px, py] = s_.m.at(x, y);
      corners.add(px, py);
    }
    // A frame scaled to a size it has not had yet costs up to 45 ns a pixel, of the frame or of
    // the sheet's rectangle whichever is larger, with the best filter (a fill costs about 1):
    // a few pixels blown up to a third of the screen took 24 ms, most of a sheet shrunk to a
    // pet's size 33 ms.
    image_px_ += std::max(across * down, static_cast<double>(sw * sh));
    if (image_px_ > k_max_picture_image_px)
      return "images of more than " + std::to_string(static_cast<int>(k_max_picture_image_px)) + " pixels";
    return cover(corners.x2 - corners.x1, corners.y2 - corners.y1, 1);
  }

  const PictureLimits& limits_;
  const std::vector<std::string>& strings_;
  const double layer_;
  DrawState s_;
  std::vector<DrawState> stack_;
  Path path_;
  int paints_ = 0;
  int texts_ = 0;
  int images_ = 0;
  double lines_ = 0;
  double covered_ = 0;
  double image_px_ = 0;
};

}  // namespace

const std::vector<SheetSize>& bundle_sheets() {
  static const std::vector<SheetSize> sheets = [] {
    std::vector<SheetSize> found;
    for (const char* path : {"/pets/cat.webp", "/pets/dog.webp"}) {
      auto served = bundle::serve(path);
      if (!served || !served.value()) continue;
      if (auto size = webp_size(served.value()->body)) found.push_back({path, size->first, size->second});
    }
    return found;
  }();
  return sheets;
}

shell::Result<shell::Picture> decode_picture(const Json& ops, const Json& strings, const PictureLimits& limits) {
  if (!ops.is_array() || ops.size() > k_max_picture_numbers)
    return shell::fail("`ops` must be a list of at most " + std::to_string(k_max_picture_numbers) + " numbers");
  if (!strings.is_array() || strings.size() > k_max_picture_strings)
    return shell::fail("`strings` must be a list of at most " + std::to_string(k_max_picture_strings) + " texts");
  shell::Picture picture;
  for (const Json& s : strings) {
    if (!s.is_string() || s.get_ref<const std::string&>().size() > k_max_picture_string_bytes)
      return shell::fail("each of `strings` must be a text of at most " +
                         std::to_string(k_max_picture_string_bytes) + " bytes");
    picture.strings.push_back(s.get<std::string>());
  }
  picture.ops.reserve(ops.size());
  Costs costs(limits, picture.strings);
  for (std::size_t i = 0; i < ops.size();) {
    double code = 0;
    if (!plain_number(ops[i], k_max_picture_coordinate, code) || code != std::floor(code) || code < 0 ||
        code >= shell::k_picture_op_count)
      return shell::fail("unknown drawing operation at " + std::to_string(i));
    const auto op = static_cast<shell::PictureOp>(static_cast<int>(code));
    const auto arity = static_cast<std::size_t>(shell::k_picture_arity[static_cast<int>(op)]);
    if (ops.size() - i - 1 < arity) return shell::fail("drawing operation at " + std::to_string(i) + " is cut short");
    picture.ops.push_back(code);
    for (std::size_t a = 0; a < arity; ++a) {
      double v = 0;
      if (!plain_number(ops[i + 1 + a], k_max_picture_coordinate, v))
        return shell::fail("argument " + std::to_string(a) + " of the drawing operation at " + std::to_string(i) +
                           " is not a number within range");
      if (static_cast<int>(a) == shell::picture_text_argument(op) &&
          (v != std::floor(v) || v < 0 || v >= static_cast<double>(picture.strings.size())))
        return shell::fail("the drawing operation at " + std::to_string(i) + " names no text of the table");
      picture.ops.push_back(v);
    }
    if (auto refused = costs.step(op, picture.ops.data() + picture.ops.size() - arity))
      return shell::fail("the drawing operation at " + std::to_string(i) + " makes " + *refused);
    i += 1 + arity;
  }
  return picture;
}

shell::Result<shell::PetScene> decode_pet_scene(const Json& args, const PictureLimits& limits) {
  if (!args.is_object()) return shell::fail("the arguments must be an object");
  auto frames = args.find("frames");
  if (frames == args.end() || !frames->is_array() || frames->size() > k_max_scene_frames)
    return shell::fail("`frames` must be a list of at most " + std::to_string(k_max_scene_frames) + " pictures");
  shell::PetScene scene;
  std::int64_t last_delay = 0;
  for (const Json& frame : *frames) {
    if (!frame.is_object()) return shell::fail("each frame must be an object");
    auto delay = frame.find("delayMs");
    double ms = 0;
    if (delay == frame.end() || !plain_number(*delay, static_cast<double>(k_max_frame_delay_ms), ms) || ms < 0)
      return shell::fail("each frame's `delayMs` must be a number from 0 to " + std::to_string(k_max_frame_delay_ms));
    const auto delay_ms = static_cast<std::int64_t>(std::llround(ms));
    if (delay_ms < last_delay) return shell::fail("frames must come in the order of their delays");
    last_delay = delay_ms;
    auto ops = frame.find("ops");
    auto strings = frame.find("strings");
    if (ops == frame.end() || strings == frame.end()) return shell::fail("each frame needs `ops` and `strings`");
    auto picture = decode_picture(*ops, *strings, limits);
    if (!picture) return shell::fail(picture.error());
    scene.frames.push_back({delay_ms, std::move(picture.value())});
  }
  auto b = box(args, "box");
  if (!b) return shell::fail(b.error());
  auto h = box(args, "hit");
  if (!h) return shell::fail(h.error());
  scene.box = b.value();
  scene.hit = h.value();
  return scene;
}

}  // namespace tabbynap::host
