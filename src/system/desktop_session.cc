// The desktop session over D-Bus, on a thread of its own. Needs GIO.
#include "system/desktop_session.hh"

#include <gio/gio.h>
#include <time.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <thread>

#include "host/away_spans.hh"

namespace tabbynap::system {

namespace {

constexpr const char* k_mutter_name = "org.gnome.Mutter.IdleMonitor";
constexpr const char* k_mutter_path = "/org/gnome/Mutter/IdleMonitor/Core";
constexpr const char* k_screensaver_name = "org.freedesktop.ScreenSaver";
constexpr const char* k_screensaver_path = "/org/freedesktop/ScreenSaver";
constexpr const char* k_gnome_screensaver_name = "org.gnome.ScreenSaver";
constexpr const char* k_gnome_screensaver_path = "/org/gnome/ScreenSaver";
constexpr const char* k_notifications_name = "org.freedesktop.Notifications";
constexpr const char* k_notifications_path = "/org/freedesktop/Notifications";
constexpr const char* k_logind_name = "org.freedesktop.login1";
constexpr const char* k_logind_path = "/org/freedesktop/login1";
constexpr const char* k_logind_manager = "org.freedesktop.login1.Manager";

// The desktop idle sources, in the order they are tried. Both answer in milliseconds: Mutter
// documents it; KDE's GetSessionIdleTime, the one widely shipped, does too.
struct IdleService {
  IdleSourceKind kind;
  const char* name;  // also the interface
  const char* path;
  const char* method;
  const char* reply_type;
};
constexpr IdleService k_idle_services[] = {
    {IdleSourceKind::mutter, k_mutter_name, k_mutter_path, "GetIdletime", "(t)"},
    {IdleSourceKind::freedesktop, k_screensaver_name, k_screensaver_path, "GetSessionIdleTime",
     "(u)"},
};

// How often the idle source is asked, and how old its answer may be before it is not used.
constexpr guint k_poll_ms = 500;
constexpr double k_stale_secs = 3.0;
// Calls made while choosing the source; a session that takes longer has none worth asking.
constexpr int k_choose_timeout_ms = 2000;
// A jump in the sleep count below this is clock noise, not a sleep.
constexpr double k_least_sleep_secs = 1.0;

double clock_seconds(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The desktop lists GNOME in XDG_CURRENT_DESKTOP ("GNOME", "ubuntu:GNOME", …).
bool desktop_is_gnome() {
  const char* desktops = std::getenv("XDG_CURRENT_DESKTOP");
  if (desktops == nullptr) return false;
  std::string_view rest(desktops);
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    if (rest.substr(0, colon) == "GNOME") return true;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return false;
}

// A private connection: the shared one would end the whole program when the bus goes away.
GDBusConnection* connect(GBusType type) {
  gchar* address = g_dbus_address_get_for_bus_sync(type, nullptr, nullptr);
  if (address == nullptr) return nullptr;
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  g_free(address);
  return connection;
}

}  // namespace

SessionClocks system_clocks() {
  return {[] { return clock_seconds(CLOCK_BOOTTIME); },
          [] { return clock_seconds(CLOCK_BOOTTIME) - clock_seconds(CLOCK_MONOTONIC); }};
}

struct DesktopSession::Worker {
  explicit Worker(SessionClocks c) : clocks(std::move(c)) {
    context = g_main_context_new();
    loop = g_main_loop_new(context, FALSE);
    cancellable = g_cancellable_new();
    thread = std::thread([this] { run(); });
  }

  ~Worker() {
    g_cancellable_cancel(cancellable);
    // A source queued on the loop's own context, not g_main_context_invoke: that would run
    // the quit here at once if the thread had not yet taken the context, and the loop,
    // started after, would never end.
    GSource* quit = g_idle_source_new();
    g_source_set_callback(
        quit,
        [](gpointer running) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(running));
          return G_SOURCE_REMOVE;
        },
        loop, nullptr);
    g_source_attach(quit, context);
    g_source_unref(quit);
    thread.join();
    g_object_unref(cancellable);
    g_main_loop_unref(loop);
    g_main_context_unref(context);
  }

  DesktopReading read() {
    DesktopReading reading;
    reading.source = source.load(std::memory_order_acquire);
    const double now = clocks.now();
    std::lock_guard lock(mutex);
    if (has_sample && now - sampled_at < k_stale_secs) {
      // The source's count went on since it was asked, unless input came in between.
      reading.idle_secs = sample + std::max(0.0, now - sampled_at);
    }
    reading.away_floor = spans.floor(now);
    reading.do_not_disturb = notifications_inhibited || banners_off;
    return reading;
  }

  // --- everything below runs on the session thread ---

