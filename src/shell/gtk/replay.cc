// Libraries: cairo, pangocairo, libwebp.
#include "shell/gtk/replay.hh"

#include <pango/pangocairo.h>
#include <webp/decode.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <vector>

namespace tabbynap::shell::gtk {

namespace {

constexpr double k_tau = 2 * M_PI;

// Frames are scaled in steps of this much, so a pet that breathes (its picture stretching by
// about one percent) keeps reusing a few scaled copies instead of making a new one a picture.
constexpr double k_factor_steps = 64;

// No frame is scaled past this many pixels a side: the door keeps pictures within the layer,
// and the layer within the screen.
constexpr double k_max_frame_side = 16384;
// The scaled frames kept, in bytes: a pet of every size keeps a few dozen of a few hundred
// kilobytes. Kept in the X server on the pet layer, so a store that would grow past this starts
// over rather than holding on to the server's memory.
constexpr std::int64_t k_max_frame_bytes = 64 << 20;

cairo_surface_t* decode_webp(const std::string& bytes) {
  int width = 0;
  int height = 0;
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  if (!WebPGetInfo(data, bytes.size(), &width, &height) || width <= 0 || height <= 0) return nullptr;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  cairo_surface_flush(surface);
  unsigned char* pixels = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  // Cairo's ARGB32 is a native-endian word, premultiplied: on a little-endian machine the
  // bytes are B, G, R, A; on a big-endian one A, R, G, B.
  const bool little = std::endian::native == std::endian::little;
  const bool decoded =
      (little ? WebPDecodeBGRAInto(data, bytes.size(), pixels, static_cast<std::size_t>(stride) * height, stride)
              : WebPDecodeARGBInto(data, bytes.size(), pixels, static_cast<std::size_t>(stride) * height, stride)) !=
      nullptr;
  if (!decoded) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  const int alpha_at = little ? 3 : 0;
  for (int y = 0; y < height; ++y) {
    unsigned char* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < width; ++x) {
      unsigned char* px = row + x * 4;
      const unsigned a = px[alpha_at];
      if (a == 255) continue;
      for (int c = 0; c < 4; ++c) {
        if (c != alpha_at) px[c] = static_cast<unsigned char>((px[c] * a + 127) / 255);
      }
    }
  }
  cairo_surface_mark_dirty(surface);
  return surface;
}

PangoFontDescription* parse_font(std::string_view css);

}  // namespace

SheetStore::SheetStore(Loader loader) : loader_(std::move(loader)) {}

SheetStore::~SheetStore() {
  forget_frames();
  for (auto& [key, layout] : layouts_) g_object_unref(layout);
  if (text_ != nullptr) g_object_unref(text_);
  for (auto& [path, surface] : sheets_) {
    if (surface != nullptr) cairo_surface_destroy(surface);
  }
}

void SheetStore::forget_frames() {
  for (auto& [key, surface] : frames_) cairo_surface_destroy(surface);
  frames_.clear();
  frame_bytes_ = 0;
}

cairo_surface_t* SheetStore::sheet(std::string_view path) {
  if (auto found = sheets_.find(path); found != sheets_.end()) return found->second;
  // Only a file of the bundle is kept, decoded or not: a path that names none is asked again
  // rather than remembered, so made-up paths cannot fill the store.
  std::optional<std::string> bytes = loader_ ? loader_(path) : std::nullopt;
  if (!bytes) return nullptr;
  cairo_surface_t* surface = decode_webp(*bytes);
  sheets_.emplace(std::string(path), surface);
  return surface;
}

