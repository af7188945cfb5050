// The icons built into the program, read back with gdk-pixbuf as the shell reads them: whole
// PNG files of the promised size, the orange face on a transparent square.
#include "host/icons.hh"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <utility>

namespace tabbynap::icons {
namespace {

// Plain ints, so that a failed expectation prints a number and not a character.
struct Pixel {
  int r, g, b, a;
};

// A pixbuf is a GObject and must be released by dropping its reference, not with delete.
struct Unref {
  void operator()(void* object) const { g_object_unref(object); }
};
using Pixbuf = std::unique_ptr<GdkPixbuf, Unref>;

// Returns null and fills `error_text` when the bytes do not decode; on success the text is left as
// it was.
Pixbuf decode(std::span<const unsigned char> png, std::string& error_text) {
  // The stream reads the bytes in place without a copy or a free function, so `png` must stay
  // alive until the stream is released.
  GInputStream* stream =
      g_memory_input_stream_new_from_data(png.data(), static_cast<gssize>(png.size()), nullptr);
  GError* error = nullptr;
  Pixbuf pixbuf(gdk_pixbuf_new_from_stream(stream, nullptr, &error));
  g_object_unref(stream);
  if (error != nullptr) {
    // Copied before g_error_free, which frees the message as well.
    error_text = error->message;
    g_error_free(error);
  }
  return pixbuf;
}

struct Case {
  const char* name;
  std::span<const unsigned char> (*png)();
  int side;
};

class BuiltInIcon : public ::testing::TestWithParam<Case> {};

TEST_P(BuiltInIcon, DecodesToTheOrangeFaceOnATransparentSquare) {
  const Case& c = GetParam();
  std::string error;
  const Pixbuf pixbuf = decode(c.png(), error);
  // Asserts rather than expects: the calls below need a pixbuf, and the pixel access below relies
  // on the size, four channels and eight bits.
  ASSERT_NE(pixbuf, nullptr) << error;
  ASSERT_EQ(gdk_pixbuf_get_width(pixbuf.get()), c.side);
  ASSERT_EQ(gdk_pixbuf_get_height(pixbuf.get()), c.side);
  ASSERT_TRUE(gdk_pixbuf_get_has_alpha(pixbuf.get()));
  ASSERT_EQ(gdk_pixbuf_get_n_channels(pixbuf.get()), 4);
  ASSERT_EQ(gdk_pixbuf_get_bits_per_sample(pixbuf.get()), 8);

  // Rows may be padded, so a row starts at y times the stride and not at y times four times the
  // width.
  const int stride = gdk_pixbuf_get_rowstride(pixbuf.get());
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf.get());
  const auto at = [&](int x, int y) {
    const guint8* p = pixels + static_cast<std::ptrdiff_t>(y) * stride + x * 4;
    return Pixel{p[0], p[1], p[2], p[3]};
  };
  for (const auto& [x, y] : {std::pair{0, 0}, {c.side - 1, 0}, {0, c.side - 1}, {c.side - 1, c.side - 1}}) {
    EXPECT_EQ(at(x, y).a, 0) << "corner " << x << "," << y;
  }
  // The forehead between the eyes and the ears is opaque orange fur.
  const Pixel fur = at(c.side / 2 - 2, c.side * 45 / 100);
  EXPECT_EQ(fur.a, 255);
  EXPECT_GT(fur.r, 200);
  EXPECT_GT(fur.r, fur.g);
  EXPECT_GT(fur.g, fur.b);
  // The face fills most of the square.
  int opaque = 0;
  for (int y = 0; y < c.side; ++y) {
    // Counts fully opaque pixels only; the soft edge of the face adds nothing.
    for (int x = 0; x < c.side; ++x) opaque += at(x, y).a == 255 ? 1 : 0;
  }
  // Integer arithmetic: a side of 32 would need more than 409 of its 1024 pixels.
  EXPECT_GT(opaque, c.side * c.side * 4 / 10);
}

INSTANTIATE_TEST_SUITE_P(Sizes, BuiltInIcon,
                         ::testing::Values(Case{"tray", &tray_png, k_tray_size},
                                           Case{"window", &window_png, k_window_size}),
                         [](const ::testing::TestParamInfo<Case>& param) {
                           // The case name becomes part of the test name, so it must be unique and
                           // free of spaces and punctuation.
                           return std::string(param.param.name);
                         });

}  // namespace
}  // namespace tabbynap::icons