  void run() {
    g_main_context_push_thread_default(context);
    session = connect(G_BUS_TYPE_SESSION);
    system = connect(G_BUS_TYPE_SYSTEM);
    last_slept = clocks.slept();
    choose_source(IdleSourceKind::none);
    watch_idle_services();
    watch_locks();
    watch_sleep();
    watch_notifications();
    watch_banners();
    poll = g_timeout_source_new(k_poll_ms);
    g_source_set_callback(
        poll, [](gpointer self) -> gboolean { return static_cast<Worker*>(self)->tick(); }, this,
        nullptr);
    g_source_attach(poll, context);

    g_main_loop_run(loop);

    g_source_destroy(poll);
    g_source_unref(poll);
    // Cancelled calls still finish through their callbacks; let them, before `this` goes.
    while (calls_in_flight > 0) g_main_context_iteration(context, TRUE);
    for (auto [connection, id] : subscriptions)
      g_dbus_connection_signal_unsubscribe(connection, id);
    if (notifications_watch != 0) g_bus_unwatch_name(notifications_watch);
    for (const ServiceWatch& watch : service_watches)
      if (watch.id != 0) g_bus_unwatch_name(watch.id);
    if (banners != nullptr) g_object_unref(banners);
    // Unwatching and unsubscribing free their data through idle callbacks of this context.
    while (g_main_context_iteration(context, FALSE)) {
    }
    if (session != nullptr) g_object_unref(session);
    if (system != nullptr) g_object_unref(system);
    g_main_context_pop_thread_default(context);
  }

  // The first source that answers, in the order of k_idle_services; `otherwise` when none does.
  void choose_source(IdleSourceKind otherwise) {
    IdleSourceKind kind = otherwise;
    chosen = nullptr;
    for (const IdleService& service : k_idle_services) {
      if (session == nullptr) break;
      GVariant* reply = g_dbus_connection_call_sync(
          session, service.name, service.path, service.name, service.method, nullptr,
          G_VARIANT_TYPE(service.reply_type), G_DBUS_CALL_FLAGS_NO_AUTO_START, k_choose_timeout_ms,
          cancellable, nullptr);
      if (reply == nullptr) continue;
      chosen = &service;
      kind = service.kind;
      store_idle(reply);
      break;
    }
    source.store(kind, std::memory_order_release);
  }

  // The chosen service may leave the bus (the desktop shell restarting) and come back, or a
  // better one may come: the source is chosen again whenever one comes, and marked gone when
  // the chosen one leaves, so the idle source can stand in for it.
  void watch_idle_services() {
    if (session == nullptr) return;
    for (std::size_t i = 0; i < std::size(k_idle_services); ++i) {
      ServiceWatch& watch = service_watches[i];
      watch.worker = this;
      watch.service = &k_idle_services[i];
      watch.id = g_bus_watch_name_on_connection(
          session, watch.service->name, G_BUS_NAME_WATCHER_FLAGS_NONE,
          [](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
            auto* w = static_cast<ServiceWatch*>(data);
            // Called at once for a name already there: only a service ahead of the chosen one,
            // or any while none is chosen, is worth choosing again for.
            if (w->worker->chosen == nullptr || w->service < w->worker->chosen)
              w->worker->choose_source(w->worker->source.load() == IdleSourceKind::gone
                                           ? IdleSourceKind::gone
                                           : IdleSourceKind::none);
          },
          [](GDBusConnection*, const gchar*, gpointer data) {
            auto* w = static_cast<ServiceWatch*>(data);
            if (w->worker->chosen == w->service) w->worker->lose_source();
          },
          &watch, nullptr);
    }
  }

  // Another service still on the bus takes over at once.
  void lose_source() {
    {
      std::lock_guard lock(mutex);
      has_sample = false;
    }
    choose_source(IdleSourceKind::gone);
  }

  void store_idle(GVariant* reply) {
    double millis = 0.0;
    if (g_variant_is_of_type(reply, G_VARIANT_TYPE("(t)"))) {
      guint64 value = 0;
      g_variant_get(reply, "(t)", &value);
      millis = static_cast<double>(value);
    } else {
      guint32 value = 0;
      g_variant_get(reply, "(u)", &value);
      millis = static_cast<double>(value);
    }
    g_variant_unref(reply);
    const double now = clocks.now();
    std::lock_guard lock(mutex);
    sample = millis / 1000.0;
    sampled_at = now;
    has_sample = true;
  }

