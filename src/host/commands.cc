#include "host/commands.hh"

#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "host/config/windows.hh"
#include "host/build_config.hh"
#include "host/identity.hh"
#include "host/permissions.hh"
#include "host/page_storage.hh"
#include "host/picture.hh"
#include "host/run_state.hh"
#include "host/settings.hh"
#include "host/settings_store.hh"
#include "host/tray_presence.hh"
#include "host/voice.hh"

namespace tabbynap::host {

using shell::Json;

std::string unknown_command_error(std::string_view name) {
  return "unknown command: " + std::string(name);
}

std::string argument_error(std::string_view name, std::string_view why) {
  return "invalid args for " + std::string(name) + ": " + std::string(why);
}

std::string refused_error(std::string_view name) { return "not allowed: " + std::string(name); }

shell::WindowOptions settings_window_options() {
  shell::WindowOptions w;
  w.label = std::string(config::k_settings_label);
  w.page = "/settings.html";
  w.title = "喵歇站 設定";
  w.width = 460;
  w.height = 720;
  w.min_size = shell::Size{400, 520};
  // In the task bar and the window switcher like any window the user opened: a desktop with
  // no tray host (stock GNOME Shell) has no other way back to it once it is behind others.
  w.skip_taskbar = false;
  return w;
}

void open_settings(shell::Shell& shell) {
  const std::string_view label = config::k_settings_label;
  if (shell.has_window(label)) {
    (void)shell.unminimize(label);
    (void)shell.show(label);
    (void)shell.focus(label);
    return;
  }
  (void)shell.create_window(settings_window_options());
}

namespace {

// Beyond this a coordinate is no screen position at all; refusing it keeps the toolkit's
// integer maths clear of overflow.
constexpr double k_max_coordinate = 1e7;

// A screen's side in physical pixels when the shell knows of no display for the moment (one
// unplugged before the next is up): a window or a picture larger than an 8K screen is none of
// ours.
constexpr std::int64_t k_fallback_screen_px = 7680;

// The largest display's width and height, each on its own, in physical pixels, and the largest
// scale factor.
struct Screens {
  shell::Size largest;
  double scale = 1;
};

Screens screens(shell::Shell& shell) {
  Screens found;
  for (const shell::Display& d : shell.displays()) {
    found.largest.width = std::max(found.largest.width, d.size.width);
    found.largest.height = std::max(found.largest.height, d.size.height);
    found.scale = std::max(found.scale, d.scale_factor);
  }
  if (found.largest.width <= 0 || found.largest.height <= 0)
    found.largest = {k_fallback_screen_px, k_fallback_screen_px};
  return found;
}

// Where the pet's pictures are shown: a layer no larger than the largest display, at the
// largest scale, drawing only the bundle's sheets.
PictureLimits picture_limits(shell::Shell& shell) {
  const Screens s = screens(shell);
  return PictureLimits{static_cast<double>(std::max(s.largest.width, s.largest.height)), s.scale,
                       bundle_sheets()};
}

struct Call {
  std::string_view name;
  const Json& args;

