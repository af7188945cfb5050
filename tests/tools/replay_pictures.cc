// Replays pictures recorded by the overlay page's renderer the way the pet layer does, onto
// transparent images, so the browser tests can hold them against Chromium's own canvas.
// Built for tests only, never shipped.
//
//   tabbynap-replay <bundle folder> <output folder>  < [{name, width, height, ops, strings}, …]
//
// Writes <output folder>/<name>.png for each; the sheets come from the built bundle folder.
// A picture the host's door refuses fails the run, with the door's error text.
#include <cairo.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>

#include "host/picture.hh"
#include "shell/gtk/replay.hh"

namespace fs = std::filesystem;
using tabbynap::shell::gtk::SheetStore;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: tabbynap-replay <bundle folder> <output folder> < pictures.json\n";
    return 2;
  }
  const fs::path bundle = argv[1];
  const fs::path out = argv[2];
  SheetStore sheets([&](std::string_view path) -> std::optional<std::string> {
    std::ifstream in(bundle / fs::path(std::string(path)).relative_path(), std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
  });
  const auto list = nlohmann::ordered_json::parse(std::cin, nullptr, false);
  if (!list.is_array()) {
    std::cerr << "the input is not a list of pictures\n";
    return 2;
  }
  fs::create_directories(out);
  for (const auto& item : list) {
    const std::string name = item.value("name", "");
    if (name.empty() || name.find('/') != std::string::npos) {
      std::cerr << "a picture needs a plain name\n";
      return 2;
    }
    // A common screen, or the image when it is larger, and the sheets of the program's own
    // bundle.
    const tabbynap::host::PictureLimits limits{
        static_cast<double>(std::max({1920, item.value("width", 1), item.value("height", 1)})), 1,
        tabbynap::host::bundle_sheets()};
    auto picture = tabbynap::host::decode_picture(item["ops"], item["strings"], limits);
    if (!picture) {
      std::cerr << name << ": " << picture.error() << "\n";
      return 1;
    }
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, item.value("width", 1), item.value("height", 1));
    cairo_t* cr = cairo_create(surface);
    tabbynap::shell::gtk::replay(cr, picture.value(), sheets);
    cairo_destroy(cr);
    const std::string file = (out / (name + ".png")).string();
    const auto written = cairo_surface_write_to_png(surface, file.c_str());
    cairo_surface_destroy(surface);
    if (written != CAIRO_STATUS_SUCCESS) {
      std::cerr << file << ": " << cairo_status_to_string(written) << "\n";
      return 1;
    }
  }
  return 0;
}
