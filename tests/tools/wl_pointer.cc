// A pointer for a headless Wayland compositor (sway with WLR_BACKENDS=headless, or KWin with
// --virtual, has no input device at all), driven from standard input: a virtual pointer made
// through the wlroots virtual-pointer protocol (zwlr_virtual_pointer_manager_v1) where the
// compositor offers it, else KDE's fake input (org_kde_kwin_fake_input, which KWin grants
// without asking when KWIN_WAYLAND_NO_PERMISSION_CHECKS is set).
//
// usage: tabbynap-wl-pointer <output width> <output height>
//   with WAYLAND_DISPLAY (and XDG_RUNTIME_DIR) naming the compositor. Prints "ready" once the
//   pointer exists, then takes one command per line and prints "ok" once the compositor has
//   it:
//     move X Y     the pointer to (X, Y) of the output
//     by DX DY     the pointer DX, DY further, as a mouse moves it (relative motion)
//     press        the left button down
//     release      the left button up
// Exit status 2 when the compositor or the protocol is not there.
//
// The interfaces are declared here by hand (only the requests used, in the protocols'
// order): the wlroots protocol's XML is not packaged for Debian 12.
#include <linux/input-event-codes.h>
#include <wayland-client.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

namespace {

// zwlr_virtual_pointer_v1, version 1: motion, motion_absolute, button, axis, frame, then
// four more requests this tool never sends.
const wl_message k_pointer_requests[] = {
    {"motion", "uff", nullptr},          {"motion_absolute", "uuuuu", nullptr},
    {"button", "uuu", nullptr},          {"axis", "uuf", nullptr},
    {"frame", "", nullptr},
};
const wl_interface k_pointer_interface = {"zwlr_virtual_pointer_v1", 1, 5, k_pointer_requests, 0, nullptr};
constexpr std::uint32_t k_motion = 0;
constexpr std::uint32_t k_motion_absolute = 1;
constexpr std::uint32_t k_button = 2;
constexpr std::uint32_t k_frame = 4;

// zwlr_virtual_pointer_manager_v1, version 1: create_virtual_pointer(seat, id), destroy.
const wl_interface* k_create_types[] = {&wl_seat_interface, &k_pointer_interface};
const wl_message k_manager_requests[] = {
    {"create_virtual_pointer", "?on", k_create_types},
    {"destroy", "", nullptr},
};
const wl_interface k_manager_interface = {
    "zwlr_virtual_pointer_manager_v1", 1, 2, k_manager_requests, 0, nullptr};

// org_kde_kwin_fake_input, version 4: authenticate, pointer_motion, button, then the axis
// and touch requests, pointer_motion_absolute (since 3).
const wl_message k_fake_requests[] = {
    {"authenticate", "ss", nullptr},  {"pointer_motion", "ff", nullptr},
    {"button", "uu", nullptr},        {"axis", "uf", nullptr},
    {"touch_down", "2uff", nullptr},  {"touch_motion", "2uff", nullptr},
    {"touch_up", "2u", nullptr},      {"touch_cancel", "2", nullptr},
    {"touch_frame", "2", nullptr},    {"pointer_motion_absolute", "3ff", nullptr},
};
const wl_interface k_fake_interface = {"org_kde_kwin_fake_input", 4, 10, k_fake_requests, 0, nullptr};
constexpr std::uint32_t k_fake_authenticate = 0;
constexpr std::uint32_t k_fake_motion = 1;
constexpr std::uint32_t k_fake_button = 2;
constexpr std::uint32_t k_fake_motion_absolute = 9;

struct Globals {
  wl_seat* seat = nullptr;
  wl_proxy* manager = nullptr;
  wl_proxy* fake = nullptr;
};

void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
               std::uint32_t version) {
  auto* g = static_cast<Globals*>(data);
  if (std::strcmp(interface, "wl_seat") == 0 && g->seat == nullptr) {
    g->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  } else if (std::strcmp(interface, k_manager_interface.name) == 0) {
    g->manager = static_cast<wl_proxy*>(wl_registry_bind(registry, name, &k_manager_interface, 1));
  } else if (std::strcmp(interface, k_fake_interface.name) == 0 && version >= 3) {
    g->fake = static_cast<wl_proxy*>(wl_registry_bind(registry, name, &k_fake_interface, 3));
  }
}

