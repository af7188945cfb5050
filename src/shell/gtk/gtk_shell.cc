// The application shell on GTK 3 + WebKitGTK 4.1 under X11.
// Libraries: gtk+-3.0, webkit2gtk-4.1, libsoup-3.0, x11.
#include "shell/gtk/gtk_shell.hh"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "host/commands.hh"
#include "shell/gtk/bridge_script.hh"
#include "shell/gtk/compat.hh"
#include "shell/gtk/pet_layer.hh"
#include "shell/gtk/x11.hh"
#include "shell/reload_budget.hh"

namespace tabbynap::shell::gtk {

namespace {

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

std::int64_t to_physical(double logical, int scale) {
  return std::llround(logical * scale);
}

int global_scale() {
  GdkScreen* screen = gdk_screen_get_default();
  if (screen == nullptr) return 1;
  return std::max(1, gdk_window_get_scale_factor(gdk_screen_get_root_window(screen)));
}

Display display_record(GdkMonitor* monitor, int index) {
  const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
  GdkRectangle geometry;
  GdkRectangle work;
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work);
  const char* model = gdk_monitor_get_model(monitor);
  Display d;
  d.name = model != nullptr ? model : "Display " + std::to_string(index + 1);
  d.scale_factor = scale;
  d.position = {to_physical(geometry.x, scale), to_physical(geometry.y, scale)};
  d.size = {to_physical(geometry.width, scale), to_physical(geometry.height, scale)};
  d.work_position = {to_physical(work.x, scale), to_physical(work.y, scale)};
  d.work_size = {to_physical(work.width, scale), to_physical(work.height, scale)};
  return d;
}

int monitor_index(GdkDisplay* display, GdkMonitor* monitor) {
  const int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) {
    if (gdk_display_get_monitor(display, i) == monitor) return i;
  }
  return 0;
}

}  // namespace

struct WindowEntry {
  GtkShell::Impl* impl = nullptr;
  WindowOptions options;
  GtkWidget* window = nullptr;  // toplevel; GTK owns it until it is destroyed
  WebKitWebView* view = nullptr;
  Ref<WebKitUserContentManager> content;
  gulong message_signal = 0;
  // Evaluations asked for while the page loads: a script started in the blank document
  // before the page replaces it would never settle.
  std::vector<std::function<void()>> after_load;
  std::unique_ptr<PetLayer> pet;  // made on the page's first picture
  // Where the page draws, once it has said (set_drawn_boxes): the window's shape on a screen
  // without a compositing manager.
  std::optional<std::vector<Rect>> drawn;
  bool showing = false;  // set_composited: the page shows something
  ReloadBudget reloads;           // of a page whose web process died
  guint reload_source = 0;        // a reload waiting for its turn

