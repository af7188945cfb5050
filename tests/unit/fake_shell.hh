// A recording fake of the application shell for host unit tests. Every call is appended to
// `calls` as one line ("show settings", "emit settings-changed {…}", "exit 0"); windows,
// displays, the pointer and trays are plain data the test sets up and reads back. Any
// operation can be made to fail by adding its name (the first word of its call line) to
// `failing`.
#pragma once

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "shell/shell.hh"

namespace tabbynap::testing {

// Holds one window as the last successful calls left it. The test may also write the fields
// directly: no call here sets `minimized` to true or changes `scale`, so such values come from the
// test itself.
struct FakeWindow {
  shell::WindowOptions options;
  bool visible = false;
  bool focused = false;
  bool minimized = false;
  bool always_on_top = false;
  bool ignore_cursor = false;
  // Keeps the latest scene alone; a successful draw_pet replaces the one before it.
  std::optional<shell::PetScene> pet_scene;
  bool composited = false;
  // Empty optional means that set_drawn_boxes never succeeded for this window, which differs from
  // a list with no boxes in it.
  std::optional<std::vector<shell::Rect>> drawn_boxes;
  bool page_open = false;  // a window with a script has its page only while asked
  // Empty both before the first watch_pointer and after the watch is turned off; the recorded call
  // line tells the two apart.
  std::optional<int> pointer_watch_ms;
  std::optional<double> pointer_share;  // slow_pointer
  // Answers inner_position and outer_position alike, so a fake window has no frame around its
  // content. It also decides which display the window is on.
  shell::Point position;
  shell::Size size;
  double scale = 1;
};

// The two item maps are keyed by menu item id and follow later changes, while `options.menu` keeps
// the texts and check marks given at creation. Read the maps to see what the menu shows now.
struct FakeTray {
  shell::TrayOptions options;
  std::string tooltip;
  std::string title;
  std::map<std::string, std::string, std::less<>> item_text;
  std::map<std::string, bool, std::less<>> item_checked;
};

// The operations on a window, a page or a tray share one order in the private helpers: record the
// line, consult `failing`, look up the target, then change or read it. A refused call is therefore
// still in `calls` but leaves the data as it was. Everything runs at once on the calling thread,
// with no event loop behind it.
class FakeShell : public shell::Shell {
 public:
  std::vector<std::string> calls;
  // A name here fails that operation for every window or tray until the test erases it. The calls
  // that return neither a Status nor a Result, and `run`, do not look at it.
  std::set<std::string, std::less<>> failing;
  std::map<std::string, FakeWindow, std::less<>> windows;
  std::map<std::string, FakeTray, std::less<>> trays;
  // Order matters: the first entry is the primary display, and the first one that contains a point
  // wins in display_at.
  std::vector<shell::Display> display_list;
  // The answer of both cursor_position and draw_pet. The test moves it by assignment, since
  // set_cursor_position is only recorded.
  shell::Point cursor{0, 0};
  // Holds successful emits only, in order; an emit that was made to fail shows up in `calls`
  // alone.
  std::vector<std::pair<std::string, std::string>> events;  // name, payload JSON text
  std::vector<int> exits;
  std::vector<std::filesystem::path> restarts;
  shell::AppConfig config;

  // Drops the recorded calls, keeping the data.
  void clear_calls() { calls.clear(); }