cairo_surface_t* SheetStore::frame(std::string_view path, int sx, int sy, int sw, int sh, double fx, double fy,
                                   cairo_surface_t* target, int& out_w, int& out_h) {
  if (sw <= 0 || sh <= 0) return nullptr;
  // In doubles until the sizes are known to be sane: sw × qx overflowed an int.
  if (!(fx > 0 && fy > 0 && fx * sw <= k_max_frame_side && fy * sh <= k_max_frame_side))
    return nullptr;
  const auto qx = std::max<std::int64_t>(1, std::llround(fx * k_factor_steps));
  const auto qy = std::max<std::int64_t>(1, std::llround(fy * k_factor_steps));
  const auto w = static_cast<int>(
      std::max(1.0, std::ceil(static_cast<double>(sw) * static_cast<double>(qx) / k_factor_steps)));
  const auto h = static_cast<int>(
      std::max(1.0, std::ceil(static_cast<double>(sh) * static_cast<double>(qy) / k_factor_steps)));
  out_w = w;
  out_h = h;
  auto key = std::make_tuple(std::string(path), sx, sy, sw, sh, qx, qy);
  if (auto found = frames_.find(key); found != frames_.end()) return found->second;
  cairo_surface_t* source = sheet(path);
  if (source == nullptr) return nullptr;
  const std::int64_t bytes = std::int64_t{4} * w * h;
  if (frames_.size() >= 512 || frame_bytes_ + bytes > k_max_frame_bytes) forget_frames();
  frame_bytes_ += bytes;

  // Scaled on the CPU with the best filter, once; then copied as it is to the target's kind.
  cairo_surface_t* scaled = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(scaled);
  cairo_scale(cr, static_cast<double>(w) / sw, static_cast<double>(h) / sh);
  cairo_set_source_surface(cr, source, -sx, -sy);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BEST);
  cairo_rectangle(cr, 0, 0, sw, sh);
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_surface_t* result = scaled;
  if (target != nullptr && cairo_surface_get_type(target) != CAIRO_SURFACE_TYPE_IMAGE) {
    // A similar surface takes its size in the target's units and its device scale with it;
    // the frame is kept in whole pixels.
    double device_x = 1;
    double device_y = 1;
    cairo_surface_get_device_scale(target, &device_x, &device_y);
    result = cairo_surface_create_similar(target, CAIRO_CONTENT_COLOR_ALPHA,
                                          static_cast<int>(std::ceil(w / device_x)),
                                          static_cast<int>(std::ceil(h / device_y)));
    cairo_surface_set_device_scale(result, 1, 1);
    cairo_t* copy = cairo_create(result);
    cairo_set_operator(copy, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(copy, scaled, 0, 0);
    cairo_paint(copy);
    cairo_destroy(copy);
    cairo_surface_destroy(scaled);
  }
  frames_.emplace(std::move(key), result);
  return result;
}

namespace {

PangoContext* canvas_text_context() {
  PangoContext* context = pango_font_map_create_context(pango_cairo_font_map_get_default());
  // Metrics as a canvas measures them: unhinted, so widths do not snap to whole pixels.
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  pango_cairo_context_set_font_options(context, options);
  cairo_font_options_destroy(options);
  return context;
}

}  // namespace

PangoLayout* SheetStore::text_layout(cairo_t* cr, const std::string& font, const std::string& text) {
  if (text_ == nullptr) text_ = canvas_text_context();
  // Follows the target's transform; layouts notice the change by themselves.
  pango_cairo_update_context(cr, text_);
  auto key = std::make_pair(font, text);
  if (auto found = layouts_.find(key); found != layouts_.end()) return found->second;
  if (layouts_.size() > 64) {
    for (auto& [k, layout] : layouts_) g_object_unref(layout);
    layouts_.clear();
  }
  PangoLayout* layout = pango_layout_new(text_);
  PangoFontDescription* description = parse_font(font);
  pango_layout_set_font_description(layout, description);
  pango_font_description_free(description);
  pango_layout_set_text(layout, text.c_str(), static_cast<int>(text.size()));
  layouts_.emplace(std::move(key), layout);
  return layout;
}

