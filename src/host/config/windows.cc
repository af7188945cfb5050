#include "host/config/windows.hh"

#include "host/bundle.hh"
#include "host/icons.hh"
#include "host/identity.hh"
#include "host/runtime_scripts.hh"

namespace tabbynap::host::config {

shell::WindowOptions pet_window() {
  shell::WindowOptions w;
  w.label = std::string(k_pet_label);
  w.page = "/index.html";
  // The brain runs in the host's own script runtime; the page (the reminder card) is loaded
  // only while a reminder runs.
  w.script = std::string(runtime_scripts::overlay());
  w.title = "喵歇站";
  w.width = 800;
  w.height = 600;
  w.visible = false;
  w.focused = false;
  w.transparent = true;
  w.decorations = false;
  w.shadow = false;
  w.resizable = false;
  w.always_on_top = true;
  w.all_workspaces = true;
  w.skip_taskbar = true;
  w.accept_first_mouse = true;
  // Without the pet window only the tray would be left, and nothing brings it back.
  w.closable = false;
  return w;
}

shell::AppConfig app_config() {
  shell::AppConfig c;
  c.product_name = std::string(identity::k_product_name);
  c.identifier = std::string(identity::k_identifier);
  c.scheme = std::string(k_scheme);
  c.windows = {pet_window()};
  c.icon_png = icons::window_png();
  c.serve = [](std::string_view path) { return bundle::serve(path); };
  return c;
}

}  // namespace tabbynap::host::config