  // Runs the plugins in their order and stops at the first error. Plugins before it have then
  // already run, and `config` keeps its former value.
  shell::Status build(shell::AppConfig app_config) override {
    record("build");
    if (failing.contains("build")) return shell::fail("build failed");
    for (auto& plugin : app_config.plugins) {
      if (!plugin.init) continue;
      if (auto s = plugin.init(*this); !s) return s;
    }
    // Stored last because the loop still reads the plugins from `app_config`; a plugin that looks
    // at `config` during its init sees the value from before.
    config = std::move(app_config);
    return {};
  }
  // Returns as soon as the setup is done instead of waiting for an exit. The event handler is not
  // called, so a test that needs run events has to call its handler itself.
  shell::Result<int> run(shell::SetupHook setup, shell::RunEventHandler) override {
    record("run");
    // The windows come before the setup hook so that the hook can find them. A failed creation
    // does not stop the run; its trace is a recorded line without an entry in `windows`.
    for (auto& w : config.windows) (void)create_window(w);
    if (setup) {
      if (auto s = setup(*this); !s) return shell::fail(s.error());
    }
    return 0;
  }
  // Comes back to its caller, so the code after an exit keeps running in a test and its calls are
  // recorded too.
  void exit(int code) override {
    record("exit " + std::to_string(code));
    exits.push_back(code);
  }
  void restart(std::filesystem::path executable) override {
    record("restart " + executable.string());
    restarts.push_back(std::move(executable));
  }
  // Runs the task before returning, so whatever the task calls is recorded right after "post". A
  // task that takes a non-recursive lock its poster still holds would block here.
  void post(std::function<void()> task) override {
    record("post");
    task();
  }

  // Not recorded, like has_tray and display_at, so a mere lookup does not disturb an expected list
  // of calls.
  bool has_window(std::string_view label) override { return windows.contains(label); }
  shell::Status create_window(const shell::WindowOptions& options) override {
    record("create_window " + options.label);
    if (failing.contains("create_window")) return shell::fail("cannot create window");
    if (windows.contains(options.label)) return shell::fail("a window with this label exists");
    // The entry is made only after the checks above, as operator[] would otherwise leave an empty
    // window behind a refused creation or hand out the existing one.
    FakeWindow& w = windows[options.label];
    w.options = options;
    w.visible = options.visible;
    w.focused = options.focused;
    w.always_on_top = options.always_on_top;
    w.size = {options.width, options.height};
    // A window without a script has its page from the start; one with a script waits for
    // open_page.
    w.page_open = options.script.empty();
    return {};
  }
  shell::Status show(std::string_view label) override {
    return with(label, "show", [](FakeWindow& w) { w.visible = true; });
  }
  shell::Status hide(std::string_view label) override {
    return with(label, "hide", [](FakeWindow& w) { w.visible = false; });
  }
  shell::Status focus(std::string_view label) override {
    // Raises the flag of this window and lowers none, so two windows can both read as focused.
    return with(label, "focus", [](FakeWindow& w) { w.focused = true; });
  }
  shell::Status unminimize(std::string_view label) override {
    return with(label, "unminimize", [](FakeWindow& w) { w.minimized = false; });
  }
  shell::Status set_always_on_top(std::string_view label, bool on) override {
    return with(label, "set_always_on_top", [on](FakeWindow& w) { w.always_on_top = on; },
                on ? "true" : "false");
  }
  shell::Status set_ignore_cursor_events(std::string_view label, bool ignore) override {
    return with(label, "set_ignore_cursor_events",
                [ignore](FakeWindow& w) { w.ignore_cursor = ignore; }, ignore ? "true" : "false");
  }
  shell::Status set_composited(std::string_view label, bool composited) override {
    return with(label, "set_composited", [composited](FakeWindow& w) { w.composited = composited; },
                composited ? "true" : "false");
  }
  // The text is built before the call because the boxes are moved into the window. An empty list
  // records no arguments, only "set_drawn_boxes" and the label, yet the window then holds a list
  // with no boxes.
  shell::Status set_drawn_boxes(std::string_view label, std::vector<shell::Rect> boxes) override {
    std::string shown;
    for (const auto& b : boxes) {
      shown += (shown.empty() ? "" : " ") + std::to_string(b.x) + "," + std::to_string(b.y) + "," +
               std::to_string(b.width) + "x" + std::to_string(b.height);
    }
    return with(label, "set_drawn_boxes", [&](FakeWindow& w) { w.drawn_boxes = std::move(boxes); }, shown);
  }
  shell::Status open_page(std::string_view label) override { return page_change(label, "open_page", true); }
  shell::Status close_page(std::string_view label) override { return page_change(label, "close_page", false); }
  // Records the count of frames and whether there is a hit box, such as "draw_pet pet 2 frames
  // hit". The count is read before the scene is moved away. On success the answer is `cursor` as
  // the test set it, not made relative to the window.
  shell::Result<shell::Point> draw_pet(std::string_view label, shell::PetScene scene) override {
    const std::string shown = std::to_string(scene.frames.size()) + " frames" + (scene.hit ? " hit" : "");
    auto done = with(label, "draw_pet", [&](FakeWindow& w) { w.pet_scene = std::move(scene); }, shown);
    if (!done) return shell::fail(done.error());
    return cursor;
  }
  shell::Status set_position(std::string_view label, shell::Point p) override {
    return with(label, "set_position", [p](FakeWindow& w) { w.position = p; },
                std::to_string(p.x) + " " + std::to_string(p.y));
  }
  shell::Status set_size(std::string_view label, shell::Size s) override {
    return with(label, "set_size", [s](FakeWindow& w) { w.size = s; },
                std::to_string(s.width) + " " + std::to_string(s.height));
  }
  shell::Status set_cursor_position(std::string_view label, double x, double y) override {
    // A stream writes 1.5 as "1.5", where std::to_string would give "1.500000".
    std::ostringstream args;
    args << x << ' ' << y;
    // The empty change still makes the call fail for an unknown window, but it leaves `cursor`
    // alone.
    return with(label, "set_cursor_position", [](FakeWindow&) {}, args.str());
  }
  shell::Result<shell::Point> inner_position(std::string_view label) override {
    return query<shell::Point>(label, "inner_position", [](FakeWindow& w) { return w.position; });
  }
  shell::Result<shell::Point> outer_position(std::string_view label) override {
    return query<shell::Point>(label, "outer_position", [](FakeWindow& w) { return w.position; });
  }
  shell::Result<shell::Size> inner_size(std::string_view label) override {
    return query<shell::Size>(label, "inner_size", [](FakeWindow& w) { return w.size; });
  }
  shell::Result<shell::Size> outer_size(std::string_view label) override {
    return query<shell::Size>(label, "outer_size", [](FakeWindow& w) { return w.size; });
  }
  shell::Result<double> scale_factor(std::string_view label) override {
    return query<double>(label, "scale_factor", [](FakeWindow& w) { return w.scale; });
  }
  shell::Result<bool> is_visible(std::string_view label) override {
    return query<bool>(label, "is_visible", [](FakeWindow& w) { return w.visible; });
  }
  // The top left corner of the window decides. A corner outside every display is a success that
  // holds no display, while an unknown window is an error.
  shell::Result<std::optional<shell::Display>> current_display(std::string_view label) override {
    return query<std::optional<shell::Display>>(label, "current_display", [this](FakeWindow& w) {
      return display_at(w.position);
    });
  }

