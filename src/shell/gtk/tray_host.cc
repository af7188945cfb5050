// The tray host watch: GIO's bus name watching (gio-2.0, through GTK).
#include "shell/gtk/tray_host.hh"

#include <gio/gio.h>

#include <utility>

namespace tabbynap::shell::gtk {

namespace {

void report(gpointer data, bool present) {
  auto* on_change = static_cast<std::function<void(bool)>*>(data);
  try {
    (*on_change)(present);
  } catch (...) {
    // Nothing may unwind through GIO's dispatch.
  }
}

}  // namespace

TrayHostWatch::TrayHostWatch(std::function<void(bool present)> on_change)
    : on_change_(std::move(on_change)) {
  // GIO calls one of the two soon after, in this thread's main context, and then alternates
  // them: every call is a change or the first answer.
  watch_ = g_bus_watch_name(
      G_BUS_TYPE_SESSION, k_status_notifier_watcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, gpointer data) { report(data, true); },
      [](GDBusConnection*, const gchar*, gpointer data) { report(data, false); }, &on_change_,
      nullptr);
}

TrayHostWatch::~TrayHostWatch() {
  // After this no handler runs, so `on_change_` may go with us.
  if (watch_ != 0) g_bus_unwatch_name(watch_);
}

}  // namespace tabbynap::shell::gtk