std::optional<Colour> parse_colour(std::string_view css) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (css.starts_with('#')) {
    std::string_view digits = css.substr(1);
    if (digits.size() != 3 && digits.size() != 6) return std::nullopt;
    int v[6];
    for (std::size_t i = 0; i < digits.size(); ++i) {
      if ((v[i] = hex(digits[i])) < 0) return std::nullopt;
    }
    if (digits.size() == 3) return Colour{v[0] * 17 / 255.0, v[1] * 17 / 255.0, v[2] * 17 / 255.0, 1};
    return Colour{(v[0] * 16 + v[1]) / 255.0, (v[2] * 16 + v[3]) / 255.0, (v[4] * 16 + v[5]) / 255.0, 1};
  }
  const bool with_alpha = css.starts_with("rgba(");
  if (!with_alpha && !css.starts_with("rgb(")) return std::nullopt;
  if (!css.ends_with(')')) return std::nullopt;
  std::string_view inside = css.substr(with_alpha ? 5 : 4);
  inside.remove_suffix(1);
  std::vector<double> parts;
  while (!inside.empty()) {
    const auto comma = inside.find(',');
    std::string item(inside.substr(0, comma));
    item.erase(std::remove(item.begin(), item.end(), ' '), item.end());
    // ".14" is a number to CSS; from_chars wants the leading zero.
    if (item.starts_with('.')) item.insert(item.begin(), '0');
    double value = 0;
    auto [end, error] = std::from_chars(item.data(), item.data() + item.size(), value);
    if (error != std::errc() || end != item.data() + item.size()) return std::nullopt;
    parts.push_back(value);
    if (comma == std::string_view::npos) break;
    inside.remove_prefix(comma + 1);
  }
  if (parts.size() != (with_alpha ? 4u : 3u)) return std::nullopt;
  auto channel = [](double v) { return std::clamp(v, 0.0, 255.0) / 255.0; };
  return Colour{channel(parts[0]), channel(parts[1]), channel(parts[2]),
                with_alpha ? std::clamp(parts[3], 0.0, 1.0) : 1.0};
}

namespace {

// A CSS font of the forms the drawings use: "[style] [weight] <size>px <families>".
PangoFontDescription* parse_font(std::string_view css) {
  PangoFontDescription* font = pango_font_description_new();
  pango_font_description_set_absolute_size(font, 10 * PANGO_SCALE);
  pango_font_description_set_family(font, "sans-serif");
  std::string_view rest = css;
  while (!rest.empty()) {
    while (rest.starts_with(' ')) rest.remove_prefix(1);
    const auto space = rest.find(' ');
    std::string_view word = rest.substr(0, space);
    if (word == "italic") {
      pango_font_description_set_style(font, PANGO_STYLE_ITALIC);
    } else if (word == "bold") {
      pango_font_description_set_weight(font, PANGO_WEIGHT_BOLD);
    } else if (word == "normal") {
    } else if (int weight = 0; std::from_chars(word.data(), word.data() + word.size(), weight).ptr ==
                                   word.data() + word.size() && weight > 0) {
      pango_font_description_set_weight(font, static_cast<PangoWeight>(weight));
    } else if (word.ends_with("px")) {
      // Pango takes sizes in integer units: a size of 1e300 or inf pixels is none to give it.
      const auto px = css_font_px(word);
      if (px && *px >= k_picture_min_font_px && *px <= k_picture_max_font_px)
        pango_font_description_set_absolute_size(font, *px * PANGO_SCALE);
      std::string families(space == std::string_view::npos ? "" : rest.substr(space + 1));
      families.erase(std::remove_if(families.begin(), families.end(), [](char c) { return c == '"' || c == '\''; }),
                     families.end());
      if (!families.empty()) pango_font_description_set_family(font, families.c_str());
      break;
    } else {
      break;
    }
    if (space == std::string_view::npos) break;
    rest.remove_prefix(space + 1);
  }
  return font;
}

struct DrawState {
  Colour fill{0, 0, 0, 1};
  Colour stroke{0, 0, 0, 1};
  double line_width = 1;
  cairo_line_cap_t cap = CAIRO_LINE_CAP_BUTT;
  cairo_line_join_t join = CAIRO_LINE_JOIN_MITER;
  double alpha = 1;
  std::string font = "10px sans-serif";
  std::string align = "start";
  std::string baseline = "alphabetic";
};

void set_colour(cairo_t* cr, const Colour& c, double alpha) {
  cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a * alpha);
}