  shell::Status slow_pointer(std::string_view label, std::optional<double> share) override {
    std::ostringstream args;
    if (share) args << *share;
    else args << "off";
    return with(label, "slow_pointer", [share](FakeWindow& w) { w.pointer_share = share; }, args.str());
  }
  shell::Status watch_pointer(std::string_view label, std::optional<int> every_ms) override {
    // An interval of 0 is recorded as "0"; only an empty optional gives "off".
    return with(label, "watch_pointer", [every_ms](FakeWindow& w) { w.pointer_watch_ms = every_ms; },
                every_ms ? std::to_string(*every_ms) : "off");
  }
  shell::Result<shell::Point> cursor_position() override {
    record("cursor_position");
    if (failing.contains("cursor_position")) return shell::fail("no pointer");
    return cursor;
  }
  std::vector<shell::Display> displays() override {
    record("displays");
    return display_list;
  }
  std::optional<shell::Display> primary_display() override {
    record("primary_display");
    if (display_list.empty()) return std::nullopt;
    return display_list.front();
  }
  // The right and bottom edges do not belong to a display: one at x 0 with a width of 1920 holds
  // 1919, and 1920 falls to a neighbour that starts there.
  std::optional<shell::Display> display_at(shell::Point p) override {
    for (auto& d : display_list) {
      if (p.x >= d.position.x && p.x < d.position.x + d.size.width && p.y >= d.position.y &&
          p.y < d.position.y + d.size.height)
        return d;
    }
    return std::nullopt;
  }

