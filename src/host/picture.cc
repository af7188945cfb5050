#include "host/picture.hh"

#include <cmath>
#include <string>

namespace tabbynap::host {

namespace {

using Json = nlohmann::ordered_json;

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

}  // namespace

shell::Result<shell::Picture> decode_picture(const Json& ops, const Json& strings) {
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
    i += 1 + arity;
  }
  return picture;
}

shell::Result<shell::PetScene> decode_pet_scene(const Json& args) {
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
    auto picture = decode_picture(*ops, *strings);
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