// A canvas arc: from a0 to a1, clockwise on screen unless ccw, at most one full turn.
void arc(cairo_t* cr, double x, double y, double r, double a0, double a1, bool ccw) {
  if (!(r > 0)) {
    cairo_line_to(cr, x, y);
    return;
  }
  if (!ccw && a1 - a0 >= k_tau) a1 = a0 + k_tau;
  if (ccw && a0 - a1 >= k_tau) a1 = a0 - k_tau;
  if (ccw) cairo_arc_negative(cr, x, y, r, a0, a1);
  else cairo_arc(cr, x, y, r, a0, a1);
}

void ellipse(cairo_t* cr, const double* a) {
  if (!(a[2] > 0 && a[3] > 0)) return;
  cairo_matrix_t saved;
  cairo_get_matrix(cr, &saved);
  cairo_translate(cr, a[0], a[1]);
  cairo_rotate(cr, a[4]);
  cairo_scale(cr, a[2], a[3]);
  arc(cr, 0, 0, 1, a[5], a[6], a[7] != 0);
  cairo_set_matrix(cr, &saved);
}

void round_rect(cairo_t* cr, double x, double y, double w, double h, double r) {
  r = std::clamp(r, 0.0, std::min(std::abs(w), std::abs(h)) / 2);
  if (w < 0 || h < 0 || r == 0) {
    cairo_rectangle(cr, x, y, w, h);
    return;
  }
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
  // A canvas leaves the current point at the start, as after a rectangle.
  cairo_move_to(cr, x, y);
}

void quadratic_to(cairo_t* cr, double cx, double cy, double x, double y) {
  if (!cairo_has_current_point(cr)) cairo_move_to(cr, cx, cy);
  double x0 = 0;
  double y0 = 0;
  cairo_get_current_point(cr, &x0, &y0);
  cairo_curve_to(cr, x0 + 2.0 / 3 * (cx - x0), y0 + 2.0 / 3 * (cy - y0), x + 2.0 / 3 * (cx - x),
                 y + 2.0 / 3 * (cy - y), x, y);
}

void fill_text(cairo_t* cr, const DrawState& s, const std::string& text, double x, double y, SheetStore& store) {
  PangoLayout* layout = store.text_layout(cr, s.font, text);

  PangoRectangle logical;
  pango_layout_get_extents(layout, nullptr, &logical);
  const double width = static_cast<double>(logical.width) / PANGO_SCALE;
  double left = x;
  if (s.align == "center") left = x - width / 2;
  else if (s.align == "right" || s.align == "end") left = x - width;
  PangoLayoutIter* iter = pango_layout_get_iter(layout);
  PangoRectangle line;
  pango_layout_iter_get_line_extents(iter, nullptr, &line);
  const double baseline = static_cast<double>(pango_layout_iter_get_baseline(iter)) / PANGO_SCALE;
  pango_layout_iter_free(iter);
  double top = y - baseline;
  if (s.baseline == "top" || s.baseline == "hanging") top = y;
  else if (s.baseline == "middle") top = y - static_cast<double>(line.height) / PANGO_SCALE / 2;
  else if (s.baseline == "bottom" || s.baseline == "ideographic") top = y - static_cast<double>(line.height) / PANGO_SCALE;

  set_colour(cr, s.fill, s.alpha);
  cairo_save(cr);
  cairo_move_to(cr, left, top);
  pango_cairo_show_layout(cr, layout);
  cairo_restore(cr);
}