  gboolean tick() {
    notice_sleep();
    if (chosen != nullptr && !asking) {
      asking = true;
      ++calls_in_flight;
      g_dbus_connection_call(
          session, chosen->name, chosen->path, chosen->name, chosen->method, nullptr,
          G_VARIANT_TYPE(chosen->reply_type), G_DBUS_CALL_FLAGS_NO_AUTO_START, k_poll_ms * 4,
          cancellable,
          [](GObject* connection, GAsyncResult* result, gpointer data) {
            auto* self = static_cast<Worker*>(data);
            GVariant* reply =
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(connection), result, nullptr);
            if (reply != nullptr) self->store_idle(reply);
            self->asking = false;
            --self->calls_in_flight;
          },
          this);
    }
    return G_SOURCE_CONTINUE;
  }

  // logind suspends without waiting for us, so "going to sleep" may only be read after the
  // wake; the kernel's count of time suspended tells how long the sleep really was.
  void notice_sleep() {
    const double slept = clocks.slept();
    const double jump = slept - last_slept;
    last_slept = slept;
    if (jump >= k_least_sleep_secs) {
      std::lock_guard lock(mutex);
      spans.slept(jump, clocks.now());
    }
  }

  void away(AwaySpans::Reason reason, bool begins) {
    notice_sleep();
    const double now = clocks.now();
    std::lock_guard lock(mutex);
    if (begins)
      spans.begin(reason, now);
    else
      spans.end(reason, now);
  }

  void subscribe(GDBusConnection* connection, const char* sender, const char* interface,
                 const char* member, const char* path, const char* arg0,
                 GDBusSignalCallback callback) {
    if (connection == nullptr) return;
    // The sender is a well-known name, so the bus delivers only what its owner sends.
    const guint id =
        g_dbus_connection_signal_subscribe(connection, sender, interface, member, path, arg0,
                                           G_DBUS_SIGNAL_FLAGS_NONE, callback, this, nullptr);
    subscriptions.emplace_back(connection, id);
  }

  static bool boolean_argument(GVariant* parameters) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return false;
    gboolean value = FALSE;
    g_variant_get(parameters, "(b)", &value);
    return value != FALSE;
  }

  void watch_locks() {
    auto on_active = [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* parameters, gpointer self) {
      if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
      static_cast<Worker*>(self)->away(AwaySpans::Reason::locked, boolean_argument(parameters));
    };
    subscribe(session, k_screensaver_name, k_screensaver_name, "ActiveChanged", k_screensaver_path,
              nullptr, on_active);
    subscribe(session, k_gnome_screensaver_name, k_gnome_screensaver_name, "ActiveChanged",
              k_gnome_screensaver_path, nullptr, on_active);
  }

  void watch_sleep() {
    subscribe(system, k_logind_name, k_logind_manager, "PrepareForSleep", k_logind_path, nullptr,
              [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                 GVariant* parameters, gpointer self) {
                if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
                static_cast<Worker*>(self)->away(AwaySpans::Reason::asleep,
                                                 boolean_argument(parameters));
              });
  }

  // The notification server's Inhibited property (KDE, and servers that follow it), read
  // when the server appears and followed through PropertiesChanged.
  void watch_notifications() {
    if (session == nullptr) return;
    subscribe(session, k_notifications_name, "org.freedesktop.DBus.Properties", "PropertiesChanged",
              k_notifications_path, k_notifications_name,
              [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                 GVariant* parameters, gpointer self) {
                if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) return;
                GVariant* changed = g_variant_get_child_value(parameters, 1);
                gboolean inhibited = FALSE;
                if (g_variant_lookup(changed, "Inhibited", "b", &inhibited))
                  static_cast<Worker*>(self)->set_inhibited(inhibited != FALSE);
                g_variant_unref(changed);
              });
    notifications_watch = g_bus_watch_name_on_connection(
        session, k_notifications_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, gpointer self) {
          static_cast<Worker*>(self)->read_inhibited();
        },
        [](GDBusConnection*, const gchar*, gpointer self) {
          static_cast<Worker*>(self)->set_inhibited(false);
        },
        this, nullptr);
  }

  void read_inhibited() {
    ++calls_in_flight;
    g_dbus_connection_call(
        session, k_notifications_name, k_notifications_path, "org.freedesktop.DBus.Properties",
        "Get", g_variant_new("(ss)", k_notifications_name, "Inhibited"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, cancellable,
        [](GObject* connection, GAsyncResult* result, gpointer data) {
          auto* self = static_cast<Worker*>(data);
          if (GVariant* reply =
                  g_dbus_connection_call_finish(G_DBUS_CONNECTION(connection), result, nullptr)) {
            GVariant* value = nullptr;
            g_variant_get(reply, "(v)", &value);
            if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN))
              self->set_inhibited(g_variant_get_boolean(value) != FALSE);
            g_variant_unref(value);
            g_variant_unref(reply);
          }
          --self->calls_in_flight;
        },
        this);
  }

  void set_inhibited(bool inhibited) {
    std::lock_guard lock(mutex);
    notifications_inhibited = inhibited;
  }

  // GNOME keeps Do Not Disturb as "no banners" in its settings, not on the bus. Other
  // desktops may install the schema without using it, so it is read only on GNOME.
  void watch_banners() {
    if (!desktop_is_gnome()) return;
    GSettingsSchemaSource* schemas = g_settings_schema_source_get_default();
    if (schemas == nullptr) return;
    GSettingsSchema* schema =
        g_settings_schema_source_lookup(schemas, "org.gnome.desktop.notifications", TRUE);
    if (schema == nullptr) return;
    if (g_settings_schema_has_key(schema, "show-banners")) {
      banners = g_settings_new_full(schema, nullptr, nullptr);
      g_signal_connect(banners, "changed::show-banners",
                       G_CALLBACK(+[](GSettings*, gchar*, gpointer self) {
                         static_cast<Worker*>(self)->read_banners();
                       }),
                       this);
      read_banners();
    }
    g_settings_schema_unref(schema);
  }

  void read_banners() {
    const bool off = g_settings_get_boolean(banners, "show-banners") == FALSE;
    std::lock_guard lock(mutex);
    banners_off = off;
  }

  SessionClocks clocks;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  GCancellable* cancellable = nullptr;
  std::thread thread;

  // Session thread only.
  GDBusConnection* session = nullptr;
  GDBusConnection* system = nullptr;
  GSource* poll = nullptr;
  GSettings* banners = nullptr;
  const IdleService* chosen = nullptr;  // by choose_source; null while none answers
  struct ServiceWatch {
    Worker* worker = nullptr;
    const IdleService* service = nullptr;
    guint id = 0;
  };
  std::array<ServiceWatch, std::size(k_idle_services)> service_watches{};
  guint notifications_watch = 0;
  std::vector<std::pair<GDBusConnection*, guint>> subscriptions;
  bool asking = false;
  int calls_in_flight = 0;
  double last_slept = 0.0;

  // Shared with the main thread.
  std::atomic<IdleSourceKind> source{IdleSourceKind::undecided};
  std::mutex mutex;
  bool has_sample = false;
  double sample = 0.0;
  double sampled_at = 0.0;
  AwaySpans spans;
  bool notifications_inhibited = false;
  bool banners_off = false;
};

