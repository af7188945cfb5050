// The application shell on GTK 3 + WebKitGTK 4.1, under X11 or on a Wayland compositor's
// layer surfaces (placement.cc): the application's life, its windows and the tray. The scheme,
// the bridge, the web views, transparency and displays have files of their own beside this one.
// Libraries: gtk+-3.0, webkit2gtk-4.1, libsoup-3.0, x11.
#include "shell/gtk/gtk_shell.hh"

#include "shell/gtk/compat.hh"
#include "shell/gtk/layer_shell.hh"
#include "shell/gtk/shell_impl.hh"

namespace tabbynap::shell::gtk {

namespace {

// A window is brought forward only when the user asked for it: the tray's menu, a second
// launch from the desktop, a page's button. That request happened in another process, so GTK
// knows no time of it and presents with our own last user time; a window manager that
// prevents focus stealing (Mutter, KWin, xfwm4) compares that with the focused window's last
// user action and leaves ours behind, saying only that it is ready. The server's time now
// stands for the user's request.
void present(GtkWindow* window) {
  gtk_window_present_with_time(window, x11::server_time(gtk_widget_get_window(GTK_WIDGET(window))));
}

gboolean clear_before_children(GtkWidget*, cairo_t* cr, gpointer) {
  cairo_save(cr);
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_restore(cr);
  return FALSE;  // the web view draws on top
}

// A window that lives for the whole run refuses the window manager's close.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  return static_cast<WindowEntry*>(data)->options.closable ? FALSE : TRUE;
}

void on_window_destroy(GtkWidget* widget, gpointer data) {
  static_cast<GtkShell::Impl*>(data)->forget(widget);
}

// A window the window manager put somewhere else than its page asked asks again (compat.hh).
gboolean on_placed(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto* e = static_cast<WindowEntry*>(data);
  if (e->position_asks >= compat::k_extra_position_asks || !gtk_widget_get_mapped(widget)) return FALSE;
  gint x = 0;
  gint y = 0;
  gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
  if (x == e->origin.x && y == e->origin.y) return FALSE;
  ++e->position_asks;
  gtk_window_move(GTK_WINDOW(widget), e->origin.x, e->origin.y);
  return FALSE;
}

void on_layer_allocate(GtkWidget*, GdkRectangle* allocation, gpointer impl) {
  layer_area_changed(*static_cast<GtkShell::Impl*>(impl), *allocation);
}

// The window's script runs as its page would: its calls come from the window, from the
// address of the page it stands for, and events reach it as they reach pages.
void run_window_script(WindowEntry& entry) {
  JsRuntime::Options options;
  options.name = entry.options.label;
  options.handler = [&entry](std::string_view name, const Json& args) -> Result<std::string> {
    GtkShell::Impl& impl = *entry.impl;
    if (!impl.config.on_call) return fail("no call handler");
    const Caller caller{entry.options.label, impl.bundle_prefix() + entry.options.page.substr(1)};
    return impl.config.on_call(caller, name, args);
  };
  options.storage = true;
  entry.text = std::make_unique<TextMeasure>();
  options.measure_text = [text = entry.text.get()](std::string_view font, std::string_view words) {
    return text->width(font, words);
  };
  entry.runtime = std::make_unique<JsRuntime>(std::move(options));
  // An error is reported by the runtime itself; the window stays, as a page that failed would.
  (void)entry.runtime->evaluate(entry.options.script,
                                entry.impl->bundle_prefix() + "runtime/" + entry.options.label + ".js");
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

}  // namespace

GtkShell::GtkShell() : impl_(std::make_unique<Impl>(*this)) {}

GtkShell::~GtkShell() {
  unwatch_compositing(*impl_);
  unwatch_displays(*impl_);
  // Disconnect before the views go so no late signal reaches a freed entry.
  for (auto& w : impl_->windows) {
    if (w->message_signal != 0) g_signal_handler_disconnect(w->content.get(), w->message_signal);
    w->message_signal = 0;
  }
}

void GtkShell::set_tray_backend(std::unique_ptr<TrayBackend> backend) {
  impl_->tray = std::move(backend);
}

Status GtkShell::build(AppConfig config) {
  for (auto& plugin : config.plugins) {
    if (!plugin.init) continue;
    if (auto s = plugin.init(*this); !s) return fail(plugin.name + ": " + s.error());
  }
  // Plain Wayland has no global pointer, no placement and no always-on-top: X11 (XWayland
  // under a Wayland session), unless the compositor offers layer surfaces.
  impl_->placement = choose_placement();
  gdk_set_allowed_backends(impl_->placement == PetLayer::Placement::on_layer ? "wayland" : "x11");
  std::string program = config.product_name;
  for (char& ch : program) ch = static_cast<char>(g_ascii_tolower(ch));
  g_set_prgname(program.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
  // After init: GTK sets the class from the program name while it starts.
  gdk_set_program_class(config.product_name.c_str());
  impl_->screen = gdk_screen_get_default();
  watch_compositing(*impl_);
  watch_displays(*impl_);

  const std::string app_dir = config.identifier;
  gchar* data_dir = g_build_filename(g_get_user_data_dir(), app_dir.c_str(), nullptr);
  gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), app_dir.c_str(), nullptr);
  Ref<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
      "base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr));
  g_free(data_dir);
  g_free(cache_dir);
  impl_->context =
      Ref<WebKitWebContext>(webkit_web_context_new_with_website_data_manager(data.get()));
  WebKitWebContext* context = impl_->context.get();
  webkit_web_context_set_cache_model(context, compat::k_cache_model);
  webkit_web_context_register_uri_scheme(context, config.scheme.c_str(), serve_scheme_request,
                                         impl_.get(), nullptr);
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

std::optional<std::filesystem::path> GtkShell::restart_requested() const {
  return impl_->restart_to;
}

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