  WindowEntry() = default;
  WindowEntry(const WindowEntry&) = delete;
  WindowEntry& operator=(const WindowEntry&) = delete;
  ~WindowEntry() {
    if (reload_source != 0) g_source_remove(reload_source);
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
  GdkScreen* screen = nullptr;
  gulong composited_signal = 0;
  gulong monitors_signal = 0;
  gulong size_signal = 0;
  x11::WorkAreaWatch* work_area_watch = nullptr;
  guint displays_source = 0;  // "displays-changed" waiting for the changes to settle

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

namespace {

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  auto fail_request = [&](const std::string& text) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, text.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  };
  auto respond = [&](guint status, const std::string& type, const std::string& body,
                     const std::vector<std::pair<std::string, std::string>>& headers) {
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    Ref<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    g_bytes_unref(bytes);
    Ref<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body.size())));
    webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
    // WebKit drops the content type set above once a header map is given, so it goes in
    // the map as well.
    SoupMessageHeaders* map = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(map, "Content-Type", type.c_str());
    for (auto& [name, value] : headers) soup_message_headers_append(map, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), map);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
  };

  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
  const bool ours = uri != nullptr && g_strcmp0(g_uri_get_host(uri), "localhost") == 0;
  std::string path = uri != nullptr ? g_uri_get_path(uri) : "";
  if (uri != nullptr) g_uri_unref(uri);
  if (!ours || !impl->config.serve) {
    respond(404, "text/plain; charset=utf-8", "", {});
    return;
  }
  Result<std::optional<Asset>> served = fail("no answer");
  try {
    served = impl->config.serve(path);
  } catch (const std::exception& e) {
    served = fail(e.what());
  }
  if (!served) return fail_request(served.error());
  if (!served.value()) return respond(404, "text/plain; charset=utf-8", "", {});
  const Asset& asset = *served.value();
  respond(200, asset.content_type, asset.body, asset.headers);
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  auto reject = [&](const std::string& text) {
    webkit_script_message_reply_return_error_message(reply, text.c_str());
    return TRUE;
  };
  if (!jsc_value_is_string(value)) return reject("bad bridge message: not a string");
  GFreeString text{jsc_value_to_string(value)};
  auto message = host::parse_call_message(text.text != nullptr ? text.text : "");
  if (!message) return reject(message.error());
  const gchar* uri = webkit_web_view_get_uri(entry->view);
  Caller caller{entry->options.label, uri != nullptr ? uri : ""};
  // The handler may run page-driven work that ends in anything; nothing may unwind
  // through WebKit's C frames.
  Result<std::string> answer = fail("no call handler");
  try {
    if (entry->impl->config.on_call)
      answer = entry->impl->config.on_call(caller, message->name, message->args);
  } catch (const std::exception& e) {
    answer = fail(std::string("internal error: ") + e.what());
  } catch (...) {
    answer = fail("internal error");
  }
  if (!answer) return reject(answer.error());
  JSCValue* result = jsc_value_new_string(jsc_value_get_context(value), answer.value().c_str());
  webkit_script_message_reply_return_value(reply, result);
  g_object_unref(result);
  return TRUE;
}

gboolean clear_before_children(GtkWidget*, cairo_t* cr, gpointer) {
  cairo_save(cr);
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_restore(cr);
  return FALSE;  // the web view draws on top
}

void follow_page_title(WebKitWebView* view, GParamSpec*, gpointer window) {
  const gchar* title = webkit_web_view_get_title(view);
  if (title != nullptr && title[0] != '\0') gtk_window_set_title(GTK_WINDOW(window), title);
}

// No "Reload" or "Back" menu over the pet or the settings form.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
  return TRUE;
}

// No web view ever leaves the bundle: a dropped link or file, a script or a link to another
// origin would put a foreign page in a window that covers the desktop and takes its clicks.
// A link the user clicks to a web page opens in the default browser instead; no page opens
// windows of its own.
gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* entry = static_cast<WindowEntry*>(data);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const gchar* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  const std::string_view target = uri != nullptr ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && target.starts_with(entry->impl->bundle_prefix()))
    return FALSE;
  const bool web_link = target.starts_with("https://") || target.starts_with("http://");
  if (web_link && webkit_navigation_action_is_user_gesture(action) &&
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) {
    GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
    gtk_show_uri_on_window(GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr, uri, GDK_CURRENT_TIME, nullptr);
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  if (event != WEBKIT_LOAD_FINISHED) return;
  auto pending = std::move(entry->after_load);
  entry->after_load.clear();
  for (auto& run : pending) run();
}

gboolean reload_page(gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  entry->reload_source = 0;
  const std::string url = entry->impl->config.scheme + "://localhost" + entry->options.page;
  webkit_web_view_load_uri(entry->view, url.c_str());
  return G_SOURCE_REMOVE;
}

// The web process behind a page died (killed, out of memory, crashed): the view stays
// blank and the page's timers, tray updates and pictures stop with it. Load the page again,
// as the window was made: a new page starts its drawing without compositing.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;  // ours to bring back, if ever
  const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "ran out of memory" : "crashed";
  std::fprintf(stderr, "tabbynap: the web process of the %s window %s; loading its page again\n",
               entry->options.label.c_str(), why);
  if (entry->reload_source != 0) return;
  webkit_settings_set_hardware_acceleration_policy(
      webkit_web_view_get_settings(view), entry->options.transparent ? compat::k_hardware_acceleration_transparent
                                                                     : compat::k_hardware_acceleration_opaque);
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(entry->reloads.take(ReloadBudget::Clock::now()));
  entry->reload_source = g_timeout_add(static_cast<guint>(wait.count()), reload_page, entry);
}

// A window that lives for the whole run refuses the window manager's close.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  return static_cast<WindowEntry*>(data)->options.closable ? FALSE : TRUE;
}

