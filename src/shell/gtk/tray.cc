// The tray on Linux: Ayatana AppIndicator (StatusNotifierItem, menu exported as dbusmenu).
// Needs GTK 3 and ayatana-appindicator3-0.1.
//
// Mapping: the indicator's label is the tray title (text beside the icon), the indicator's
// title property is the tooltip; the menu is a plain GtkMenu the library exports. Whether a
// tray host shows the icon at all comes from the watcher's bus name (tray_host.hh).
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "shell/gtk/tray.hh"
#include "shell/gtk/tray_host.hh"

namespace tabbynap::shell::gtk {

namespace {

namespace fs = std::filesystem;

// A private folder for the icon file: in the per-user runtime folder when there is one,
// else a fresh 0700 folder under /tmp.
Result<fs::path> make_icon_folder() {
  std::string pattern;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') {
    pattern = std::string(runtime) + "/tabbynap-tray-XXXXXX";
  } else {
    pattern = "/tmp/tabbynap-tray-XXXXXX";
  }
  if (::mkdtemp(pattern.data()) == nullptr) {
    return fail("cannot create a folder for the tray icon: " + std::string(g_strerror(errno)));
  }
  return fs::path(pattern);
}

// The indicator reads the icon from a file: the PNG as the program carries it.
Status write_png(std::span<const unsigned char> png, const fs::path& file) {
  static constexpr unsigned char k_signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (png.size() <= sizeof k_signature ||
      !std::equal(std::begin(k_signature), std::end(k_signature), png.begin())) {
    return fail("the tray icon is not a PNG image");
  }
  GError* error = nullptr;
  if (!g_file_set_contents(file.c_str(), reinterpret_cast<const gchar*>(png.data()),
                           static_cast<gssize>(png.size()), &error)) {
    std::string text = "cannot write the tray icon: ";
    text += error != nullptr ? error->message : "unknown error";
    if (error != nullptr) g_error_free(error);
    return fail(text);
  }
  return {};
}

// One menu item of ours: the widget and the handler we block while we set a check mark.
struct Item {
  GtkWidget* widget = nullptr;
  gulong handler = 0;
};

class Icon {
 public:
  Icon(Shell& shell, TrayOptions options, fs::path folder)
      : shell_(shell), options_(std::move(options)), folder_(std::move(folder)) {}