void draw_image(cairo_t* cr, const DrawState& s, const std::string& path, const double* a, SheetStore& sheets) {
  const double sx = a[0], sy = a[1], sw = a[2], sh = a[3], dx = a[4], dy = a[5], dw = a[6], dh = a[7];
  if (!(sw > 0 && sh > 0 && dw != 0 && dh != 0)) return;
  // Whole pixels of a sheet, checked before they become ints.
  for (double v : {sx, sy, sw, sh})
    if (!(std::abs(v) <= k_max_frame_side)) return;
  cairo_matrix_t m;
  cairo_get_matrix(cr, &m);
  // A high-density screen's scale lives on the target, not in the matrix.
  double device_x = 1;
  double device_y = 1;
  cairo_surface_get_device_scale(cairo_get_target(cr), &device_x, &device_y);
  // Device pixels per source pixel along each axis, whatever the rotation or mirroring.
  const double fx = std::hypot(m.xx, m.yx) * device_x * std::abs(dw) / sw;
  const double fy = std::hypot(m.xy, m.yy) * device_y * std::abs(dh) / sh;
  int w = 0;
  int h = 0;
  cairo_surface_t* frame = sheets.frame(path, static_cast<int>(std::lround(sx)), static_cast<int>(std::lround(sy)),
                                        static_cast<int>(std::lround(sw)), static_cast<int>(std::lround(sh)), fx, fy,
                                        cairo_get_target(cr), w, h);
  if (frame == nullptr) return;
  cairo_save(cr);
  cairo_translate(cr, dx, dy);
  cairo_scale(cr, dw / w, dh / h);
  cairo_set_source_surface(cr, frame, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
  cairo_new_path(cr);
  cairo_rectangle(cr, 0, 0, w, h);
  if (s.alpha >= 1) {
    cairo_fill(cr);
  } else {
    cairo_clip(cr);
    cairo_paint_with_alpha(cr, s.alpha);
  }
  cairo_restore(cr);
}

// Text and images add nothing to the path a canvas is building, but cairo draws them with
// paths of its own: the path in progress is put back afterwards.
template <class Draw>
void keeping_path(cairo_t* cr, Draw draw) {
  cairo_path_t* path = cairo_copy_path(cr);
  draw();
  cairo_new_path(cr);
  cairo_append_path(cr, path);
  cairo_path_destroy(path);
}

}  // namespace

TextMeasure::TextMeasure() : context_(canvas_text_context()) {}

TextMeasure::~TextMeasure() { g_object_unref(context_); }

double TextMeasure::width(std::string_view font, std::string_view text) {
  if (auto found = widths_.find(std::make_pair(std::string(font), std::string(text)));
      found != widths_.end())
    return found->second;
  if (widths_.size() > 64) widths_.clear();
  PangoLayout* layout = pango_layout_new(context_);
  PangoFontDescription* description = parse_font(font);
  pango_layout_set_font_description(layout, description);
  pango_font_description_free(description);
  pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
  PangoRectangle logical;
  pango_layout_get_extents(layout, nullptr, &logical);
  g_object_unref(layout);
  const double width = static_cast<double>(logical.width) / PANGO_SCALE;
  widths_.emplace(std::make_pair(std::string(font), std::string(text)), width);
  return width;
}