void on_window_destroy(GtkWidget* widget, gpointer data) {
  static_cast<GtkShell::Impl*>(data)->forget(widget);
}

struct PostedTask {
  std::function<void()> task;
};

gboolean run_posted(gpointer data) {
  auto* posted = static_cast<PostedTask*>(data);
  try {
    posted->task();
  } catch (...) {
    // Best-effort work handed over from other threads swallows its failures.
  }
  return G_SOURCE_REMOVE;
}

// Without a compositing manager every pixel of a window shows, transparent or not: a
// transparent window is cut to what its page draws. With one, the whole window stays, so
// nothing is cut off while a box is on its way.
void apply_drawn_shape(WindowEntry& entry) {
  if (!entry.drawn) return;
  GdkWindow* window = gtk_widget_get_window(entry.window);
  if (gdk_screen_is_composited(gtk_widget_get_screen(entry.window))) {
    x11::set_bounding_shape(window, nullptr);
    return;
  }
  // X coordinates are 16-bit; the door has bounded the numbers, this keeps the casts exact.
  auto clamp = [](std::int64_t v) { return static_cast<int>(std::clamp<std::int64_t>(v, -32768, 32767)); };
  cairo_region_t* region = cairo_region_create();
  for (const Rect& b : *entry.drawn) {
    const cairo_rectangle_int_t r{clamp(b.x), clamp(b.y), clamp(b.width), clamp(b.height)};
    if (r.width > 0 && r.height > 0) cairo_region_union_rectangle(region, &r);
  }
  x11::set_bounding_shape(window, region);
  cairo_region_destroy(region);
}

// A transparent page is composited by WebKit only while it shows something (see compat.hh).
// On a screen without a compositing manager never: there its composited pictures never reached
// the window (the card showed as a black box, WebKitGTK 2.50.6 under xfwm4 with compositing
// off), and the window is cut to what the page draws, so the software path's leftovers of
// transparent pixels lie outside it.
void apply_rendering(WindowEntry& entry) {
  if (!entry.options.transparent) return;
  const bool composited = entry.showing && gdk_screen_is_composited(gtk_widget_get_screen(entry.window));
  webkit_settings_set_hardware_acceleration_policy(
      webkit_web_view_get_settings(entry.view),
      composited ? compat::k_hardware_acceleration_showing : compat::k_hardware_acceleration_transparent);
}

// A compositing manager started or stopped while we run: every window takes the form that
// suits the new screen.
void on_composited_changed(GdkScreen*, gpointer data) {
  for (auto& w : static_cast<GtkShell::Impl*>(data)->windows) {
    apply_drawn_shape(*w);
    apply_rendering(*w);
    if (w->pet) w->pet->screen_changed();
  }
}

// A panel that appears sets the work area more than once, and a monitor plugged in brings a
// burst of signals: the pages hear of it once, when it has settled.
constexpr guint k_displays_settle_ms = 150;

gboolean announce_displays(gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  impl->displays_source = 0;
  (void)impl->self.emit("displays-changed", "null");
  return G_SOURCE_REMOVE;
}

void on_displays_changed(gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  if (impl->displays_source != 0) g_source_remove(impl->displays_source);
  impl->displays_source = g_timeout_add(k_displays_settle_ms, announce_displays, impl);
}

void on_screen_displays_changed(GdkScreen*, gpointer data) { on_displays_changed(data); }

}  // namespace

GtkShell::GtkShell() : impl_(std::make_unique<Impl>(*this)) {}

GtkShell::~GtkShell() {
  for (gulong id : {impl_->composited_signal, impl_->monitors_signal, impl_->size_signal})
    if (id != 0) g_signal_handler_disconnect(impl_->screen, id);
  x11::unwatch_work_area(impl_->work_area_watch);
  if (impl_->displays_source != 0) g_source_remove(impl_->displays_source);
  // Disconnect before the views go so no late signal reaches a freed entry.
  for (auto& w : impl_->windows) {
    if (w->message_signal != 0) g_signal_handler_disconnect(w->content.get(), w->message_signal);
    w->message_signal = 0;
  }
}

void GtkShell::set_tray_backend(std::unique_ptr<TrayBackend> backend) { impl_->tray = std::move(backend); }

