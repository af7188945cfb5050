// What the files of the GTK shell share: the window records, the shell's state, and the few
// entry points one part of the shell offers another. Internal to src/shell/gtk/.
// Libraries: gtk+-3.0, webkit2gtk-4.1.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/gtk/gtk_shell.hh"
#include "shell/gtk/js_runtime.hh"
#include "shell/gtk/pet_layer.hh"
#include "shell/gtk/pointer_pull.hh"
#include "shell/gtk/replay.hh"
#include "shell/gtk/x11.hh"
#include "shell/reload_budget.hh"

namespace tabbynap::shell::gtk {

// Owns one GObject reference; the copy is deleted so each reference has one owner.
template <class T>
class Ref {
 public:
  Ref() = default;
  explicit Ref(T* object) : object_(object) {}
  ~Ref() {
    if (object_ != nullptr) g_object_unref(object_);
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Ref& operator=(Ref&& other) noexcept {
    if (this != &other) {
      if (object_ != nullptr) g_object_unref(object_);
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  T* get() const { return object_; }

 private:
  T* object_ = nullptr;
};

struct GFreeString {
  gchar* text;
  ~GFreeString() { g_free(text); }
};

inline std::int64_t to_physical(double logical, int scale) { return std::llround(logical * scale); }

inline int global_scale() {
  GdkScreen* screen = gdk_screen_get_default();
  if (screen == nullptr) return 1;
  // An X screen has one scale for all; a Wayland one has its monitors' own, and the pet's
  // windows are on the first (the compositor's choice) there.
  if (GdkWindow* root = gdk_screen_get_root_window(screen); root != nullptr && gdk_window_get_scale_factor(root) > 1)
    return gdk_window_get_scale_factor(root);
  GdkDisplay* display = gdk_screen_get_display(screen);
  GdkMonitor* first = gdk_display_get_n_monitors(display) > 0 ? gdk_display_get_monitor(display, 0) : nullptr;
  return std::max(1, first != nullptr ? gdk_monitor_get_scale_factor(first) : 1);
}

struct WindowEntry {
  GtkShell::Impl* impl = nullptr;
  WindowOptions options;
  GtkWidget* window = nullptr;  // toplevel; GTK owns it until it is destroyed
  GtkWidget* holder = nullptr;  // the window's child, holding its size and, when open, the view
  WebKitWebView* view = nullptr;  // null while a window with a script has no page
  Ref<WebKitUserContentManager> content;
  gulong message_signal = 0;
  // Evaluations asked for while the page loads: a script started in the blank document
  // before the page replaces it would never settle.
  std::vector<std::function<void()>> after_load;
  std::unique_ptr<PetLayer> pet;  // made on the page's first picture
  // Where the page draws, once it has said (set_drawn_boxes): the window's shape on a screen
  // without a compositing manager.
  std::optional<std::vector<Rect>> drawn;
  bool showing = false;     // set_composited: the page shows something
  bool page_shown = false;  // the page asked its window to be shown (show/hide)
  bool click_through = false;  // set_ignore_cursor_events: presses pass to what lies below
  GdkPoint origin{0, 0};    // where the page last asked its window to stand, logical pixels
  int position_asks = 0;    // asked again since, the window standing elsewhere (compat.hh)
  guint pointer_watch = 0;  // watch_pointer: the pointer read on a timer
  std::optional<Point> pointer_told;  // where the watch last said the pointer was
  ReloadBudget reloads;     // of a page whose web process died
  guint reload_source = 0;  // a reload waiting for its turn
  bool own_load_asked = false;  // the host loads the window's page: let that navigation through
  // A window with a script: its text widths, and the runtime running it. Last, so the runtime
  // ends first: its calls reach this entry.
  std::unique_ptr<TextMeasure> text;
  std::unique_ptr<JsRuntime> runtime;

  WindowEntry() = default;
  WindowEntry(const WindowEntry&) = delete;
  WindowEntry& operator=(const WindowEntry&) = delete;
  ~WindowEntry() {
    if (reload_source != 0) g_source_remove(reload_source);
    if (pointer_watch != 0) g_source_remove(pointer_watch);
  }
};

struct GtkShell::Impl {
  GtkShell& self;
  AppConfig config;
  bool built = false;
  bool running = false;
  bool exiting = false;
  int exit_code = 0;
  std::optional<std::filesystem::path> restart_to;
  RunEventHandler on_event;
  Ref<WebKitWebContext> context;
  std::vector<std::unique_ptr<WindowEntry>> windows;
  std::unique_ptr<TrayBackend> tray;
  // Strict mode's held pointer on layer surfaces, bound on first use (pull_asked); null where
  // the compositor offers no pointer constraints.
  std::unique_ptr<PointerPull> pull;
  bool pull_asked = false;
  // How the pet's windows sit on this desktop, chosen once at start (placement.cc).
  PetLayer::Placement placement = PetLayer::Placement::over_owner;
  GdkScreen* screen = nullptr;
  gulong composited_signal = 0;
  gulong monitors_signal = 0;
  gulong size_signal = 0;
  x11::WorkAreaWatch* work_area_watch = nullptr;
  // On layer surfaces: the usable area the compositor last gave the pet's page window,
  // logical pixels; the page's coordinates start at its top-left.
  std::optional<GdkRectangle> layer_area;
  guint displays_source = 0;  // "displays-changed" waiting for the changes to settle
  std::optional<std::vector<Display>> displays_known;  // until the next change is signalled

  explicit Impl(GtkShell& shell) : self(shell) {}

  WindowEntry* find(std::string_view label) {
    for (auto& w : windows) {
      if (w->options.label == label) return w.get();
    }
    return nullptr;
  }

  std::string bundle_prefix() const { return config.scheme + "://localhost/"; }

  void request_exit(std::optional<int> code) {
    ExitRequest request{code};
    if (on_event) on_event(request);
    if (request.refused) return;
    exit_code = code.value_or(0);
    exiting = true;
    if (running) gtk_main_quit();
  }

  void forget(GtkWidget* toplevel) {
    auto at = std::find_if(windows.begin(), windows.end(),
                           [&](const auto& w) { return w->window == toplevel; });
    if (at == windows.end()) return;
    if ((*at)->message_signal != 0)
      g_signal_handler_disconnect((*at)->content.get(), (*at)->message_signal);
    const WindowOptions options = (*at)->options;
    windows.erase(at);
    if (!options.closable && running && !exiting) {
      // A window that lives for the whole run was destroyed all the same: it comes back.
      self.post([this, options] {
        if (!exiting && find(options.label) == nullptr) (void)self.create_window(options);
      });
      return;
    }
    if (windows.empty() && running && !exiting) request_exit(std::nullopt);
  }
};

inline Result<WindowEntry*> find_window(GtkShell::Impl& impl, std::string_view label) {
  WindowEntry* entry = impl.find(label);
  if (entry == nullptr) return fail("window not found: " + std::string(label));
  return entry;
}

// Positions and frames exist only for a window the display server knows.
inline Result<GdkWindow*> on_screen(GtkShell::Impl& impl, std::string_view label) {
  auto entry = find_window(impl, label);
  if (!entry) return fail(entry.error());
  GdkWindow* window = gtk_widget_get_window(entry.value()->window);
  if (window == nullptr) return fail("the window is not on screen");
  return window;
}

template <class F>
Status on_window(GtkShell::Impl& impl, std::string_view label, F action) {
  auto entry = find_window(impl, label);
  if (!entry) return fail(entry.error());
  action(*entry.value(), GTK_WINDOW(entry.value()->window));
  return {};
}

// The bundle's URI scheme (scheme.cc): answers a request from the configured asset server.
void serve_scheme_request(WebKitURISchemeRequest* request, gpointer impl);

// The page bridge (bridge.cc): the user script and the message handler with replies go into
// the entry's content manager, so its page can call the host.
void install_bridge(WindowEntry& entry);
// Runs the listeners of `event` in the entry's page, if it shows a page of the bundle.
void dispatch_to(WindowEntry& entry, std::string_view event, std::string_view payload_json);

// The web view of a window (page_view.cc), made with the settings, process and policies its
// options call for; GTK owns it once it is in the window.
WebKitWebView* make_page_view(WindowEntry& entry);
// Loads the page the window was made for; the only navigation its view lets through besides
// a reload of that page.
void load_own_page(WindowEntry& entry);
// Puts a web view for the window's page into its holder, and takes it away again.
void attach_page(WindowEntry& entry);
void detach_page(WindowEntry& entry);

// The page's rendering path for what it shows now, and the window cut to what its page draws
// where no compositing manager runs (transparency.cc).
void apply_rendering(WindowEntry& entry);
void apply_drawn_shape(WindowEntry& entry);

// Transparent windows on screens with and without a compositing manager (transparency.cc).
void watch_compositing(GtkShell::Impl& impl);
void unwatch_compositing(GtkShell::Impl& impl);

// How the pet's windows sit on the desktop (placement.cc): over the whole work area on an X
// server, around the pet alone under a Wayland compositor.
PetLayer::Placement choose_placement();
// Maps or unmaps the pet page's window as its page and the placement ask; other windows are
// left as they are.
void update_page_mapping(WindowEntry& entry);
// On layer surfaces: the pet page's window takes the output's input while its page shows
// something or wants clicks, else none (placement.cc).
void update_layer_input(WindowEntry& entry);

// Monitors and work areas (displays.cc): pages hear "displays-changed" when they change.
void watch_displays(GtkShell::Impl& impl);
void unwatch_displays(GtkShell::Impl& impl);
// On layer surfaces: the compositor gave the pet page's window a new usable area.
void layer_area_changed(GtkShell::Impl& impl, const GdkRectangle& area);

}  // namespace tabbynap::shell::gtk
