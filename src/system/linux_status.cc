// The Linux desktop's status probe: the desktop session (D-Bus), then X11 or the Wayland
// compositor for idle time, the Wayland compositor or X11 for full screen, PulseAudio for
// input.
#include <cstdio>
#include <string_view>

#include "system/desktop_session.hh"
#include "system/probes.hh"

namespace tabbynap::system {

std::unique_ptr<StatusProbe> make_linux_status_probe() {
  auto session = std::make_shared<DesktopSession>();
  return std::make_unique<CombinedStatusProbe>(
      // Where the desktop has no idle service: under Wayland the X server's count would see
      // only X programs' input and read a user typing in a native window as away.
      make_desktop_idle_source(session, wayland_session() ? make_wayland_idle_source() : make_x11_idle_source(),
                               [](std::string_view text) {
                                 std::fprintf(stderr, "tabbynap: %.*s\n",
                                              static_cast<int>(text.size()), text.data());
                               }),
      // Likewise X would see only X programs in full screen, not a native film player.
      wayland_session() ? make_wayland_fullscreen_probe(make_x11_fullscreen_probe()) : make_x11_fullscreen_probe(),
      make_pulse_microphone(), [session] { return session->read().do_not_disturb; });
}

}  // namespace tabbynap::system