Status GtkShell::build(AppConfig config) {
  for (auto& plugin : config.plugins) {
    if (!plugin.init) continue;
    if (auto s = plugin.init(*this); !s) return fail(plugin.name + ": " + s.error());
  }
  // Wayland has no global pointer, no placement and no always-on-top: always X11 (XWayland).
  gdk_set_allowed_backends("x11");
  std::string program = config.product_name;
  for (char& ch : program) ch = static_cast<char>(g_ascii_tolower(ch));
  g_set_prgname(program.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the X display");
  // After init: GTK sets the class from the program name while it starts.
  gdk_set_program_class(config.product_name.c_str());
  impl_->screen = gdk_screen_get_default();
  impl_->composited_signal =
      g_signal_connect(impl_->screen, "composited-changed", G_CALLBACK(on_composited_changed), impl_.get());
  // Pages hear "displays-changed" when a monitor comes, goes or changes, and when a panel or
  // dock changes the work area, so the pet window can fit again.
  impl_->monitors_signal =
      g_signal_connect(impl_->screen, "monitors-changed", G_CALLBACK(on_screen_displays_changed), impl_.get());
  impl_->size_signal =
      g_signal_connect(impl_->screen, "size-changed", G_CALLBACK(on_screen_displays_changed), impl_.get());
  impl_->work_area_watch = x11::watch_work_area(impl_->screen, on_displays_changed, impl_.get());

  const std::string app_dir = config.identifier;
  gchar* data_dir = g_build_filename(g_get_user_data_dir(), app_dir.c_str(), nullptr);
  gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), app_dir.c_str(), nullptr);
  Ref<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
      "base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr));
  g_free(data_dir);
  g_free(cache_dir);
  impl_->context = Ref<WebKitWebContext>(webkit_web_context_new_with_website_data_manager(data.get()));
  WebKitWebContext* context = impl_->context.get();
  webkit_web_context_set_cache_model(context, compat::k_cache_model);
  webkit_web_context_register_uri_scheme(context, config.scheme.c_str(), on_scheme_request, impl_.get(),
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, config.scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, config.scheme.c_str());

  if (!config.icon_png.empty()) {
    GInputStream* png = g_memory_input_stream_new_from_data(
        config.icon_png.data(), static_cast<gssize>(config.icon_png.size()), nullptr);
    // A picture that does not decode leaves the windows with the desktop's generic icon.
    if (GdkPixbuf* icon = gdk_pixbuf_new_from_stream(png, nullptr, nullptr); icon != nullptr) {
      gtk_window_set_default_icon(icon);
      g_object_unref(icon);
    }
    g_object_unref(png);
  }
  impl_->config = std::move(config);
  impl_->built = true;
  return {};
}

Result<int> GtkShell::run(SetupHook setup, RunEventHandler on_event) {
  if (!impl_->built) return fail("the application was not built");
  impl_->on_event = std::move(on_event);
  for (const auto& options : impl_->config.windows) {
    if (auto s = create_window(options); !s) return fail(s.error());
  }
  if (setup) {
    if (auto s = setup(*this); !s) return fail(s.error());
  }
  if (!impl_->exiting) {
    impl_->running = true;
    gtk_main();
    impl_->running = false;
  }
  // Take the windows down through the normal path before the process ends or is replaced.
  while (!impl_->windows.empty()) gtk_widget_destroy(impl_->windows.back()->window);
  return impl_->exit_code;
}

void GtkShell::exit(int code) { impl_->request_exit(code); }

std::optional<std::filesystem::path> GtkShell::restart_requested() const { return impl_->restart_to; }

void GtkShell::restart(std::filesystem::path executable) {
  post([this, executable = std::move(executable)] {
    // A restart asked for while the user's quit is under way would undo the quit.
    if (impl_->exiting) return;
    impl_->restart_to = executable;
    impl_->request_exit(0);
  });
}

void GtkShell::post(std::function<void()> task) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new PostedTask{std::move(task)},
                  [](gpointer data) { delete static_cast<PostedTask*>(data); });
}

bool GtkShell::has_window(std::string_view label) { return impl_->find(label) != nullptr; }