void replay(cairo_t* cr, const Picture& picture, SheetStore& sheets) {
  DrawState s;
  std::vector<DrawState> stack;
  const std::vector<double>& ops = picture.ops;
  auto text = [&](double index) -> const std::string& { return picture.strings[static_cast<std::size_t>(index)]; };
  cairo_save(cr);
  cairo_new_path(cr);
  for (std::size_t i = 0; i < ops.size();) {
    const auto op = static_cast<PictureOp>(static_cast<int>(ops[i]));
    const double* a = ops.data() + i + 1;
    i += 1 + static_cast<std::size_t>(k_picture_arity[static_cast<int>(op)]);
    switch (op) {
      case PictureOp::save:
        stack.push_back(s);
        cairo_save(cr);
        break;
      case PictureOp::restore:
        if (stack.empty()) break;
        s = std::move(stack.back());
        stack.pop_back();
        // Like a canvas, cairo keeps the path (in device space) across a restore.
        cairo_restore(cr);
        break;
      case PictureOp::translate: cairo_translate(cr, a[0], a[1]); break;
      case PictureOp::scale:
        if (a[0] != 0 && a[1] != 0) cairo_scale(cr, a[0], a[1]);
        break;
      case PictureOp::rotate: cairo_rotate(cr, a[0]); break;
      case PictureOp::begin_path: cairo_new_path(cr); break;
      case PictureOp::close_path: cairo_close_path(cr); break;
      case PictureOp::move_to: cairo_move_to(cr, a[0], a[1]); break;
      case PictureOp::line_to:
        if (cairo_has_current_point(cr)) cairo_line_to(cr, a[0], a[1]);
        else cairo_move_to(cr, a[0], a[1]);
        break;
      case PictureOp::quadratic_curve_to: quadratic_to(cr, a[0], a[1], a[2], a[3]); break;
      case PictureOp::arc: arc(cr, a[0], a[1], a[2], a[3], a[4], a[5] != 0); break;
      case PictureOp::ellipse: ellipse(cr, a); break;
      case PictureOp::rect: cairo_rectangle(cr, a[0], a[1], a[2], a[3]); break;
      case PictureOp::round_rect: round_rect(cr, a[0], a[1], a[2], a[3], a[4]); break;
      case PictureOp::fill:
        set_colour(cr, s.fill, s.alpha);
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
        cairo_fill_preserve(cr);
        break;
      case PictureOp::stroke:
        set_colour(cr, s.stroke, s.alpha);
        cairo_set_line_width(cr, s.line_width);
        cairo_set_line_cap(cr, s.cap);
        cairo_set_line_join(cr, s.join);
        cairo_set_miter_limit(cr, 10);  // the canvas default
        cairo_stroke_preserve(cr);
        break;
      case PictureOp::fill_text:
        keeping_path(cr, [&] { fill_text(cr, s, text(a[0]), a[1], a[2], sheets); });
        break;
      case PictureOp::draw_image:
        keeping_path(cr, [&] { draw_image(cr, s, text(a[0]), a + 1, sheets); });
        break;
      case PictureOp::fill_style:
        if (auto c = parse_colour(text(a[0]))) s.fill = *c;
        break;
      case PictureOp::stroke_style:
        if (auto c = parse_colour(text(a[0]))) s.stroke = *c;
        break;
      case PictureOp::line_width:
        if (a[0] > 0) s.line_width = a[0];
        break;
      case PictureOp::line_cap: {
        const std::string& v = text(a[0]);
        if (v == "butt") s.cap = CAIRO_LINE_CAP_BUTT;
        else if (v == "round") s.cap = CAIRO_LINE_CAP_ROUND;
        else if (v == "square") s.cap = CAIRO_LINE_CAP_SQUARE;
        break;
      }
      case PictureOp::line_join: {
        const std::string& v = text(a[0]);
        if (v == "miter") s.join = CAIRO_LINE_JOIN_MITER;
        else if (v == "round") s.join = CAIRO_LINE_JOIN_ROUND;
        else if (v == "bevel") s.join = CAIRO_LINE_JOIN_BEVEL;
        break;
      }
      case PictureOp::global_alpha:
        if (a[0] >= 0 && a[0] <= 1) s.alpha = a[0];
        break;
      case PictureOp::font: s.font = text(a[0]); break;
      case PictureOp::text_align: s.align = text(a[0]); break;
      case PictureOp::text_baseline: s.baseline = text(a[0]); break;
    }
  }
  while (!stack.empty()) {
    stack.pop_back();
    cairo_restore(cr);
  }
  cairo_restore(cr);
}

}  // namespace tabbynap::shell::gtk