  // The payload is kept as the exact text, without parsing, so a test compares key order and
  // spacing too.
  shell::Status emit(std::string_view event, std::string_view payload_json) override {
    record("emit " + std::string(event) + " " + std::string(payload_json));
    if (failing.contains("emit")) return shell::fail("cannot emit");
    events.emplace_back(std::string(event), std::string(payload_json));
    return {};
  }

  shell::Status create_tray(shell::TrayOptions options) override {
    record("create_tray " + options.id);
    if (failing.contains("create_tray")) return shell::fail("cannot create tray");
    // A second tray with the same id is not refused but reuses the entry: its title and the items
    // that the new menu does not name stay.
    FakeTray& t = trays[options.id];
    t.tooltip = options.tooltip;
    for (auto& item : options.menu) {
      // An entry without an id has no key of its own in the maps.
      if (item.id.empty()) continue;
      t.item_text[item.id] = item.text;
      t.item_checked[item.id] = item.checked;
    }
    // Moved last, since the tooltip and the menu are still read from it above.
    t.options = std::move(options);
    return {};
  }
  bool has_tray(std::string_view id) override { return trays.contains(id); }
  shell::Status set_tray_tooltip(std::string_view id, std::string_view text) override {
    return with_tray(id, "set_tray_tooltip", text, [&](FakeTray& t) { t.tooltip = text; });
  }
  shell::Status set_tray_title(std::string_view id, std::string_view text) override {
    return with_tray(id, "set_tray_title", text, [&](FakeTray& t) { t.title = text; });
  }
  shell::Status set_menu_item_text(std::string_view id, std::string_view item,
                                   std::string_view text) override {
    // An item id that the menu never had is added to the map rather than refused; only the tray
    // itself must exist.
    return with_tray(id, "set_menu_item_text", std::string(item) + " " + std::string(text),
                     [&](FakeTray& t) { t.item_text[std::string(item)] = text; });
  }
  shell::Status set_menu_item_checked(std::string_view id, std::string_view item,
                                      bool checked) override {
    return with_tray(id, "set_menu_item_checked",
                     std::string(item) + (checked ? " true" : " false"),
                     [&](FakeTray& t) { t.item_checked[std::string(item)] = checked; });
  }

 private:
  void record(std::string line) { calls.push_back(std::move(line)); }

  // Records "set_always_on_top pet true", or just "show pet" when `args` is empty. An operation
  // named in `failing` fails before the lookup, so that error comes first even for an unknown
  // window.
  template <class F>
  shell::Status with(std::string_view label, const std::string& op, F change,
                     const std::string& args = "") {
    record(op + " " + std::string(label) + (args.empty() ? "" : " " + args));
    if (failing.contains(op)) return shell::fail(op + " failed");
    auto found = windows.find(label);
    if (found == windows.end()) return shell::fail("window not found");
    change(found->second);
    return {};
  }

  shell::Status page_change(std::string_view label, const std::string& op, bool open) {
    record(op + " " + std::string(label));
    if (failing.contains(op)) return shell::fail(op + " failed");
    auto found = windows.find(label);
    if (found == windows.end()) return shell::fail("window not found");
    // Applies to closing as well as opening. For a window with a script, repeating either call
    // succeeds.
    if (found->second.options.script.empty()) return shell::fail("the window always has its page");
    found->second.page_open = open;
    return {};
  }

  // T has to be named by the caller because it stands only in the return type; F is deduced from
  // the reader.
  template <class T, class F>
  shell::Result<T> query(std::string_view label, const std::string& op, F read) {
    record(op + " " + std::string(label));
    if (failing.contains(op)) return shell::fail(op + " failed");
    auto found = windows.find(label);
    if (found == windows.end()) return shell::fail("window not found");
    return read(found->second);
  }

  template <class F>
  shell::Status with_tray(std::string_view id, const std::string& op, std::string_view args,
                          F change) {
    // The space before `args` is always written, so setting an empty title records a line that
    // ends in a space.
    record(op + " " + std::string(id) + " " + std::string(args));
    if (failing.contains(op)) return shell::fail(op + " failed");
    auto found = trays.find(id);
    if (found == trays.end()) return shell::fail("tray not found");
    change(found->second);
    return {};
  }
};

}  // namespace tabbynap::testing
