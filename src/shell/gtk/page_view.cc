// The web view of each window: its settings and process, and the policies that keep it on the
// bundle (no navigation away, no context menu, a page whose process died loaded again).
// Libraries: gtk+-3.0, webkit2gtk-4.1.
#include <chrono>
#include <cstdio>
#include <string>
#include <utility>

#include "shell/gtk/compat.hh"
#include "shell/gtk/shell_impl.hh"

namespace tabbynap::shell::gtk {

namespace {

// No "Reload" or "Back" menu over the pet or the settings form.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                         gpointer) {
  return TRUE;
}

std::string own_page_url(const WindowEntry& entry) {
  return entry.impl->config.scheme + "://localhost" + entry.options.page;
}

// A window only ever shows the page it was made for, as it was made: the host's own loads of
// it and a reload of it. Any other navigation is refused, our own pages included: a link
// dropped on a window (from a browser, a chat, a file manager) to "index.html?remind" once put
// the overlay page in the settings window under that window's grant, and "a/../settings.html?m"
// the phone layout; a drop of the window's own page would reload it, and no drop navigates.
// A link to another origin would put a foreign page in a window that covers the desktop and
// takes its clicks. A link the user clicks to a web page opens in the default browser
// instead; no page opens windows of its own.
gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* entry = static_cast<WindowEntry*>(data);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const gchar* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  const std::string_view target = uri != nullptr ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && target == own_page_url(*entry)) {
    // The host's load asked for just now (made, or brought back after a crash), or a reload.
    // A drop asks like a load of the host's own, so the host says which loads are its own.
    const bool ours = std::exchange(entry->own_load_asked, false);
    if (ours ||
        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_RELOAD)
      return FALSE;
  }
  const bool web_link = target.starts_with("https://") || target.starts_with("http://");
  if (web_link && webkit_navigation_action_is_user_gesture(action) &&
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) {
    GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
    gtk_show_uri_on_window(GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr, uri,
                           GDK_CURRENT_TIME, nullptr);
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
  load_own_page(*entry);
  return G_SOURCE_REMOVE;
}

// The web process behind a page died (killed, out of memory, crashed): the view stays
// blank and the page's timers, tray updates and pictures stop with it. Load the page again,
// as the window was made: a new page starts its drawing without compositing.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;  // ours to bring back, if ever
  const char* why =
      reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "ran out of memory" : "crashed";
  std::fprintf(stderr, "tabbynap: the web process of the %s window %s; loading its page again\n",
               entry->options.label.c_str(), why);
  if (entry->reload_source != 0) return;
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                   entry->options.transparent
                                                       ? compat::k_hardware_acceleration_transparent
                                                       : compat::k_hardware_acceleration_opaque);
  const auto wait =
      std::chrono::ceil<std::chrono::milliseconds>(entry->reloads.take(ReloadBudget::Clock::now()));
  entry->reload_source = g_timeout_add(static_cast<guint>(wait.count()), reload_page, entry);
}

}  // namespace

namespace {

void follow_page_title(WebKitWebView* view, GParamSpec*, gpointer window) {
  const gchar* title = webkit_web_view_get_title(view);
  if (title != nullptr && title[0] != '\0') gtk_window_set_title(GTK_WINDOW(window), title);
}

}  // namespace

void attach_page(WindowEntry& entry) {
  install_bridge(entry);
  GtkWidget* view = GTK_WIDGET(make_page_view(entry));
  if (entry.options.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(entry.view, &clear);
  }
  // The window title follows the page's, so the countdown the page puts in its title shows
  // wherever the desktop lists our windows.
  g_signal_connect(view, "notify::title", G_CALLBACK(follow_page_title), entry.window);
  gtk_box_pack_start(GTK_BOX(entry.holder), view, TRUE, TRUE, 0);
  gtk_widget_show(view);
}

void detach_page(WindowEntry& entry) {
  if (entry.view == nullptr) return;
  if (entry.reload_source != 0) g_source_remove(entry.reload_source);
  entry.reload_source = 0;
  // Evaluations waiting for a load that will not come are dropped with the page.
  entry.after_load.clear();
  if (entry.message_signal != 0) g_signal_handler_disconnect(entry.content.get(), entry.message_signal);
  entry.message_signal = 0;
  // The last view of a web process ends that process: nothing of WebKit stays behind for a
  // page that shows nothing.
  gtk_widget_destroy(GTK_WIDGET(entry.view));
  entry.view = nullptr;
  // A page that is gone draws nothing: where the window had been cut to the card, nothing of
  // it may stay (black, on a screen without a compositing manager).
  if (entry.drawn) {
    entry.drawn->clear();
    apply_drawn_shape(entry);
  }
  entry.content = Ref<WebKitUserContentManager>();
  entry.own_load_asked = false;
}

void load_own_page(WindowEntry& entry) {
  entry.own_load_asked = true;
  webkit_web_view_load_uri(entry.view, own_page_url(entry).c_str());
}

WebKitWebView* make_page_view(WindowEntry& entry) {
  GtkShell::Impl* impl = entry.impl;
  const WindowOptions& o = entry.options;
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(
      settings, o.transparent ? compat::k_hardware_acceleration_transparent
                              : compat::k_hardware_acceleration_opaque);
  if (o.transparent) {
    compat::tune_transparent(settings);
    compat::keep_timers_when_hidden(settings);
  }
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
    auto lasting = std::find_if(impl->windows.begin(), impl->windows.end(),
                                [](const auto& w) { return !w->options.closable; });
    if (lasting != impl->windows.end()) related = (*lasting)->view;
  }
  GtkWidget* view =
      related != nullptr
          ? GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "settings",
                                    settings, "user-content-manager", entry.content.get(), nullptr))
          : GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl->context.get(),
                                    "settings", settings, "user-content-manager",
                                    entry.content.get(), nullptr));
  g_object_unref(settings);
  entry.view = WEBKIT_WEB_VIEW(view);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &entry);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &entry);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &entry);

  return entry.view;
}

}  // namespace tabbynap::shell::gtk
