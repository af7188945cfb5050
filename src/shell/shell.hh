// What the host needs of its application shell: build from a configuration, run the loop,
// windows by label, the page bridge, app-wide events, tray hooks, exit with a code and the
// shared state. src/host/ talks to the toolkit only through this interface, so every host
// rule runs against the recording fake shell in the unit tests (tests/unit/fake_shell.hh).
//
// Threads: every method runs on the main thread unless its comment says otherwise.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "shell/picture.hh"
#include "shell/result.hh"

namespace tabbynap::shell {

using Json = nlohmann::ordered_json;

// --- geometry ------------------------------------------------------------------------------
// Window, display and pointer geometry crosses this seam in physical screen pixels (logical
// pixels × the display's scale factor), global desktop coordinates, origin top-left.

struct Point {
  std::int64_t x = 0;
  std::int64_t y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  std::int64_t width = 0;
  std::int64_t height = 0;
  bool operator==(const Size&) const = default;
};

// A rectangle in logical pixels of a window's content, origin at its top-left.
struct Rect {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  bool operator==(const Rect&) const = default;
};

struct Display {
  std::string name;
  double scale_factor = 1;
  Point position;        // the whole display
  Size size;
  Point work_position;   // the display minus panels and docks
  Size work_size;
  bool operator==(const Display&) const = default;
};

// --- configuration -------------------------------------------------------------------------

// A window with a web view showing one page of the bundle. Unset options are the toolkit's
// defaults for a new window.
struct WindowOptions {
  std::string label;  // unique; windows are found by it
  std::string page;   // bundle path with a leading "/", e.g. "/index.html"
  std::string title;
  std::int64_t width = 800;  // inner size, logical pixels
  std::int64_t height = 600;
  std::optional<Size> min_size;  // logical pixels
  bool visible = true;
  bool focused = true;
  bool transparent = false;    // RGBA visual and a web view that paints no background
  bool decorations = true;
  bool shadow = true;
  bool resizable = true;
  bool always_on_top = false;
  bool all_workspaces = false;  // shown on every workspace
  bool skip_taskbar = false;    // left out of the task bar and the pager
  bool accept_first_mouse = false;
  // Given: the window's script, run in the host's own script runtime as the window's page
  // (its calls come from this window), and its page is loaded only when the script asks
  // (window.open_page) and taken away again when it says (window.close_page).
  std::string script;
  // false: the window lives for the whole run. A close request (the window manager's close
  // button, Alt+F4) is refused, and should the window be destroyed all the same, it is made
  // again from these options.
  bool closable = true;
};

// One file of the page bundle as the shell's scheme handler answers it.
struct Asset {
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // extra response headers
};

// The page making a bridge call: its window's label and the URL of the page it shows.
struct Caller {
  std::string label;
  std::string url;
};

class Shell;

// Answers one bridge call (a program command or a `group.operation`) with its reply as JSON
// text ("null" for none) or an error text. `args` is the parsed argument object (any JSON
// value a page sent). Runs on the main thread; it must never throw.
using CallHandler = std::function<Result<std::string>(const Caller& caller, std::string_view name,
                                                      const Json& args)>;

// Answers a request for a bundle path: the asset, nullopt for not found, or an error text
// (an entry that fails to decompress fails that request only).
using AssetServer = std::function<Result<std::optional<Asset>>(std::string_view path)>;

// A unit initialised when the application is built, in registration order. An error stops
// the build. A unit that finds the program must not start at all (a second copy that handed
// its launch to the first) may end the process itself with status 0.
struct Plugin {
  std::string name;
  std::function<Status(Shell&)> init;
};

struct AppConfig {
  std::string product_name;  // also the X window class
  std::string identifier;
  std::string scheme;        // the bundle's URI scheme; pages load from <scheme>://localhost/
  std::vector<WindowOptions> windows;        // created at start, before the setup hook
  std::span<const unsigned char> icon_png;  // default window icon: a PNG file's bytes
  AssetServer serve;
  CallHandler on_call;
  std::vector<Plugin> plugins;
};

// --- run events ----------------------------------------------------------------------------

// Raised when the last window closes (no code) and when the program asks to exit (a code).
// A handler that calls refuse() keeps the loop running.
struct ExitRequest {
  std::optional<int> code;
  bool refused = false;
  void refuse() { refused = true; }
};

using SetupHook = std::function<Status(Shell&)>;
using RunEventHandler = std::function<void(ExitRequest&)>;

// --- tray ----------------------------------------------------------------------------------

struct MenuEntry {
  enum class Kind { text, check, separator };
  Kind kind = Kind::text;
  std::string id;
  std::string text;
  bool enabled = true;
  bool checked = false;
};

struct TrayOptions {
  std::string id;
  std::span<const unsigned char> icon_png;  // a PNG file's bytes
  bool icon_as_template = false;
  std::string tooltip;
  std::vector<MenuEntry> menu;
  bool menu_on_left_click = true;
  std::function<void(Shell&, std::string_view item_id)> on_menu;  // main thread
  std::function<void(Shell&)> on_icon_event;
  // Whether the desktop has a tray host to show the icon: called once soon after the icon is
  // built, then on every change, on the main thread. Without one the icon exists, unseen.
  std::function<void(Shell&, bool shown)> on_host_change;
};

// --- shared state --------------------------------------------------------------------------

// One record per type. Thread-safe; the records themselves guard their own data.
class SharedState {
 public:
  // Places `record` unless one of its type is already there; true when placed.
  template <class T>
  bool place(std::shared_ptr<T> record) {
    std::lock_guard lock(mutex_);
    return records_.try_emplace(std::type_index(typeid(T)), std::move(record)).second;
  }