  const bool on_layer = impl_->placement == PetLayer::Placement::on_layer && o.transparent;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  entry->window = window;
  GtkWindow* w = GTK_WINDOW(window);
  gtk_window_set_title(w, o.title.c_str());
  if (!on_layer) gtk_window_set_default_size(w, static_cast<gint>(o.width), static_cast<gint>(o.height));
  if (o.min_size) {
    GdkGeometry hints{};
    hints.min_width = static_cast<gint>(o.min_size->width);
    hints.min_height = static_cast<gint>(o.min_size->height);
    gtk_window_set_geometry_hints(w, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  // The page comes and goes in a window with a script of its own; the holder keeps the size.
  entry->holder = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  // On layer surfaces the compositor sizes the pet's window: the usable area, which may be
  // smaller than the size it is made with (a scale of 2 on 1280 × 800 leaves 640 × 400).
  if (!o.resizable && !on_layer) {
    // A window the user cannot resize takes its size from its content.
    gtk_widget_set_size_request(entry->holder, static_cast<gint>(o.width), static_cast<gint>(o.height));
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
  }
  gtk_container_add(GTK_CONTAINER(window), entry->holder);
  gtk_widget_show(entry->holder);
  const bool has_script = !o.script.empty();
  if (!has_script) attach_page(*entry);
  // A window whose page comes only when its script asks draws nothing until that page says
  // where it draws: on a screen without a compositing manager its transparent pixels would
  // show black over the whole work area.
  if (has_script && o.transparent) entry->drawn.emplace();
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), entry.get());
  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), impl_.get());

  if (on_layer) {
    layer::make_overlay(w, "tabbynap");
    // GTK keeps a window the user cannot resize at the size it asks for, whatever size the
    // compositor configures: this one must follow the usable area.
    gtk_window_set_resizable(w, TRUE);
    // It takes no click until its page asks, and it is mapped from the start: the compositor
    // tells a layer surface the usable area only once it is mapped, and the page fits to it.
    // Transparent and empty, it shows nothing meanwhile.
    entry->click_through = true;
    g_signal_connect(window, "size-allocate", G_CALLBACK(on_layer_allocate), impl_.get());
  }
  if (!on_layer && o.transparent) g_signal_connect(window, "configure-event", G_CALLBACK(on_placed), entry.get());
  gtk_widget_realize(window);
  if (on_layer) update_layer_input(*entry);
  if (entry->drawn) apply_drawn_shape(*entry);
  if (o.always_on_top && !o.decorations)
    x11::join_group(gtk_widget_get_window(window), gtk_widget_get_window(window));
  x11::write_initial_wm_state(gtk_widget_get_window(window), o.always_on_top, o.all_workspaces,
                              o.skip_taskbar);
  if (!has_script) load_own_page(*entry);
  WindowEntry& made = *entry;
  impl_->windows.push_back(std::move(entry));
  if (o.visible || on_layer) gtk_widget_show(window);
  if (o.visible && o.focused) present(w);
  if (has_script) run_window_script(made);
  return {};
}

