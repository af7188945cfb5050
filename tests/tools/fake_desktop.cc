// Stand-ins for the desktop services the host asks over D-Bus, on the buses the environment
// names (a test's private ones): GNOME's Mutter idle monitor, org.freedesktop.ScreenSaver,
// org.gnome.ScreenSaver, the notification server's Inhibited property, logind's
// PrepareForSleep on the "system" bus, and a tray host's StatusNotifierWatcher (it takes every
// item and reports a host; the items it is told of are shown nowhere).
//
// usage: tabbynap-fake-desktop [--mutter] [--screensaver] [--gnome-screensaver]
//                              [--notifications] [--logind] [--status-notifier-watcher]
// Prints "ready" once every name is owned, then takes one command per line on stdin and
// prints "done" once its signals are on the wire:
//   idle <ms>      the idle time both idle sources answer
//   lock | unlock  ActiveChanged(true|false) from each screen saver offered
//   sleep | wake   PrepareForSleep(true|false)
//   inhibit on|off the notification server's Inhibited property, with PropertiesChanged
#include <gio/gio.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// One process registers objects on one or two bus connections, claims their well-known names, then
// runs a GLib main loop in which D-Bus calls and stdin commands take turns. A single Fake holds
// the state they share: commands write it in run_command, and on_call and on_get read it when a
// client asks. The XML below must be parsed before anything is served, because GDBus takes method,
// property and signature details from it, so a reply built elsewhere has to match the types
// declared here.
constexpr const char* k_interfaces = R"xml(
<node>
  <interface name="org.gnome.Mutter.IdleMonitor">
    <method name="GetIdletime"><arg type="t" direction="out"/></method>
  </interface>
  <interface name="org.freedesktop.ScreenSaver">
    <method name="GetSessionIdleTime"><arg type="u" direction="out"/></method>
    <signal name="ActiveChanged"><arg type="b"/></signal>
  </interface>
  <interface name="org.gnome.ScreenSaver">
    <signal name="ActiveChanged"><arg type="b"/></signal>
  </interface>
  <interface name="org.freedesktop.Notifications">
    <property name="Inhibited" type="b" access="read"/>
  </interface>
  <interface name="org.freedesktop.login1.Manager">
    <signal name="PrepareForSleep"><arg type="b"/></signal>
  </interface>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)xml";

// One instance lives in main and is handed to callbacks as a raw pointer, so it must outlive the
// main loop. The callbacks run in that same loop on one thread, which is why the fields need no
// lock.
struct Fake {
  GDBusNodeInfo* node = nullptr;
  GDBusConnection* session = nullptr;
  // Stays null unless --logind is given, so tests without it need no system bus.
  GDBusConnection* system = nullptr;
  bool mutter = false, screensaver = false, gnome_screensaver = false, notifications = false,
       logind = false, watcher = false;
  guint64 idle_ms = 0;
  bool inhibited = false;
  // Names asked for but not yet owned, plus one that main holds while it is still asking.
  int names_pending = 0;
  GMainLoop* loop = nullptr;
};

// Every served interface shares this handler, so it tells calls apart by method name alone; a new
// interface reusing one of these names would get the same answer. The replies are tuples even for
// a single value, as D-Bus method results must be.
void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
             GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
  auto* fake = static_cast<Fake*>(data);
  if (std::strcmp(method, "GetIdletime") == 0)
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(t)", fake->idle_ms));
  else if (std::strcmp(method, "GetSessionIdleTime") == 0)
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(u)", static_cast<guint32>(fake->idle_ms)));
  else if (std::strcmp(method, "RegisterStatusNotifierItem") == 0 ||
           std::strcmp(method, "RegisterStatusNotifierHost") == 0)
    g_dbus_method_invocation_return_value(invocation, nullptr);
  else
    g_dbus_method_invocation_return_dbus_error(invocation,
                                               "org.freedesktop.DBus.Error.UnknownMethod", method);
}