  // The record of type T, or null.
  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    auto found = records_.find(std::type_index(typeid(T)));
    return found == records_.end() ? nullptr : std::static_pointer_cast<T>(found->second);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> records_;
};

// --- the shell -----------------------------------------------------------------------------

class Shell {
 public:
  virtual ~Shell() = default;

  // Application.
  // Initialises the plugins in order, then keeps the configuration for run(); the error
  // text of the first failure otherwise.
  virtual Status build(AppConfig config) = 0;
  // Creates the configured windows, calls `setup` once, then runs the loop until an exit
  // request with a code is not refused; returns that code. A setup error is returned as
  // such (the caller reports it and ends the process).
  virtual Result<int> run(SetupHook setup, RunEventHandler on_event) = 0;
  // Raises an exit request with `code`.
  virtual void exit(int code) = 0;
  // Exits through the normal path with code 0, after which the caller of run() starts
  // `executable` (the shell says it was asked to). Ignored while an exit is under way, so it
  // never undoes a quit. Any thread.
  virtual void restart(std::filesystem::path executable) = 0;
  // Runs `task` on the main thread, soon. Any thread.
  virtual void post(std::function<void()> task) = 0;
  SharedState& state() { return state_; }

  // Windows by label; every operation fails with a text when no such window exists.
  virtual bool has_window(std::string_view label) = 0;
  virtual Status create_window(const WindowOptions& options) = 0;
  virtual Status show(std::string_view label) = 0;
  virtual Status hide(std::string_view label) = 0;
  virtual Status focus(std::string_view label) = 0;
  virtual Status unminimize(std::string_view label) = 0;
  virtual Status set_always_on_top(std::string_view label, bool on_top) = 0;
  // true: every press and move passes to what lies below; false: the page gets them.
  virtual Status set_ignore_cursor_events(std::string_view label, bool ignore) = 0;
  // Shows the pet on the window's own pet layer: a transparent, click-through surface the
  // host paints over the window's area, below its page, taking clicks only inside the
  // scene's hit box. Presses, moves and releases there reach that window's page as the event
  // "pet-pointer" {type: "down" | "move" | "up", x, y} in logical pixels of the window.
  // Answers the pointer position (as cursor_position), so a page's picture and its pointer
  // poll share one round trip.
  virtual Result<Point> draw_pet(std::string_view label, PetScene scene) = 0;
  // true while the page shows anything over its transparent background (the card, a kibble
  // on its way); false once it shows nothing. A transparent page is composited only while it
  // shows something: compositing costs memory and work for every picture, and without it
  // pixels that turn transparent may keep what was drawn there.
  virtual Status set_composited(std::string_view label, bool composited) = 0;
  // Where a transparent page draws anything (the card, a kibble), in logical pixels of its
  // window; empty while it draws nothing. A screen without a compositing manager shows
  // transparent pixels black, so there the window is cut to these boxes; with one, they change
  // nothing. A window whose page never says keeps its whole area.
  virtual Status set_drawn_boxes(std::string_view label, std::vector<Rect> boxes) = 0;
  // A window with a script of its own: loads its page into a new web view (nothing when it
  // has one), and takes that web view and its page away again. A window without a script
  // always has its page: both fail.
  virtual Status open_page(std::string_view label) = 0;
  virtual Status close_page(std::string_view label) = 0;
  virtual Status set_position(std::string_view label, Point outer_top_left) = 0;
  virtual Status set_size(std::string_view label, Size inner) = 0;
  // Moves the pointer to a point in logical pixels relative to the window's content origin.
  virtual Status set_cursor_position(std::string_view label, double x, double y) = 0;
  // Where no program may move the pointer (a Wayland compositor), one may still hold it back:
  // from now on, over the window, it follows the hand at `share` of its movement; nullopt lets
  // it go. Fails where the desktop offers no such hold; set_cursor_position moves it there.
  virtual Status slow_pointer(std::string_view label, std::optional<double> share) = 0;
  virtual Result<Point> inner_position(std::string_view label) = 0;
  virtual Result<Point> outer_position(std::string_view label) = 0;
  virtual Result<Size> inner_size(std::string_view label) = 0;
  virtual Result<Size> outer_size(std::string_view label) = 0;
  virtual Result<double> scale_factor(std::string_view label) = 0;
  virtual Result<bool> is_visible(std::string_view label) = 0;
  virtual Result<std::optional<Display>> current_display(std::string_view label) = 0;