  ~Icon() {
    // Handlers off first: destroying the menu must not call back into a half-gone icon.
    host_watch_.reset();
    for (auto& [id, item] : items_) {
      if (item.handler != 0) g_signal_handler_disconnect(item.widget, item.handler);
    }
    if (indicator_ != nullptr) {
      app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
      g_object_unref(indicator_);
    }
    if (menu_ != nullptr) gtk_widget_destroy(menu_);
    if (menu_ != nullptr) g_object_unref(menu_);
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  Icon(const Icon&) = delete;
  Icon& operator=(const Icon&) = delete;

  Status build() {
    const std::string icon_name = options_.id;
    if (auto s = write_png(options_.icon_png, folder_ / (icon_name + ".png")); !s) return s;
    menu_ = gtk_menu_new();
    g_object_ref_sink(menu_);
    for (const auto& entry : options_.menu) {
      GtkWidget* widget = nullptr;
      switch (entry.kind) {
        case MenuEntry::Kind::separator:
          widget = gtk_separator_menu_item_new();
          break;
        case MenuEntry::Kind::text:
          widget = gtk_menu_item_new_with_label(entry.text.c_str());
          break;
        case MenuEntry::Kind::check:
          widget = gtk_check_menu_item_new_with_label(entry.text.c_str());
          gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), entry.checked);
          break;
      }
      if (widget == nullptr) return fail("cannot create the menu item " + entry.id);
      gtk_widget_set_sensitive(widget, entry.enabled);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_), widget);
      if (entry.kind == MenuEntry::Kind::separator || entry.id.empty()) continue;
      Item& item = items_[entry.id];
      item.widget = widget;
      item.handler = g_signal_connect_data(
          widget, "activate", G_CALLBACK(&Icon::on_activate), new std::string(entry.id),
          [](gpointer data, GClosure*) { delete static_cast<std::string*>(data); },
          GConnectFlags{});
      g_object_set_data(G_OBJECT(widget), "tabbynap-icon", this);
    }
    gtk_widget_show_all(menu_);

    indicator_ = app_indicator_new_with_path(options_.id.c_str(), icon_name.c_str(),
                                             APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                             folder_.c_str());
    if (indicator_ == nullptr) return fail("cannot create the tray icon");
    app_indicator_set_title(indicator_, options_.tooltip.c_str());
    app_indicator_set_menu(indicator_, GTK_MENU(menu_));
    // Ayatana shows the menu on a click itself; a middle click would be the only icon event,
    // and the host's icon handler does nothing with it.
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    if (options_.on_host_change) {
      host_watch_ = std::make_unique<TrayHostWatch>([this](bool present) {
        options_.on_host_change(shell_, present);
      });
    }
    return {};
  }

  void set_tooltip(std::string_view text) {
    app_indicator_set_title(indicator_, std::string(text).c_str());
  }
  void set_title(std::string_view text) {
    const std::string label(text);
    app_indicator_set_label(indicator_, label.c_str(), label.c_str());
  }
  Status set_item_text(std::string_view id, std::string_view text) {
    auto found = items_.find(std::string(id));
    if (found == items_.end()) return fail("no menu item " + std::string(id));
    gtk_menu_item_set_label(GTK_MENU_ITEM(found->second.widget), std::string(text).c_str());
    return {};
  }
  Status set_item_checked(std::string_view id, bool checked) {
    auto found = items_.find(std::string(id));
    if (found == items_.end() || !GTK_IS_CHECK_MENU_ITEM(found->second.widget)) {
      return fail("no check item " + std::string(id));
    }
    // Setting the mark emits "activate" like a user's choice would; the page's own state
    // must not come back to it as a "pause" choice.
    g_signal_handler_block(found->second.widget, found->second.handler);
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(found->second.widget), checked);
    g_signal_handler_unblock(found->second.widget, found->second.handler);
    return {};
  }

 private:
  static void on_activate(GtkMenuItem* widget, gpointer data) {
    auto* icon = static_cast<Icon*>(g_object_get_data(G_OBJECT(widget), "tabbynap-icon"));
    const auto* id = static_cast<const std::string*>(data);
    if (icon == nullptr || !icon->options_.on_menu) return;
    try {
      icon->options_.on_menu(icon->shell_, *id);
    } catch (...) {
      // Nothing may unwind through GTK's signal emission.
    }
  }

  Shell& shell_;
  TrayOptions options_;
  fs::path folder_;
  GtkWidget* menu_ = nullptr;
  AppIndicator* indicator_ = nullptr;
  std::map<std::string, Item, std::less<>> items_;
  std::unique_ptr<TrayHostWatch> host_watch_;
};

class IndicatorTray final : public TrayBackend {
 public:
  Status create(Shell& shell, TrayOptions options) override {
    if (options.id.empty()) return fail("a tray icon needs an id");
    if (icons_.contains(options.id)) return fail("tray icon " + options.id + " exists already");
    auto folder = make_icon_folder();
    if (!folder) return fail(folder.error());
    const std::string id = options.id;
    auto icon = std::make_unique<Icon>(shell, std::move(options), folder.value());
    if (auto s = icon->build(); !s) return s;
    icons_.emplace(id, std::move(icon));
    return {};
  }
  bool exists(std::string_view tray_id) override { return icons_.contains(tray_id); }
  Status set_tooltip(std::string_view tray_id, std::string_view text) override {
    return with(tray_id, [&](Icon& icon) -> Status {
      icon.set_tooltip(text);
      return {};
    });
  }
  Status set_title(std::string_view tray_id, std::string_view text) override {
    return with(tray_id, [&](Icon& icon) -> Status {
      icon.set_title(text);
      return {};
    });
  }
  Status set_item_text(std::string_view tray_id, std::string_view item_id,
                       std::string_view text) override {
    return with(tray_id, [&](Icon& icon) { return icon.set_item_text(item_id, text); });
  }
  Status set_item_checked(std::string_view tray_id, std::string_view item_id,
                          bool checked) override {
    return with(tray_id, [&](Icon& icon) { return icon.set_item_checked(item_id, checked); });
  }

 private:
  template <class F>
  Status with(std::string_view tray_id, F act) {
    auto found = icons_.find(tray_id);
    if (found == icons_.end()) return fail("no tray icon " + std::string(tray_id));
    return act(*found->second);
  }

  std::map<std::string, std::unique_ptr<Icon>, std::less<>> icons_;
};

}  // namespace

std::unique_ptr<TrayBackend> make_indicator_tray() { return std::make_unique<IndicatorTray>(); }

}  // namespace tabbynap::shell::gtk
