// The picture door and the pet layer's replay behind it: bytes become a picture of any
// operations with numbers from small to the door's largest and texts from a table of colours,
// fonts, sheet paths and words. A picture the door lets through is replayed on an image surface
// the size of a screen, and fails the run when it takes more than 50 ms of the thread's time:
// the door is there to bound the work, and once let pictures through that froze the program
// for seconds.
#include <cairo.h>
#include <time.h>
#include <webp/decode.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/picture.hh"
#include "shell/gtk/replay.hh"

namespace {

using Json = nlohmann::ordered_json;
using namespace tabbynap;

constexpr int k_screen_width = 1920;
constexpr int k_screen_height = 1080;
#ifdef TABBYNAP_FUZZ_DEEP
// The sanitizers slow our own code (not cairo's) severalfold in the checking build.
constexpr double k_max_replay_ms = 100;
#else
constexpr double k_max_replay_ms = 50;
#endif

// Texts a picture can name: what the drawings use, and what they must not.
constexpr std::string_view k_texts[] = {
    "#4a2c17", "rgba(255,255,255,.9)", "#fff", "round", "butt", "square", "miter", "bevel", "center", "right",
    "middle", "top", "600 16px system-ui", "italic bold 256px serif", "1px sans-serif", "300 40px \"Made Up\", monospace",
    "2000px sans-serif", "1e300px x", "infpx x", "/pets/cat.webp", "/pets/dog.webp", "/made-up.webp", "zzz",
    "喵…？休息一下吧", "Ư̴̡̖̗̙̜͇͈͉͍͎͓͔͕͖͙͚̈̈́̅̆̇̉̊̋̌̍̎̏̐̑̒̓̔̽̾̿̀́͂̓̈́͆͊͋͌͐͑͒͗͛ͣͤͥͦͧͨͩͪͫͬͭͮͯ͘͜͟͢͝͞͠͡"};

std::string long_text() {
  std::string text;
  while (text.size() + 3 <= host::k_max_picture_string_bytes) text += "喵";
  return text;
}

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Setup {
  host::PictureLimits limits{k_screen_width, 1, {}};
  std::unique_ptr<shell::gtk::SheetStore> sheets;
  cairo_surface_t* screen = nullptr;
};

Setup& setup() {
  static Setup s = [] {
    Setup made;
    auto load = [](std::string_view path) -> std::optional<std::string> {
      return read_file(std::string(TABBYNAP_PETS_DIR) + std::string(path.substr(std::string_view("/pets").size())));
    };
    for (const char* path : {"/pets/cat.webp", "/pets/dog.webp"}) {
      auto bytes = load(path);
      int width = 0;
      int height = 0;
      if (!bytes || !WebPGetInfo(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size(), &width, &height))
        std::abort();
      made.limits.sheets.push_back({path, width, height});
    }
    made.sheets = std::make_unique<shell::gtk::SheetStore>(load);
    made.screen = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, k_screen_width, k_screen_height);
    return made;
  }();
  return s;
}

double thread_ms() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Reads the input as a picture: a table of texts, then operations, each a code and its numbers.
class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool more() const { return at_ < size_; }
  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  unsigned word() { return byte() << 8 | byte(); }
  // Small whole numbers, screen-sized ones with fractions, angles, and the door's largest.
  double number() {
    switch (byte() % 5) {
      case 0: return static_cast<std::int8_t>(byte());
      case 1: return word() / 16.0;
      case 2: return (static_cast<double>(word()) - 32768) / 256.0;
      case 3: return static_cast<double>(word()) / 65535.0 * 6.3;
      default: return (static_cast<double>(word()) - 32768) / 32768.0 * host::k_max_picture_coordinate;
    }
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

}  // namespace

// Fontconfig and cairo keep caches for the whole process that they never free; the leak check at
// the end of a run would take them for ours.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libcairo.so\n";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Fonts, the font maps and the sheets are loaded once for the whole run, as the program
  // loads them once: the first picture with text or a frame pays for that, and the bound is
  // for what every picture costs.
  Setup& s = setup();
  Json ops = Json::array();
  Json strings = Json::array();
  int index = 0;
  for (std::string_view text : k_texts) {
    strings.push_back(std::string(text));
    const auto px = shell::css_font_px(text);
    if (px && *px >= host::k_min_font_px && *px <= host::k_max_font_px) {
      for (double v : {24.0, static_cast<double>(index)}) ops.push_back(v);
    }
    for (double v : {16.0, static_cast<double>(index), 10.0, 20.0}) ops.push_back(v);
    ++index;
  }
  for (double sheet : {19.0, 20.0}) {
    for (double v : {17.0, sheet, 0.0, 0.0, 90.0, 90.0, 0.0, 0.0, 90.0, 90.0}) ops.push_back(v);
  }
  // Pictures of a few texts each: no more texts than the door lets one picture draw.
  shell::Picture warm_up{{}, strings.get<std::vector<std::string>>()};
  for (std::size_t i = 0; i < ops.size(); ++i) warm_up.ops.push_back(ops[i].get<double>());
  cairo_t* cr = cairo_create(s.screen);
  shell::gtk::replay(cr, warm_up, *s.sheets);
  cairo_destroy(cr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Setup& s = setup();
  Reader in(data, size);
  Json strings = Json::array();
  const int texts = 1 + in.byte() % 12;
  for (int i = 0; i < texts; ++i) {
    const std::uint8_t pick = in.byte();
    constexpr std::size_t count = std::size(k_texts);
    if (pick % (count + 1) == count) strings.push_back(long_text());
    else strings.push_back(std::string(k_texts[pick % (count + 1)]));
  }
  Json ops = Json::array();
  while (in.more() && ops.size() < host::k_max_picture_numbers) {
    const auto op = static_cast<shell::PictureOp>(in.byte() % shell::k_picture_op_count);
    ops.push_back(static_cast<int>(op));
    for (int a = 0; a < shell::k_picture_arity[static_cast<int>(op)]; ++a) {
      if (a == shell::picture_text_argument(op)) ops.push_back(in.byte() % texts);
      else ops.push_back(in.number());
    }
  }
  auto picture = host::decode_picture(ops, strings, s.limits);
  if (!picture) return 0;

  cairo_t* cr = cairo_create(s.screen);
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  const double start = thread_ms();
  shell::gtk::replay(cr, picture.value(), *s.sheets);
  cairo_surface_flush(s.screen);
  const double took = thread_ms() - start;
  cairo_destroy(cr);
  if (took > k_max_replay_ms) {
    std::fprintf(stderr, "a picture the door let through took %.1f ms to replay: %s\n", took,
                 Json{{"ops", ops}, {"strings", strings}}.dump().c_str());
    std::abort();
  }
  return 0;
}