DesktopSession::DesktopSession(SessionClocks clocks)
    : worker_(std::make_unique<Worker>(std::move(clocks))) {}

DesktopSession::~DesktopSession() = default;

DesktopReading DesktopSession::read() const { return worker_->read(); }

namespace {

class DesktopIdleSource final : public IdleSource {
 public:
  DesktopIdleSource(std::shared_ptr<DesktopSession> session, std::unique_ptr<IdleSource> fallback,
                    std::function<void(std::string_view)> say)
      : session_(std::move(session)),
        fallback_(std::move(fallback)),
        say_(std::move(say)),
        wayland_(wayland_session()) {}

  double idle_seconds() override {
    const DesktopReading reading = session_->read();
    double idle = std::nan("");
    if (reading.idle_secs) {
      idle = *reading.idle_secs;
      told_ = false;
    } else if (reading.source == IdleSourceKind::none) {
      idle = fallback_->idle_seconds();
    } else if (reading.source == IdleSourceKind::gone) {
      // The X server's count sees every device on X11, but only X11 programs' input under
      // Wayland: there it would read a user typing in a native window as away.
      if (!wayland_) {
        idle = fallback_->idle_seconds();
      } else if (!told_) {
        told_ = true;
        if (say_) say_("the desktop's idle service left the bus: idle time is unknown until it returns");
      }
    }
    return idle_with_floor(idle, reading.away_floor);
  }

 private:
  std::shared_ptr<DesktopSession> session_;
  std::unique_ptr<IdleSource> fallback_;
  std::function<void(std::string_view)> say_;
  bool wayland_;
  bool told_ = false;
};

}  // namespace

bool wayland_session() {
  if (const char* type = std::getenv("XDG_SESSION_TYPE"); type != nullptr && *type != '\0')
    return std::string_view(type) == "wayland";
  const char* display = std::getenv("WAYLAND_DISPLAY");
  return display != nullptr && *display != '\0';
}

std::unique_ptr<IdleSource> make_desktop_idle_source(std::shared_ptr<DesktopSession> session,
                                                     std::unique_ptr<IdleSource> fallback,
                                                     std::function<void(std::string_view)> say) {
  return std::make_unique<DesktopIdleSource>(std::move(session), std::move(fallback), std::move(say));
}

}  // namespace tabbynap::system