Status GtkShell::create_window(const WindowOptions& o) {
  if (!impl_->built) return fail("the application was not built");
  if (impl_->find(o.label) != nullptr) return fail("a window labelled " + o.label + " exists");
  auto entry = std::make_unique<WindowEntry>();
  entry->impl = impl_.get();
  entry->options = o;

  entry->content = Ref<WebKitUserContentManager>(webkit_user_content_manager_new());
  // The bridge goes into bundle pages only; any other page never sees it.
  const std::string allow_pattern = impl_->config.scheme + "://localhost/*";
  const char* allow[] = {allow_pattern.c_str(), nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(k_bridge_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(entry->content.get(), script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(entry->content.get(),
                                                                        k_message_handler, nullptr);
  std::string signal = std::string("script-message-with-reply-received::") + k_message_handler;
  entry->message_signal = g_signal_connect(entry->content.get(), signal.c_str(),
                                           G_CALLBACK(on_script_message), entry.get());

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(
      settings, o.transparent ? compat::k_hardware_acceleration_transparent
                              : compat::k_hardware_acceleration_opaque);
  if (o.transparent) compat::tune_transparent(settings);
  compat::tune_garbage_collection(settings);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_enable_page_cache(settings, FALSE);

  // Windows that live for the whole run share the first one's web process. A window the user
  // opens and closes (settings) gets a process of its own in the same context (the same origin
  // and storage), which ends with the window: see compat.hh on what a page closed in a shared
  // process leaves behind.
  WebKitWebView* related = nullptr;
  if (!o.closable) {
    auto lasting = std::find_if(impl_->windows.begin(), impl_->windows.end(),
                                [](const auto& w) { return !w->options.closable; });
    if (lasting != impl_->windows.end()) related = (*lasting)->view;
  }
  GtkWidget* view =
      related != nullptr
          ? GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "settings", settings,
                                    "user-content-manager", entry->content.get(), nullptr))
          : GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl_->context.get(), "settings",
                                    settings, "user-content-manager", entry->content.get(), nullptr));
  g_object_unref(settings);
  entry->view = WEBKIT_WEB_VIEW(view);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), entry.get());
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), entry.get());
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), entry.get());

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  entry->window = window;
  GtkWindow* w = GTK_WINDOW(window);
  gtk_window_set_title(w, o.title.c_str());
  gtk_window_set_default_size(w, static_cast<gint>(o.width), static_cast<gint>(o.height));
  if (o.min_size) {
    GdkGeometry hints{};
    hints.min_width = static_cast<gint>(o.min_size->width);
    hints.min_height = static_cast<gint>(o.min_size->height);
    gtk_window_set_geometry_hints(w, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (!o.resizable) {
    // A window the user cannot resize takes its size from its content.
    gtk_widget_set_size_request(view, static_cast<gint>(o.width), static_cast<gint>(o.height));
  }
  gtk_window_set_resizable(w, o.resizable);
  gtk_window_set_decorated(w, o.decorations);
  gtk_window_set_keep_above(w, o.always_on_top);
  gtk_window_set_skip_taskbar_hint(w, o.skip_taskbar);
  gtk_window_set_skip_pager_hint(w, o.skip_taskbar);
  gtk_window_set_focus_on_map(w, o.focused);
  if (o.all_workspaces) gtk_window_stick(w);
  if (o.always_on_top && !o.decorations) gtk_window_set_type_hint(w, GDK_WINDOW_TYPE_HINT_UTILITY);
  if (o.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(window);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window, rgba);
    gtk_widget_set_app_paintable(window, TRUE);
    // An app-paintable window gets no background from GTK: without clearing each paint
    // region, pixels that turn transparent keep what was drawn there before (trails of the
    // pet, a hidden card still showing).
    g_signal_connect(window, "draw", G_CALLBACK(clear_before_children), nullptr);
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(entry->view, &clear);
  }
  // The window title follows the page's, so the countdown the page puts in its title shows
  // wherever the desktop lists our windows.
  g_signal_connect(view, "notify::title", G_CALLBACK(follow_page_title), window);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show(view);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), entry.get());
  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), impl_.get());

  gtk_widget_realize(window);
  if (o.always_on_top && !o.decorations) x11::join_group(gtk_widget_get_window(window), gtk_widget_get_window(window));
  x11::write_initial_wm_state(gtk_widget_get_window(window), o.always_on_top, o.all_workspaces,
                                 o.skip_taskbar);
  std::string url = impl_->config.scheme + "://localhost" + o.page;
  webkit_web_view_load_uri(entry->view, url.c_str());
  impl_->windows.push_back(std::move(entry));
  if (o.visible) gtk_widget_show(window);
  if (o.visible && o.focused) gtk_window_present(w);
  return {};
}