Status GtkShell::open_page(std::string_view label) {
  auto found = find_window(*impl_, label);
  if (!found) return fail(found.error());
  WindowEntry& e = *found.value();
  if (e.options.script.empty()) return fail("the window always has its page");
  if (e.view != nullptr) return {};
  attach_page(e);
  apply_rendering(e);
  load_own_page(e);
  return {};
}

Status GtkShell::close_page(std::string_view label) {
  auto found = find_window(*impl_, label);
  if (!found) return fail(found.error());
  WindowEntry& e = *found.value();
  if (e.options.script.empty()) return fail("the window always has its page");
  detach_page(e);
  return {};
}

Status GtkShell::show(std::string_view label) {
  return on_window(*impl_, label, [this](WindowEntry& e, GtkWindow*) {
    e.page_shown = true;
    if (impl_->placement == PetLayer::Placement::around_pet && e.options.transparent) {
      update_page_mapping(e);
    } else {
      gtk_widget_show(e.window);
      update_page_mapping(e);
    }
  });
}

Status GtkShell::hide(std::string_view label) {
  return on_window(*impl_, label, [](WindowEntry& e, GtkWindow*) {
    e.page_shown = false;
    gtk_widget_hide(e.window);
    update_page_mapping(e);
  });
}

Status GtkShell::focus(std::string_view label) {
  return on_window(*impl_, label, [](WindowEntry&, GtkWindow* w) { present(w); });
}

Status GtkShell::unminimize(std::string_view label) {
  return on_window(*impl_, label, [](WindowEntry&, GtkWindow* w) { gtk_window_deiconify(w); });
}

Status GtkShell::set_always_on_top(std::string_view label, bool on_top) {
  return on_window(*impl_, label,
                   [&](WindowEntry&, GtkWindow* w) { gtk_window_set_keep_above(w, on_top); });
}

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
      dispatch_to(*entry, "pet-pointer",
                  Json{{"type", std::string(type)}, {"x", x}, {"y", y}}.dump());
    };
    entry->pet =
        std::make_unique<PetLayer>(entry->window, impl_->placement, std::move(sheets), std::move(pointer));
    entry->pet->set_origin(entry->origin.x, entry->origin.y);
    entry->pet->set_shown(entry->page_shown);
  }
  entry->pet->set_scene(std::move(scene));
  return cursor_position();
}

Status GtkShell::set_position(std::string_view label, Point p) {
  return on_window(*impl_, label, [&](WindowEntry& e, GtkWindow* w) {
    const double scale = global_scale();
    e.origin = {static_cast<gint>(std::floor(static_cast<double>(p.x) / scale)),
                static_cast<gint>(std::floor(static_cast<double>(p.y) / scale))};
    // A layer surface stands where the compositor puts it.
    if (layer::is_overlay(w)) return;
    e.position_asks = 0;
    gtk_window_move(w, e.origin.x, e.origin.y);
    if (e.pet) e.pet->set_origin(e.origin.x, e.origin.y);
  });
}

