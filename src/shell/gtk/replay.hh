// Replays a recorded picture of the pet (shell/picture.hh) with cairo, the way a 2D canvas
// draws it: paths, fills and strokes, text through Pango in the page's font stack, and frames
// of the sprite sheets decoded from the bundle.
// Libraries: cairo, pangocairo, libwebp.
#pragma once

#include <cairo.h>
#include <pango/pango.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "shell/picture.hh"

namespace tabbynap::shell::gtk {

// Sprite sheets decoded once, each frame scaled once per size, and text laid out once: shrinking a frame on every
// paint with cairo's default filter cost milliseconds a picture. Frames are kept on surfaces
// like the one they are drawn onto, so on the pet layer they live in the X server and each
// picture is composed there.
class SheetStore {
 public:
  // The bytes of a bundle file (a WebP sheet), or nothing.
  using Loader = std::function<std::optional<std::string>(std::string_view path)>;

  explicit SheetStore(Loader loader);
  ~SheetStore();
  SheetStore(const SheetStore&) = delete;
  SheetStore& operator=(const SheetStore&) = delete;

  // The source rectangle (sx, sy, sw, sh) of the sheet at `path`, scaled by (fx, fy), on a
  // surface similar to `target`; null when the sheet cannot be had. `out_w`/`out_h` tell its
  // size in pixels. Owned by the store.
  cairo_surface_t* frame(std::string_view path, int sx, int sy, int sw, int sh, double fx, double fy,
                         cairo_surface_t* target, int& out_w, int& out_h);

  // Drops the scaled frames (the target changed), keeping the decoded sheets.
  void forget_frames();

  // A layout of `text` in the CSS `font`, ready to show on `cr`. Kept between pictures: the
  // sleep letters and a bubble are the same few texts for minutes, and a fresh layout looks
  // its font up again. Owned by the store.
  PangoLayout* text_layout(cairo_t* cr, const std::string& font, const std::string& text);

 private:
  cairo_surface_t* sheet(std::string_view path);

  Loader loader_;
  std::map<std::string, cairo_surface_t*, std::less<>> sheets_;  // null: cannot be decoded
  std::map<std::tuple<std::string, int, int, int, int, std::int64_t, std::int64_t>,
           cairo_surface_t*>
      frames_;
  std::int64_t frame_bytes_ = 0;  // of the frames kept
  PangoContext* text_ = nullptr;
  std::map<std::pair<std::string, std::string>, PangoLayout*> layouts_;
};

// Text widths in CSS pixels as the replay lays text out: what a page's canvas measured for the
// recorder, when the recorder runs in the host's script runtime instead of a web view.
class TextMeasure {
 public:
  TextMeasure();
  ~TextMeasure();
  TextMeasure(const TextMeasure&) = delete;
  TextMeasure& operator=(const TextMeasure&) = delete;

  double width(std::string_view font, std::string_view text);

 private:
  PangoContext* context_;
  // The sleep letters and a bubble are the same few texts for minutes.
  std::map<std::pair<std::string, std::string>, double, std::less<>> widths_;
};

// Draws `picture` onto `cr` in its current user space (the caller sets the device scale).
// Anything the picture asks that cairo cannot do (an unknown colour, a missing sheet) is
// skipped as a canvas skips an invalid value.
void replay(cairo_t* cr, const Picture& picture, SheetStore& sheets);

// A CSS colour of the forms the drawings use: #rgb, #rrggbb, rgb(…), rgba(…). RGBA, 0–1.
struct Colour {
  double r = 0, g = 0, b = 0, a = 1;
};
std::optional<Colour> parse_colour(std::string_view css);

}  // namespace tabbynap::shell::gtk