namespace {
Result<WindowEntry*> find_window(GtkShell::Impl& impl, std::string_view label) {
  WindowEntry* entry = impl.find(label);
  if (entry == nullptr) return fail("window not found: " + std::string(label));
  return entry;
}

// Positions and frames exist only for a window the display server knows.
Result<GdkWindow*> on_screen(GtkShell::Impl& impl, std::string_view label) {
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
}  // namespace

Status GtkShell::show(std::string_view label) {
  return on_window(*impl_, label, [](WindowEntry& e, GtkWindow*) { gtk_widget_show(e.window); });
}

Status GtkShell::hide(std::string_view label) {
  return on_window(*impl_, label, [](WindowEntry& e, GtkWindow*) { gtk_widget_hide(e.window); });
}

Status GtkShell::focus(std::string_view label) {
  return on_window(*impl_, label, [](WindowEntry&, GtkWindow* w) { gtk_window_present(w); });
}

Status GtkShell::unminimize(std::string_view label) {
  return on_window(*impl_, label, [](WindowEntry&, GtkWindow* w) { gtk_window_deiconify(w); });
}

Status GtkShell::set_always_on_top(std::string_view label, bool on_top) {
  return on_window(*impl_, label, [&](WindowEntry&, GtkWindow* w) { gtk_window_set_keep_above(w, on_top); });
}

Status GtkShell::set_ignore_cursor_events(std::string_view label, bool ignore) {
  return on_window(*impl_, label, [&](WindowEntry& e, GtkWindow*) {
    // An empty input shape lets every press and move through to what lies below; no
    // shape at all gives the window its whole area back.
    if (ignore) {
      cairo_region_t* none = cairo_region_create();
      gtk_widget_input_shape_combine_region(e.window, none);
      cairo_region_destroy(none);
    } else {
      gtk_widget_input_shape_combine_region(e.window, nullptr);
    }
  });
}

Status GtkShell::set_drawn_boxes(std::string_view label, std::vector<Rect> boxes) {
  return on_window(*impl_, label, [&](WindowEntry& e, GtkWindow*) {
    e.drawn = std::move(boxes);
    apply_drawn_shape(e);
  });
}

Status GtkShell::set_composited(std::string_view label, bool composited) {
  return on_window(*impl_, label, [&](WindowEntry& e, GtkWindow*) {
    e.showing = composited;
    apply_rendering(e);
  });
}

namespace {
// Runs the listeners of `event` in one window's page, only when it is a page of the bundle.
// `payload_json` must be JSON text: a JSON text is a JavaScript expression, so it goes in as
// it is.
void dispatch_to(WindowEntry& entry, std::string_view event, std::string_view payload_json) {
  const gchar* uri = webkit_web_view_get_uri(entry.view);
  if (uri == nullptr || !std::string_view(uri).starts_with(entry.impl->bundle_prefix())) return;
  const std::string script = "window.__TABBYNAP__&&window.__TABBYNAP__.dispatch(" + Json(std::string(event)).dump() +
                             "," + std::string(payload_json) + ");";
  webkit_web_view_evaluate_javascript(entry.view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}
}  // namespace

Result<Point> GtkShell::draw_pet(std::string_view label, PetScene scene) {
  auto found = find_window(*impl_, label);
  if (!found) return fail(found.error());
  WindowEntry* entry = found.value();
  if (!entry->pet) {
    auto sheets = [impl = impl_.get()](std::string_view path) -> std::optional<std::string> {
      if (!impl->config.serve) return std::nullopt;
      try {
        auto served = impl->config.serve(path);
        if (!served || !served.value()) return std::nullopt;
        return std::move(served.value()->body);
      } catch (...) {
        return std::nullopt;
      }
    };
    auto pointer = [entry](std::string_view type, double x, double y) {
      dispatch_to(*entry, "pet-pointer", Json{{"type", std::string(type)}, {"x", x}, {"y", y}}.dump());
    };
    entry->pet = std::make_unique<PetLayer>(entry->window, std::move(sheets), std::move(pointer));
  }
  entry->pet->set_scene(std::move(scene));
  return cursor_position();
}

Status GtkShell::set_position(std::string_view label, Point p) {
  return on_window(*impl_, label, [&](WindowEntry&, GtkWindow* w) {
    const double scale = global_scale();
    gtk_window_move(w, static_cast<gint>(std::floor(static_cast<double>(p.x) / scale)),
                    static_cast<gint>(std::floor(static_cast<double>(p.y) / scale)));
  });
}

Status GtkShell::set_size(std::string_view label, Size s) {
  return on_window(*impl_, label, [&](WindowEntry& e, GtkWindow* w) {
    const double scale = global_scale();
    const auto width = static_cast<gint>(std::max(1.0, std::ceil(static_cast<double>(s.width) / scale)));
    const auto height = static_cast<gint>(std::max(1.0, std::ceil(static_cast<double>(s.height) / scale)));
    // A window the user cannot resize takes its size from what it asks of GTK: the view's
    // request and the window's default size, which stays at the size it was made with (800 ×
    // 600) unless it moves too. Left there, it kept the pet window from shrinking to a smaller
    // work area (a screen 580 pixels high, or 1080 at a scale of 2) and the floor fell below
    // the screen.
    if (!e.options.resizable) {
      gtk_widget_set_size_request(GTK_WIDGET(e.view), width, height);
      gtk_window_set_default_size(w, width, height);
    }
    gtk_window_resize(w, width, height);
  });
}

Status GtkShell::set_cursor_position(std::string_view label, double x, double y) {
  auto window = on_screen(*impl_, label);
  if (!window) return fail(window.error());
  GdkWindow* gdk_window = window.value();
  gint ox = 0;
  gint oy = 0;
  gdk_window_get_origin(gdk_window, &ox, &oy);
  GdkDisplay* display = gdk_window_get_display(gdk_window);
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  if (pointer == nullptr) return fail("no pointer");
  gdk_device_warp(pointer, gdk_window_get_screen(gdk_window), ox + static_cast<gint>(std::lround(x)),
                  oy + static_cast<gint>(std::lround(y)));
  return {};
}

Result<Point> GtkShell::inner_position(std::string_view label) {
  auto window = on_screen(*impl_, label);
  if (!window) return fail(window.error());
  gint x = 0;
  gint y = 0;
  gdk_window_get_origin(window.value(), &x, &y);
  const int scale = global_scale();
  return Point{to_physical(x, scale), to_physical(y, scale)};
}

Result<Point> GtkShell::outer_position(std::string_view label) {
  auto window = on_screen(*impl_, label);
  if (!window) return fail(window.error());
  GdkRectangle frame;
  gdk_window_get_frame_extents(window.value(), &frame);
  const int scale = global_scale();
  return Point{to_physical(frame.x, scale), to_physical(frame.y, scale)};
}

Result<Size> GtkShell::inner_size(std::string_view label) {
  auto entry = find_window(*impl_, label);
  if (!entry) return fail(entry.error());
  gint width = 0;
  gint height = 0;
  gtk_window_get_size(GTK_WINDOW(entry.value()->window), &width, &height);
  const int scale = global_scale();
  return Size{to_physical(width, scale), to_physical(height, scale)};
}

Result<Size> GtkShell::outer_size(std::string_view label) {
  auto window = on_screen(*impl_, label);
  if (!window) return fail(window.error());
  GdkRectangle frame;
  gdk_window_get_frame_extents(window.value(), &frame);
  const int scale = global_scale();
  return Size{to_physical(frame.width, scale), to_physical(frame.height, scale)};
}

Result<double> GtkShell::scale_factor(std::string_view label) {
  auto entry = find_window(*impl_, label);
  if (!entry) return fail(entry.error());
  return static_cast<double>(gtk_widget_get_scale_factor(entry.value()->window));
}

Result<bool> GtkShell::is_visible(std::string_view label) {
  auto entry = find_window(*impl_, label);
  if (!entry) return fail(entry.error());
  return static_cast<bool>(gtk_widget_get_visible(entry.value()->window));
}

Result<std::optional<Display>> GtkShell::current_display(std::string_view label) {
  auto entry = find_window(*impl_, label);
  if (!entry) return fail(entry.error());
  GdkWindow* gdk_window = gtk_widget_get_window(entry.value()->window);
  if (gdk_window == nullptr) return std::optional<Display>();
  GdkDisplay* display = gdk_window_get_display(gdk_window);
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, gdk_window);
  if (monitor == nullptr) return std::optional<Display>();
  return std::optional<Display>(display_record(monitor, monitor_index(display, monitor)));
}

Result<Point> GtkShell::cursor_position() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return fail("no display");
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  if (pointer == nullptr) return fail("no pointer");
  gint x = 0;
  gint y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  const int scale = global_scale();
  return Point{to_physical(x, scale), to_physical(y, scale)};
}