Status GtkShell::set_size(std::string_view label, Size s) {
  return on_window(*impl_, label, [&](WindowEntry& e, GtkWindow* w) {
    // A layer surface takes the size the compositor gives it: the usable area.
    if (layer::is_overlay(w)) return;
    const double scale = global_scale();
    const auto width =
        static_cast<gint>(std::max(1.0, std::ceil(static_cast<double>(s.width) / scale)));
    const auto height =
        static_cast<gint>(std::max(1.0, std::ceil(static_cast<double>(s.height) / scale)));
    // A window the user cannot resize takes its size from what it asks of GTK: the view's
    // request and the window's default size, which stays at the size it was made with (800 ×
    // 600) unless it moves too. Left there, it kept the pet window from shrinking to a smaller
    // work area (a screen 580 pixels high, or 1080 at a scale of 2) and the floor fell below
    // the screen.
    if (!e.options.resizable) {
      gtk_widget_set_size_request(e.holder, width, height);
      gtk_window_set_default_size(w, width, height);
    }
    gtk_window_resize(w, width, height);
  });
}

Status GtkShell::set_cursor_position(std::string_view label, double x, double y) {
  auto window = on_screen(*impl_, label);
  if (!window) return fail(window.error());
  // A Wayland compositor moves the pointer for no program: GDK's warp does nothing there, and
  // XWayland moves only its own idea of a visible pointer, which the next movement of the hand
  // puts right (GNOME Shell 43: the pet held a spot 10 px behind the real pointer).
  if (impl_->placement != PetLayer::Placement::over_owner) return fail("the compositor moves no program's pointer");
  GdkWindow* gdk_window = window.value();
  gint ox = 0;
  gint oy = 0;
  gdk_window_get_origin(gdk_window, &ox, &oy);
  GdkDisplay* display = gdk_window_get_display(gdk_window);
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  if (pointer == nullptr) return fail("no pointer");
  gdk_device_warp(pointer, gdk_window_get_screen(gdk_window),
                  ox + static_cast<gint>(std::lround(x)), oy + static_cast<gint>(std::lround(y)));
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
  // A page window kept unmapped while it shows nothing is still shown as far as its page asked.
  if (impl_->placement == PetLayer::Placement::around_pet && entry.value()->options.transparent)
    return entry.value()->page_shown;
  return static_cast<bool>(gtk_widget_get_visible(entry.value()->window));
}

Status GtkShell::request_close(std::string_view label) {
  return on_window(*impl_, label, [](WindowEntry&, GtkWindow* w) { gtk_window_close(w); });
}

Status GtkShell::create_tray(TrayOptions options) {
  if (!impl_->tray) return fail("no tray backend");
  return impl_->tray->create(*this, std::move(options));
}

bool GtkShell::has_tray(std::string_view tray_id) {
  return impl_->tray && impl_->tray->exists(tray_id);
}

Status GtkShell::set_tray_tooltip(std::string_view tray_id, std::string_view text) {
  if (!impl_->tray) return fail("no tray backend");
  return impl_->tray->set_tooltip(tray_id, text);
}

Status GtkShell::set_tray_title(std::string_view tray_id, std::string_view text) {
  if (!impl_->tray) return fail("no tray backend");
  return impl_->tray->set_title(tray_id, text);
}

Status GtkShell::set_menu_item_text(std::string_view tray_id, std::string_view item_id,
                                    std::string_view text) {
  if (!impl_->tray) return fail("no tray backend");
  return impl_->tray->set_item_text(tray_id, item_id, text);
}

Status GtkShell::set_menu_item_checked(std::string_view tray_id, std::string_view item_id,
                                       bool checked) {
  if (!impl_->tray) return fail("no tray backend");
  return impl_->tray->set_item_checked(tray_id, item_id, checked);
}

}  // namespace tabbynap::shell::gtk