void on_global_remove(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener k_registry_listener = {on_global, on_global_remove};

std::uint32_t now_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::uint32_t>(t.tv_sec * 1000 + t.tv_nsec / 1000000);
}

}  // namespace

int main(int argc, char** argv) {
  const int width = argc == 3 ? std::atoi(argv[1]) : 0;
  const int height = argc == 3 ? std::atoi(argv[2]) : 0;
  if (width <= 0 || height <= 0) {
    std::fprintf(stderr, "usage: tabbynap-wl-pointer <output width> <output height>\n");
    return 2;
  }
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "tabbynap-wl-pointer: no Wayland compositor\n");
    return 2;
  }
  Globals globals;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &k_registry_listener, &globals);
  wl_display_roundtrip(display);
  if (globals.manager == nullptr && globals.fake == nullptr) {
    std::fprintf(stderr, "tabbynap-wl-pointer: the compositor offers no virtual pointers\n");
    return 2;
  }
  wl_proxy* pointer = nullptr;
  if (globals.manager != nullptr) {
    pointer = wl_proxy_marshal_flags(globals.manager, 0, &k_pointer_interface, 1, 0, globals.seat, nullptr);
  } else {
    wl_proxy_marshal_flags(globals.fake, k_fake_authenticate, nullptr, 3, 0, "tabbynap tests",
                           "moves the pointer in desktop tests");
  }
  wl_display_roundtrip(display);
  std::puts("ready");
  std::fflush(stdout);

  std::string line;
  while (std::getline(std::cin, line)) {
    unsigned x = 0;
    unsigned y = 0;
    double dx = 0;
    double dy = 0;
    const bool move = std::sscanf(line.c_str(), "move %u %u", &x, &y) == 2;
    const bool by = std::sscanf(line.c_str(), "by %lf %lf", &dx, &dy) == 2;
    const bool click = line == "press" || line == "release";
    const std::uint32_t state = line == "press" ? 1 : 0;
    if (!move && !by && !click) {
      std::fprintf(stderr, "tabbynap-wl-pointer: unknown command: %s\n", line.c_str());
      continue;
    }
    if (by && pointer != nullptr) {
      wl_proxy_marshal_flags(pointer, k_motion, nullptr, 1, 0, now_ms(), wl_fixed_from_double(dx), wl_fixed_from_double(dy));
    } else if (by) {
      wl_proxy_marshal_flags(globals.fake, k_fake_motion, nullptr, 3, 0, wl_fixed_from_double(dx), wl_fixed_from_double(dy));
    } else if (pointer != nullptr && move) {
      wl_proxy_marshal_flags(pointer, k_motion_absolute, nullptr, 1, 0, now_ms(), x, y,
                             static_cast<unsigned>(width), static_cast<unsigned>(height));
    } else if (pointer != nullptr) {
      wl_proxy_marshal_flags(pointer, k_button, nullptr, 1, 0, now_ms(), static_cast<unsigned>(BTN_LEFT), state);
    } else if (move) {
      wl_proxy_marshal_flags(globals.fake, k_fake_motion_absolute, nullptr, 3, 0, wl_fixed_from_int(static_cast<int>(x)),
                             wl_fixed_from_int(static_cast<int>(y)));
    } else {
      wl_proxy_marshal_flags(globals.fake, k_fake_button, nullptr, 3, 0, static_cast<unsigned>(BTN_LEFT), state);
    }
    if (pointer != nullptr) wl_proxy_marshal_flags(pointer, k_frame, nullptr, 1, 0);
    wl_display_roundtrip(display);
    std::puts("ok");
    std::fflush(stdout);
  }
  wl_display_disconnect(display);
  return 0;
}