std::vector<Display> GtkShell::displays() {
  std::vector<Display> list;
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return list;
  const int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) list.push_back(display_record(gdk_display_get_monitor(display, i), i));
  return list;
}

std::optional<Display> GtkShell::primary_display() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  // A server without RandR's primary output (Xvfb) still has a first monitor.
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return std::nullopt;
  return display_record(monitor, monitor_index(display, monitor));
}

std::optional<Display> GtkShell::display_at(Point p) {
  // GDK answers the nearest monitor for a point on none; the page needs to know "none".
  for (const Display& d : displays()) {
    if (p.x >= d.position.x && p.x < d.position.x + d.size.width && p.y >= d.position.y &&
        p.y < d.position.y + d.size.height)
      return d;
  }
  return std::nullopt;
}

Status GtkShell::emit(std::string_view event, std::string_view payload_json) {
  if (!Json::accept(payload_json)) return fail("event payload is not JSON");
  for (auto& w : impl_->windows) dispatch_to(*w, event, payload_json);
  return {};
}

namespace {
struct Evaluation {
  std::function<void(Result<std::string>)> done;
};

void on_evaluated(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Evaluation> evaluation(static_cast<Evaluation*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value == nullptr) {
    std::string text = error != nullptr ? error->message : "evaluation failed";
    if (error != nullptr) g_error_free(error);
    evaluation->done(fail(text));
    return;
  }
  GFreeString json{jsc_value_to_json(value, 0)};
  g_object_unref(value);
  evaluation->done(std::string(json.text != nullptr ? json.text : "null"));
}
}  // namespace