// Also shared by every served interface.
GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                 const gchar* property, GError**, gpointer data) {
  if (std::strcmp(property, "RegisteredStatusNotifierItems") == 0)
    return g_variant_new_strv(nullptr, 0);
  if (std::strcmp(property, "IsStatusNotifierHostRegistered") == 0)
    return g_variant_new_boolean(TRUE);
  if (std::strcmp(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  // Whatever is not matched above ends here. Inhibited is the one remaining property in the XML,
  // so a property added there needs its own branch first.
  return g_variant_new_boolean(static_cast<Fake*>(data)->inhibited);
}

// Needs fake.node to be parsed already. The null setter in the table fits the XML, where
// properties are read-only.
void serve(Fake& fake, GDBusConnection* connection, const char* path, const char* interface) {
  static const GDBusInterfaceVTable vtable = {on_call, on_get, nullptr, {}};
  g_dbus_connection_register_object(connection, path,
                                    g_dbus_node_info_lookup_interface(fake.node, interface),
                                    &vtable, &fake, nullptr, nullptr);
}

void own(Fake& fake, GDBusConnection* connection, const char* name) {
  // Counted before the request; the callbacks below arrive later, from the main loop.
  ++fake.names_pending;
  g_bus_own_name_on_connection(
      connection, name, G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, gpointer data) {
        auto* f = static_cast<Fake*>(data);
        if (--f->names_pending == 0) {
          std::puts("ready");
          std::fflush(stdout);
        }
      },
      [](GDBusConnection*, const gchar* lost, gpointer) {
        std::fprintf(stderr, "fake-desktop: could not own %s\n", lost);
        std::exit(1);
      },
      &fake, nullptr);
}

void emit(GDBusConnection* connection, const char* path, const char* interface, const char* member,
          GVariant* args) {
  // The null destination broadcasts the signal to whoever subscribed. This only queues the
  // message; run_command does the flushing.
  g_dbus_connection_emit_signal(connection, nullptr, path, interface, member, args, nullptr);
}

void run_command(Fake& fake, const std::string& line) {
  // A prefix test: rfind from position 0 can match only at the start. "idle 300000" leaves
  // "300000" after the five skipped characters. No signal goes out; the new value shows at the
  // next query.
  if (line.rfind("idle ", 0) == 0) {
    fake.idle_ms = std::stoull(line.substr(5));
  } else if (line == "lock" || line == "unlock") {
    const gboolean active = line == "lock";
    if (fake.screensaver)
      emit(fake.session, "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver",
           "ActiveChanged", g_variant_new("(b)", active));
    if (fake.gnome_screensaver)
      emit(fake.session, "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver", "ActiveChanged",
           g_variant_new("(b)", active));
  } else if (line == "sleep" || line == "wake") {
    emit(fake.system, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
         "PrepareForSleep", g_variant_new("(b)", line == "sleep"));
  } else if (line == "inhibit on" || line == "inhibit off") {
    // Stored before the signal is sent, so a client that reads the property on hearing of the
    // change gets the new value.
    fake.inhibited = line == "inhibit on";
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&changed, "{sv}", "Inhibited", g_variant_new_boolean(fake.inhibited));
    // The arguments are the interface name, the changed properties and the invalidated ones.
    // Passing the builder's address consumes it, so it needs no clearing, and the null stands for
    // an empty array.
    emit(fake.session, "/org/freedesktop/Notifications", "org.freedesktop.DBus.Properties",
         "PropertiesChanged",
         g_variant_new("(sa{sv}as)", "org.freedesktop.Notifications", &changed, nullptr));
  } else {
    std::fprintf(stderr, "fake-desktop: unknown command: %s\n", line.c_str());
  }
  // Blocks until the queued signals are written out, so "done" cannot overtake them. It does not
  // mean a client has handled them yet.
  if (fake.session != nullptr) g_dbus_connection_flush_sync(fake.session, nullptr, nullptr);
  if (fake.system != nullptr) g_dbus_connection_flush_sync(fake.system, nullptr, nullptr);
  std::puts("done");
  std::fflush(stdout);
}

