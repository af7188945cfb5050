// The application shell on GTK 3 + WebKitGTK 4.1, X11 only.
// Libraries: gtk+-3.0, webkit2gtk-4.1 (≥ 2.40 for script message replies), libsoup-3.0, x11.
#pragma once

#include <memory>
#include <optional>

#include "shell/gtk/tray.hh"
#include "shell/shell.hh"

namespace tabbynap::shell::gtk {

class GtkShell final : public Shell {
 public:
  GtkShell();
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  // Attaches the tray backend (before run()).
  void set_tray_backend(std::unique_ptr<TrayBackend> backend);

  // Evaluates `script` (an async function's body) in the window `label` — in its script's
  // runtime when it has one, else in its page — and hands its JSON-encoded result (or an error
  // text) to `done` on the main thread. `evaluate_in_page` always goes to the page, and fails
  // while a window with a script has none. Used by test drivers only; the released program
  // never calls them.
  void evaluate_in(std::string_view label, std::string script,
                   std::function<void(Result<std::string>)> done);
  void evaluate_in_page(std::string_view label, std::string script,
                        std::function<void(Result<std::string>)> done);

  // Asks the window `label` to close as a window manager's close button does (a delete
  // event, then destruction). Used by test drivers; users close windows through their WM.
  Status request_close(std::string_view label);

  Status build(AppConfig config) override;
  Result<int> run(SetupHook setup, RunEventHandler on_event) override;
  void exit(int code) override;
  void restart(std::filesystem::path executable) override;
  // After run(): the executable a restart asked for, if one did.
  std::optional<std::filesystem::path> restart_requested() const;
  void post(std::function<void()> task) override;

  bool has_window(std::string_view label) override;
  Status create_window(const WindowOptions& options) override;
  Status show(std::string_view label) override;
  Status hide(std::string_view label) override;
  Status focus(std::string_view label) override;
  Status unminimize(std::string_view label) override;
  Status set_always_on_top(std::string_view label, bool on_top) override;
  Status set_ignore_cursor_events(std::string_view label, bool ignore) override;
  Result<Point> draw_pet(std::string_view label, PetScene scene) override;
  Status set_composited(std::string_view label, bool composited) override;
  Status set_drawn_boxes(std::string_view label, std::vector<Rect> boxes) override;
  Status open_page(std::string_view label) override;
  Status close_page(std::string_view label) override;
  Status set_position(std::string_view label, Point outer_top_left) override;
  Status set_size(std::string_view label, Size inner) override;
  Status set_cursor_position(std::string_view label, double x, double y) override;
  Status slow_pointer(std::string_view label, std::optional<double> share) override;
  Result<Point> inner_position(std::string_view label) override;
  Result<Point> outer_position(std::string_view label) override;
  Result<Size> inner_size(std::string_view label) override;
  Result<Size> outer_size(std::string_view label) override;
  Result<double> scale_factor(std::string_view label) override;
  Result<bool> is_visible(std::string_view label) override;
  Result<std::optional<Display>> current_display(std::string_view label) override;

  Result<Point> cursor_position() override;
  Status watch_pointer(std::string_view label, std::optional<int> every_ms) override;
  std::vector<Display> displays() override;
  std::optional<Display> primary_display() override;
  std::optional<Display> display_at(Point point) override;

  Status emit(std::string_view event, std::string_view payload_json) override;

  Status create_tray(TrayOptions options) override;
  bool has_tray(std::string_view tray_id) override;
  Status set_tray_tooltip(std::string_view tray_id, std::string_view text) override;
  Status set_tray_title(std::string_view tray_id, std::string_view text) override;
  Status set_menu_item_text(std::string_view tray_id, std::string_view item_id,
                            std::string_view text) override;
  Status set_menu_item_checked(std::string_view tray_id, std::string_view item_id,
                               bool checked) override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tabbynap::shell::gtk