  const Json* field(std::string_view key) const {
    if (!args.is_object()) return nullptr;
    auto found = args.find(key);
    return found == args.end() ? nullptr : &*found;
  }
};

// The result of reading one argument: the value, or the argument error to fail with.
template <class T>
using Arg = shell::Result<T>;

Arg<bool> boolean(const Call& c, std::string_view key) {
  const Json* v = c.field(key);
  if (v == nullptr) return shell::fail(argument_error(c.name, "missing `" + std::string(key) + "`"));
  if (!v->is_boolean())
    return shell::fail(argument_error(c.name, "`" + std::string(key) + "` must be a boolean"));
  return v->get<bool>();
}

Arg<std::string> string(const Call& c, std::string_view key) {
  const Json* v = c.field(key);
  if (v == nullptr) return shell::fail(argument_error(c.name, "missing `" + std::string(key) + "`"));
  if (!v->is_string())
    return shell::fail(argument_error(c.name, "`" + std::string(key) + "` must be a string"));
  return v->get<std::string>();
}

Arg<double> number(const Call& c, std::string_view key, double min, double max) {
  const Json* v = c.field(key);
  if (v == nullptr) return shell::fail(argument_error(c.name, "missing `" + std::string(key) + "`"));
  if (!v->is_number())
    return shell::fail(argument_error(c.name, "`" + std::string(key) + "` must be a number"));
  double d = v->get<double>();
  if (!std::isfinite(d) || d < min || d > max)
    return shell::fail(argument_error(c.name, "`" + std::string(key) + "` is out of range"));
  return d;
}

// A number as number() reads it, or null (nullopt): "stop" for a setting that can be off.
Arg<std::optional<double>> number_or_null(const Call& c, std::string_view key, double min, double max) {
  const Json* v = c.field(key);
  if (v != nullptr && v->is_null()) return std::optional<double>();
  auto n = number(c, key, min, max);
  if (!n) return shell::fail(n.error());
  return std::optional<double>(n.value());
}

// The pointer watch's pace, in milliseconds.
constexpr double k_min_pointer_watch_ms = 16;
constexpr double k_max_pointer_watch_ms = 10'000;

// A held pointer's share of the hand's movement: one that no movement could shift would trap
// the user's pointer until the hold ends.
constexpr double k_min_pointer_share = 0.05;

// The card, the bag and a kibble or two in flight: a page that names more boxes than this is
// not describing what it draws.
constexpr std::size_t k_max_drawn_boxes = 16;

// `boxes`: logical pixels of the window, each {x, y, width, height} with a size of at least 0.
Arg<std::vector<shell::Rect>> drawn_boxes(const Call& c) {
  const Json* v = c.field("boxes");
  if (v == nullptr) return shell::fail(argument_error(c.name, "missing `boxes`"));
  if (!v->is_array()) return shell::fail(argument_error(c.name, "`boxes` must be an array"));
  if (v->size() > k_max_drawn_boxes) return shell::fail(argument_error(c.name, "too many `boxes`"));
  std::vector<shell::Rect> boxes;
  for (const Json& item : *v) {
    const Call box{c.name, item};
    double parts[4];
    const char* keys[] = {"x", "y", "width", "height"};
    for (int i = 0; i < 4; ++i) {
      auto n = number(box, keys[i], i < 2 ? -k_max_coordinate : 0, k_max_coordinate);
      if (!n) return shell::fail(n.error());
      parts[i] = n.value();
    }
    // Outward to whole pixels, so an antialiased edge is never cut off.
    const auto left = static_cast<std::int64_t>(std::floor(parts[0]));
    const auto top = static_cast<std::int64_t>(std::floor(parts[1]));
    const auto right = static_cast<std::int64_t>(std::ceil(parts[0] + parts[2]));
    const auto bottom = static_cast<std::int64_t>(std::ceil(parts[1] + parts[3]));
    boxes.push_back(shell::Rect{left, top, right - left, bottom - top});
  }
  return boxes;
}

std::string text(const Json& j) { return j.dump(); }

Json point_json(shell::Point p) { return Json{{"x", p.x}, {"y", p.y}}; }
Json size_json(shell::Size s) { return Json{{"width", s.width}, {"height", s.height}}; }

Json display_json(const std::optional<shell::Display>& d) {
  if (!d) return nullptr;
  return Json{{"name", d->name},
              {"scaleFactor", d->scale_factor},
              {"position", point_json(d->position)},
              {"size", size_json(d->size)},
              {"workArea", Json{{"position", point_json(d->work_position)},
                                {"size", size_json(d->work_size)}}}};
}

shell::Result<std::string> reply(const shell::Status& s) {
  if (!s) return shell::fail(s.error());
  return std::string("null");
}

template <class T, class F>
shell::Result<std::string> reply(const shell::Result<T>& r, F to_json) {
  if (!r) return shell::fail(r.error());
  return text(to_json(r.value()));
}

// Event names as pages may use them: letters, digits and - / : _.
bool valid_event_name(std::string_view name) {
  if (name.empty() || name.size() > 128) return false;
  for (char ch : name) {
    bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
              ch == '-' || ch == '/' || ch == ':' || ch == '_';
    if (!ok) return false;
  }
  return true;
}

shell::Result<std::string> program_command(shell::Shell& shell, const CommandParts& parts,
                                           const Call& c) {
  if (c.name == "quit_app") {
    shell.exit(0);
    return std::string("null");
  }
  if (c.name == "get_settings" || c.name == "save_settings") {
    std::optional<Settings> decoded;
    if (c.name == "save_settings") {
      const Json* v = c.field("settings");
      if (v == nullptr) return shell::fail(argument_error(c.name, "missing `settings`"));
      decoded = decode_settings(*v);
      if (!decoded) return shell::fail(argument_error(c.name, "`settings` is not a settings record"));
    }
    auto store = shell.state().get<SettingsStore>();
    if (!store) return shell::fail("settings are not loaded yet");
    if (!decoded) return encode_settings_compact(store->settings());
    // The store holds its lock while it normalises, replaces and writes, and lets go
    // before we send the event: a listener that asks for the settings does not wait.
    auto saved = store->replace_and_save(std::move(*decoded));
    if (auto* error = std::get_if<std::string>(&saved)) return shell::fail(*error);
    std::string record = encode_settings_compact(std::get<Settings>(saved));
    if (auto sent = shell.emit("settings-changed", record); !sent) return shell::fail(sent.error());
    return record;
  }
  if (c.name == "open_settings") {
    open_settings(shell);
    return std::string("null");
  }
  if (c.name == "set_tray_status") {
    auto t = string(c, "text");
    if (!t) return shell::fail(t.error());
    auto paused = boolean(c, "paused");
    if (!paused) return shell::fail(paused.error());
    note_paused(shell, paused.value());
    if (parts.set_tray_status) parts.set_tray_status(shell, t.value(), paused.value());
    return std::string("null");
  }
  if (c.name == "system_status") {
    if (parts.system_status) return parts.system_status(shell);
    return std::string(R"({"idleSecs":null,"fullscreen":false,"inCall":false,"doNotDisturb":false})");
  }
  return shell::fail(unknown_command_error(c.name));
}

shell::Result<std::string> window_operation(shell::Shell& shell, std::string_view label,
                                            const Call& c) {
  const std::string_view op = c.name.substr(std::string_view("window.").size());
  if (op == "show") return reply(shell.show(label));
  if (op == "hide") return reply(shell.hide(label));
  if (op == "focus") return reply(shell.focus(label));
  if (op == "set_always_on_top") {
    auto on = boolean(c, "alwaysOnTop");
    if (!on) return shell::fail(on.error());
    return reply(shell.set_always_on_top(label, on.value()));
  }
  if (op == "set_ignore_cursor_events") {
    auto ignore = boolean(c, "ignore");
    if (!ignore) return shell::fail(ignore.error());
    return reply(shell.set_ignore_cursor_events(label, ignore.value()));
  }
  if (op == "set_composited") {
    auto on = boolean(c, "composited");
    if (!on) return shell::fail(on.error());
    return reply(shell.set_composited(label, on.value()));
  }
  if (op == "set_drawn_boxes") {
    auto boxes = drawn_boxes(c);
    if (!boxes) return shell::fail(boxes.error());
    return reply(shell.set_drawn_boxes(label, std::move(boxes.value())));
  }
  if (op == "open_page") return reply(shell.open_page(label));
  if (op == "close_page") return reply(shell.close_page(label));
  if (op == "draw_pet") {
    auto scene = decode_pet_scene(c.args, picture_limits(shell));
    if (!scene) return shell::fail(argument_error(c.name, scene.error()));
    return reply(shell.draw_pet(label, std::move(scene.value())), point_json);
  }
  if (op == "set_position" || op == "set_cursor_position" || op == "display_at") {
    auto x = number(c, "x", -k_max_coordinate, k_max_coordinate);
    if (!x) return shell::fail(x.error());
    auto y = number(c, "y", -k_max_coordinate, k_max_coordinate);
    if (!y) return shell::fail(y.error());
    if (op == "set_cursor_position") return reply(shell.set_cursor_position(label, x.value(), y.value()));
    shell::Point p{std::llround(x.value()), std::llround(y.value())};
    if (op == "display_at") return text(display_json(shell.display_at(p)));
    return reply(shell.set_position(label, p));
  }
  if (op == "set_size") {
    auto w = number(c, "width", 1, k_max_coordinate);
    if (!w) return shell::fail(w.error());
    auto h = number(c, "height", 1, k_max_coordinate);
    if (!h) return shell::fail(h.error());
    // A window larger than any display shows nothing more: at 1e7 pixels the toolkit clamped to
    // 32767 and the page's web process crashed, again after every reload.
    const shell::Size screen = screens(shell).largest;
    return reply(shell.set_size(
        label, shell::Size{std::min<std::int64_t>(std::llround(w.value()), screen.width),
                           std::min<std::int64_t>(std::llround(h.value()), screen.height)}));
  }
  if (op == "cursor_position") return reply(shell.cursor_position(), point_json);
  if (op == "watch_pointer") {
    // null stops the watch; a reading faster than a display's frame would wake the host for nothing.
    auto ms = number_or_null(c, "everyMs", k_min_pointer_watch_ms, k_max_pointer_watch_ms);
    if (!ms) return shell::fail(ms.error());
    std::optional<int> every;
    if (ms.value()) every = static_cast<int>(std::lround(*ms.value()));
    return reply(shell.watch_pointer(label, every));
  }
  if (op == "slow_pointer") {
    // null lets the pointer go.
    auto share = number_or_null(c, "share", k_min_pointer_share, 1);
    if (!share) return shell::fail(share.error());
    return reply(shell.slow_pointer(label, share.value()));
  }
  if (op == "primary_display") return text(display_json(shell.primary_display()));
  if (op == "displays") {
    Json list = Json::array();
    for (auto& d : shell.displays()) list.push_back(display_json(d));
    return text(list);
  }
  if (op == "current_display") return reply(shell.current_display(label), display_json);
  if (op == "scale_factor") return reply(shell.scale_factor(label), [](double f) { return Json(f); });
  if (op == "inner_position") return reply(shell.inner_position(label), point_json);
  if (op == "outer_position") return reply(shell.outer_position(label), point_json);
  if (op == "inner_size") return reply(shell.inner_size(label), size_json);
  if (op == "outer_size") return reply(shell.outer_size(label), size_json);
  if (op == "is_visible") return reply(shell.is_visible(label), [](bool b) { return Json(b); });
  return shell::fail("operation not available: " + std::string(c.name));
}

// The pet's own storage (page_storage.hh): a page's local storage for the runtime, which has
// none, and the way the settings window reads what the brain wrote there.
shell::Result<std::string> storage_operation(shell::Shell& shell, const Call& c) {
  auto key = string(c, "key");
  if (!key) return shell::fail(key.error());
  if (key.value().empty() || key.value().size() > PageStorage::k_max_key_bytes)
    return shell::fail(argument_error(c.name, "`key` must have 1 to 128 bytes"));
  auto storage = shell.state().get<PageStorage>();
  if (!storage) return shell::fail("the storage is not loaded yet");
  if (c.name == "storage.get") {
    auto value = storage->get(key.value());
    return value ? text(Json(*value)) : std::string("null");
  }
  std::optional<std::string> failed;
  if (c.name == "storage.set") {
    auto value = string(c, "value");
    if (!value) return shell::fail(value.error());
    if (value.value().size() > PageStorage::k_max_value_bytes)
      return shell::fail(argument_error(c.name, "`value` is larger than 256 KiB"));
    failed = storage->set(key.value(), std::move(value.value()));
  } else if (c.name == "storage.remove") {
    failed = storage->remove(key.value());
  } else {
    return shell::fail("operation not available: " + std::string(c.name));
  }
  // Every page hears of it, as pages of one origin hear of each other's storage; the value is
  // in force for this run even when it could not be written.
  (void)shell.emit("storage-changed", Json{{"key", key.value()}}.dump());
  if (failed) return shell::fail(*failed);
  return std::string("null");
}

shell::Result<std::string> shell_operation(shell::Shell& shell, const CommandParts& parts,
                                           const shell::Caller& caller, const Call& c) {
  if (c.name.starts_with("window.")) return window_operation(shell, caller.label, c);
  if (c.name == "event.emit") {
    auto event = string(c, "event");
    if (!event) return shell::fail(event.error());
    if (!valid_event_name(event.value()))
      return shell::fail(argument_error(c.name, "`event` must use letters, digits and - / : _"));
    const Json* payload = c.field("payload");
    return reply(shell.emit(event.value(), payload == nullptr ? "null" : payload->dump()));
  }
  if (c.name == "autostart.is_enabled") {
    if (!parts.autostart_is_enabled) return shell::fail("start at login is not available");
    return reply(parts.autostart_is_enabled(), [](bool b) { return Json(b); });
  }
  if (c.name == "autostart.enable" || c.name == "autostart.disable") {
    const auto& change = c.name == "autostart.enable" ? parts.autostart_enable : parts.autostart_disable;
    if (!change) return shell::fail("start at login is not available");
    return reply(change());
  }
  if (c.name == "voice.play") {
    auto species = string(c, "species");
    if (!species) return shell::fail(species.error());
    if (!voice::bundle_path(species.value()))
      return shell::fail(argument_error(c.name, "`species` has no voice"));
    if (parts.play_voice) parts.play_voice(species.value());
    return std::string("null");
  }
  if (c.name.starts_with("storage.")) return storage_operation(shell, c);
  if (c.name == "tray.status") return tray_status_json(shell);
  // What the pet page keeps over a reload, and the run clock (run_state.hh).
  if (c.name.starts_with("run.")) return run_operation(shell, c.name, c.args);
  if (c.name == "app.version") return text(Json(build_config::version()));
  // How this copy is updated: "deb" comes with the system's updates, "tarball" updates itself.
  if (c.name == "app.bundle_type") return text(Json(build_config::self_updating() ? "tarball" : "deb"));
  if (c.name == "app.name") return text(Json(identity::k_product_name));
  if (c.name == "app.identifier") return text(Json(identity::k_identifier));
  return shell::fail("operation not available: " + std::string(c.name));
}

}  // namespace

namespace {
bool within_depth(std::string_view text, int max_depth) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char ch : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (ch == '\\') escaped = true;
      else if (ch == '"') in_string = false;
    } else if (ch == '"') {
      in_string = true;
    } else if (ch == '[' || ch == '{') {
      if (++depth > max_depth) return false;
    } else if (ch == ']' || ch == '}') {
      --depth;
    }
  }
  return true;
}
}  // namespace

