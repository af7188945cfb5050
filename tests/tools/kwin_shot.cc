// A picture of the screen from a headless KWin, through its screenshot service
// (org.kde.KWin.ScreenShot2; KWin lends it to any caller when KWIN_SCREENSHOT_NO_PERMISSION_CHECKS
// is set), for the desktop tests under KWin: grim needs a protocol KWin does not offer.
//
// usage: tabbynap-kwin-shot <width> <height> <out.png>
//   with DBUS_SESSION_BUS_ADDRESS naming KWin's session bus. Writes the area (0, 0) to
//   (width, height), without the cursor, as a PNG. Exit status 1 when KWin will not give it.
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// QImage::Format_RGB32 and Format_ARGB32(_Premultiplied): 32-bit words 0xAARRGGBB, so B, G, R,
// A in memory on the little-endian machines the tests run on.
constexpr std::uint32_t k_rgb32 = 4;
constexpr std::uint32_t k_argb32 = 5;
constexpr std::uint32_t k_argb32_premultiplied = 6;

std::uint32_t lookup(GVariant* results, const char* key) {
  std::uint32_t value = 0;
  return g_variant_lookup(results, key, "u", &value) ? value : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || std::atoi(argv[1]) <= 0 || std::atoi(argv[2]) <= 0) {
    std::fprintf(stderr, "usage: tabbynap-kwin-shot <width> <height> <out.png>\n");
    return 2;
  }
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  int ends[2];
  if (bus == nullptr || pipe2(ends, O_CLOEXEC) != 0) {
    std::fprintf(stderr, "tabbynap-kwin-shot: %s\n", error ? error->message : "no pipe");
    return 1;
  }
  GUnixFDList* fds = g_unix_fd_list_new_from_array(&ends[1], 1);  // the list owns the write end now
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&options, "{sv}", "include-cursor", g_variant_new_boolean(FALSE));
  g_variant_builder_add(&options, "{sv}", "native-resolution", g_variant_new_boolean(TRUE));
  GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
      bus, "org.kde.KWin.ScreenShot2", "/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2", "CaptureArea",
      g_variant_new("(iiuua{sv}h)", 0, 0, static_cast<std::uint32_t>(std::atoi(argv[1])),
                    static_cast<std::uint32_t>(std::atoi(argv[2])), &options, 0),
      G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NONE, 20'000, fds, nullptr, nullptr, &error);
  // KWin writes the pixels after its reply and closes its end: ours must be gone for EOF.
  g_object_unref(fds);
  if (reply == nullptr) {
    std::fprintf(stderr, "tabbynap-kwin-shot: %s\n", error->message);
    return 1;
  }
  GVariant* results = g_variant_get_child_value(reply, 0);
  const std::uint32_t width = lookup(results, "width");
  const std::uint32_t height = lookup(results, "height");
  const std::uint32_t stride = lookup(results, "stride");
  const std::uint32_t format = lookup(results, "format");
  std::vector<std::uint8_t> raw;
  std::uint8_t chunk[1 << 16];
  for (ssize_t got; (got = read(ends[0], chunk, sizeof chunk)) != 0;) {
    if (got < 0) {
      std::perror("tabbynap-kwin-shot: read");
      return 1;
    }
    raw.insert(raw.end(), chunk, chunk + got);
  }
  if (format != k_rgb32 && format != k_argb32 && format != k_argb32_premultiplied) {
    std::fprintf(stderr, "tabbynap-kwin-shot: picture format %u is not one this tool reads\n", format);
    return 1;
  }
  if (width == 0 || height == 0 || stride < width * 4 || raw.size() < std::size_t{stride} * height) {
    std::fprintf(stderr, "tabbynap-kwin-shot: %zu bytes for %ux%u, stride %u\n", raw.size(), width, height, stride);
    return 1;
  }
  GdkPixbuf* picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, static_cast<int>(width), static_cast<int>(height));
  const int out_stride = gdk_pixbuf_get_rowstride(picture);
  guchar* out = gdk_pixbuf_get_pixels(picture);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint8_t* in = &raw[std::size_t{y} * stride + std::size_t{x} * 4];
      guchar* to = out + static_cast<std::size_t>(y) * static_cast<std::size_t>(out_stride) + std::size_t{x} * 3;
      to[0] = in[2];
      to[1] = in[1];
      to[2] = in[0];
    }
  }
  if (!gdk_pixbuf_save(picture, argv[3], "png", &error, nullptr)) {
    std::fprintf(stderr, "tabbynap-kwin-shot: %s\n", error->message);
    return 1;
  }
  g_object_unref(picture);
  g_variant_unref(results);
  g_variant_unref(reply);
  g_object_unref(bus);
  return 0;
}