void GtkShell::evaluate_in(std::string_view label, std::string script,
                           std::function<void(Result<std::string>)> done) {
  auto found = find_window(*impl_, label);
  if (!found) {
    done(fail(found.error()));
    return;
  }
  WindowEntry* entry = found.value();
  auto start = [view = entry->view, script = std::move(script), done = std::move(done)]() mutable {
    webkit_web_view_call_async_javascript_function(view, script.c_str(), static_cast<gssize>(script.size()),
                                                   nullptr, nullptr, nullptr, nullptr, on_evaluated,
                                                   new Evaluation{std::move(done)});
  };
  if (webkit_web_view_is_loading(entry->view)) {
    entry->after_load.push_back(std::move(start));
  } else {
    start();
  }
}

Status GtkShell::request_close(std::string_view label) {
  return on_window(*impl_, label, [](WindowEntry&, GtkWindow* w) { gtk_window_close(w); });
}

Status GtkShell::create_tray(TrayOptions options) {
  if (!impl_->tray) return fail("no tray backend");
  return impl_->tray->create(*this, std::move(options));
}

bool GtkShell::has_tray(std::string_view tray_id) { return impl_->tray && impl_->tray->exists(tray_id); }

Status GtkShell::set_tray_tooltip(std::string_view tray_id, std::string_view text) {
  if (!impl_->tray) return fail("no tray backend");
  return impl_->tray->set_tooltip(tray_id, text);
}

Status GtkShell::set_tray_title(std::string_view tray_id, std::string_view text) {
  if (!impl_->tray) return fail("no tray backend");
  return impl_->tray->set_title(tray_id, text);
}

Status GtkShell::set_menu_item_text(std::string_view tray_id, std::string_view item_id, std::string_view text) {
  if (!impl_->tray) return fail("no tray backend");
  return impl_->tray->set_item_text(tray_id, item_id, text);
}

Status GtkShell::set_menu_item_checked(std::string_view tray_id, std::string_view item_id, bool checked) {
  if (!impl_->tray) return fail("no tray backend");
  return impl_->tray->set_item_checked(tray_id, item_id, checked);
}

}  // namespace tabbynap::shell::gtk