shell::Result<CallMessage> parse_call_message(std::string_view text) {
  if (!within_depth(text, k_max_message_depth)) return shell::fail("bad bridge message: nested too deep");
  Json message = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (message.is_discarded()) return shell::fail("bad bridge message: not JSON");
  if (!message.is_object()) return shell::fail("bad bridge message: not an object");
  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) return shell::fail("bad bridge message: no command name");
  CallMessage call{cmd->get<std::string>(), Json::object()};
  if (auto args = message.find("args"); args != message.end()) call.args = std::move(*args);
  return call;
}

shell::Result<std::string> handle_call(shell::Shell& shell, const CommandParts& parts,
                                       const shell::Caller& caller, std::string_view name,
                                       const Json& args) {
  const Call c{name, args};
  if (is_program_command(name)) {
    if (!call_allowed(name, caller.label, caller.url)) return shell::fail(refused_error(name));
    return program_command(shell, parts, c);
  }
  if (!is_granted_operation(name)) {
    // An operation nobody grants and a name nobody knows look alike to the page on purpose:
    // both are refused before anything runs.
    return shell::fail(name.find('.') == std::string_view::npos ? unknown_command_error(name)
                                                                : refused_error(name));
  }
  if (!call_allowed(name, caller.label, caller.url)) return shell::fail(refused_error(name));
  return shell_operation(shell, parts, caller, c);
}

shell::CallHandler make_call_handler(shell::Shell& shell, CommandParts parts) {
  return [&shell, parts = std::move(parts)](const shell::Caller& caller, std::string_view name,
                                            const Json& args) {
    return handle_call(shell, parts, caller, name, args);
  };
}

}  // namespace tabbynap::host