gboolean on_stdin(GIOChannel* channel, GIOCondition, gpointer data) {
  auto* fake = static_cast<Fake*>(data);
  gchar* line = nullptr;
  gsize length = 0;
  const GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
  // Closing stdin is the normal way to stop the program: the loop ends and main returns 0.
  if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) {
    g_main_loop_quit(fake->loop);
    return G_SOURCE_REMOVE;
  }
  if (line != nullptr) {
    std::string text(line);
    g_free(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (!text.empty()) run_command(*fake, text);
  }
  return G_SOURCE_CONTINUE;
}

GDBusConnection* bus(GBusType type) {
  GError* error = nullptr;
  GDBusConnection* connection = g_bus_get_sync(type, nullptr, &error);
  if (connection == nullptr) {
    std::fprintf(stderr, "fake-desktop: %s\n", error->message);
    std::exit(1);
  }
  return connection;
}

}  // namespace

int main(int argc, char** argv) {
  Fake fake;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--mutter")
      fake.mutter = true;
    else if (arg == "--screensaver")
      fake.screensaver = true;
    else if (arg == "--gnome-screensaver")
      fake.gnome_screensaver = true;
    else if (arg == "--notifications")
      fake.notifications = true;
    else if (arg == "--logind")
      fake.logind = true;
    else if (arg == "--status-notifier-watcher")
      fake.watcher = true;
    else {
      std::fprintf(stderr, "fake-desktop: unknown option %s\n", argv[i]);
      return 2;
    }
  }
  fake.node = g_dbus_node_info_new_for_xml(k_interfaces, nullptr);
  fake.session = bus(G_BUS_TYPE_SESSION);
  if (fake.logind) fake.system = bus(G_BUS_TYPE_SYSTEM);
  // Ask for every name first, so "ready" waits for all of them.
  ++fake.names_pending;
  // In each block the object is registered before its name is requested, so a client that sees the
  // name appear finds the object there.
  if (fake.mutter) {
    serve(fake, fake.session, "/org/gnome/Mutter/IdleMonitor/Core", "org.gnome.Mutter.IdleMonitor");
    own(fake, fake.session, "org.gnome.Mutter.IdleMonitor");
  }
  if (fake.screensaver) {
    serve(fake, fake.session, "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver");
    own(fake, fake.session, "org.freedesktop.ScreenSaver");
  }
  // No object is served here, nor for logind below: their interfaces hold only signals, and
  // emitting needs no registered object.
  if (fake.gnome_screensaver) own(fake, fake.session, "org.gnome.ScreenSaver");
  if (fake.notifications) {
    serve(fake, fake.session, "/org/freedesktop/Notifications", "org.freedesktop.Notifications");
    own(fake, fake.session, "org.freedesktop.Notifications");
  }
  if (fake.logind) own(fake, fake.system, "org.freedesktop.login1");
  if (fake.watcher) {
    serve(fake, fake.session, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher");
    own(fake, fake.session, "org.kde.StatusNotifierWatcher");
  }
  // Drops main's own count. With two names the counter went 1, 2, 3 and falls to 2 here, and the
  // second acquisition prints "ready". With no options it goes from 1 to 0 and "ready" is printed
  // at once.
  if (--fake.names_pending == 0) {
    std::puts("ready");
    std::fflush(stdout);
  }

  fake.loop = g_main_loop_new(nullptr, FALSE);
  GIOChannel* in = g_io_channel_unix_new(0);
  // Hang-up is watched too, so a closed pipe wakes on_stdin even when no data is left.
  g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_stdin, &fake);
  g_main_loop_run(fake.loop);
  return 0;
}