  // Displays and the pointer.
  virtual Result<Point> cursor_position() = 0;
  // Reads the pointer every `every_ms` and, only when it has moved, tells that window's page
  // (or script) as the event "pointer-moved" {x, y} in physical pixels; nullopt stops. A pet
  // at rest learns where the pointer went without waking to ask ten times a second.
  virtual Status watch_pointer(std::string_view label, std::optional<int> every_ms) = 0;
  virtual std::vector<Display> displays() = 0;
  virtual std::optional<Display> primary_display() = 0;
  virtual std::optional<Display> display_at(Point point) = 0;

  // Delivers an event to every page of every window (and every listener in the shell).
  // `payload_json` is JSON text, e.g. "\"remind-now\"" or a compact settings record.
  virtual Status emit(std::string_view event, std::string_view payload_json) = 0;

  // Tray (the Ayatana indicator backend on Linux). Failures are texts.
  virtual Status create_tray(TrayOptions options) = 0;
  virtual bool has_tray(std::string_view tray_id) = 0;
  virtual Status set_tray_tooltip(std::string_view tray_id, std::string_view text) = 0;
  virtual Status set_tray_title(std::string_view tray_id, std::string_view text) = 0;
  virtual Status set_menu_item_text(std::string_view tray_id, std::string_view item_id,
                                    std::string_view text) = 0;
  virtual Status set_menu_item_checked(std::string_view tray_id, std::string_view item_id,
                                       bool checked) = 0;

 private:
  SharedState state_;
};

}  // namespace tabbynap::shell
