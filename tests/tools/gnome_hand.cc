// A hand and an eye for a headless GNOME Shell: a pointer made through Mutter's remote desktop
// service (org.gnome.Mutter.RemoteDesktop, the device a screen-sharing peer gets) and pictures
// of the screen through org.gnome.Shell.Screenshot, driven from standard input.
//
// usage: tabbynap-gnome-hand <screen width> <screen height>
//   with DBUS_SESSION_BUS_ADDRESS naming GNOME Shell's session bus. Prints "ready" once the
//   pointer exists, then takes one command per line and prints "ok" once the shell has it:
//     move X Y     the pointer to (X, Y) of the screen
//     press        the left button down
//     release      the left button up
//     keys K...    the keys with these X keysyms (e.g. 0xff1b for Escape) pressed in order,
//                  then let go in reverse: a shortcut
//     shot PATH    a PNG of the screen, without the cursor, to PATH (an absolute path)
// Exit status 2 when the services are not there, 1 when a command fails.
//
// Absolute motion needs a screen-cast stream, which needs PipeWire; relative motion does not.
// So the pointer is first pushed into the bottom right corner, where the shell stops it, and
// every move after that is the difference from the last place. (Not the top left: that is the
// shell's hot corner, which opens the overview.)
#include <gio/gio.h>
#include <linux/input-event-codes.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

GVariant* call(GDBusConnection* bus, const char* name, const char* path, const char* interface,
               const char* method, GVariant* args, const char* reply) {
  GError* error = nullptr;
  GVariant* out = g_dbus_connection_call_sync(bus, name, path, interface, method, args,
                                              reply ? G_VARIANT_TYPE(reply) : nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, 10'000, nullptr, &error);
  if (out == nullptr) {
    std::fprintf(stderr, "tabbynap-gnome-hand: %s: %s\n", method, error->message);
    g_error_free(error);
  }
  return out;
}

struct Hand {
  GDBusConnection* bus;
  std::string session;
  double x = 0;
  double y = 0;

  bool send(const char* method, GVariant* args) {
    GVariant* out = call(bus, "org.gnome.Mutter.RemoteDesktop", session.c_str(),
                         "org.gnome.Mutter.RemoteDesktop.Session", method, args, nullptr);
    if (out == nullptr) return false;
    g_variant_unref(out);
    return true;
  }
  bool move(double to_x, double to_y) {
    const bool sent = send("NotifyPointerMotionRelative", g_variant_new("(dd)", to_x - x, to_y - y));
    x = to_x;
    y = to_y;
    return sent;
  }
  bool button(bool down) {
    return send("NotifyPointerButton", g_variant_new("(ib)", BTN_LEFT, down ? TRUE : FALSE));
  }
  bool key(std::uint32_t keysym, bool down) {
    return send("NotifyKeyboardKeysym", g_variant_new("(ub)", keysym, down ? TRUE : FALSE));
  }
};

bool shoot(GDBusConnection* bus, const std::string& path) {
  GVariant* out = call(bus, "org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot",
                       "org.gnome.Shell.Screenshot", "Screenshot",
                       g_variant_new("(bbs)", FALSE, FALSE, path.c_str()), "(bs)");
  if (out == nullptr) return false;
  gboolean done = FALSE;
  g_variant_get(out, "(b&s)", &done, nullptr);
  g_variant_unref(out);
  return done;
}

}  // namespace

int main(int argc, char** argv) {
  const int width = argc == 3 ? std::atoi(argv[1]) : 0;
  const int height = argc == 3 ? std::atoi(argv[2]) : 0;
  if (width <= 0 || height <= 0) {
    std::fprintf(stderr, "usage: tabbynap-gnome-hand <screen width> <screen height>\n");
    return 2;
  }
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    std::fprintf(stderr, "tabbynap-gnome-hand: %s\n", error->message);
    return 2;
  }
  // The shell lends its screenshots only to a few known programs, told apart by the bus
  // name they own; the screenshot tool's name is one.
  GVariant* owned = call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "RequestName", g_variant_new("(su)", "org.gnome.Screenshot", 4u), "(u)");
  if (owned == nullptr) return 2;
  g_variant_unref(owned);

  GVariant* created = call(bus, "org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop",
                           "org.gnome.Mutter.RemoteDesktop", "CreateSession", nullptr, "(o)");
  if (created == nullptr) return 2;
  const char* session = nullptr;
  g_variant_get(created, "(&o)", &session);
  Hand hand{bus, session};
  g_variant_unref(created);
  if (!hand.send("Start", nullptr)) return 2;
  // Far past any screen: the pointer stops in the corner, and the hand knows where it is.
  hand.x = -100'000;
  hand.y = -100'000;
  if (!hand.move(width - 1, height - 1)) return 2;
  std::cout << "ready" << std::endl;

  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    bool done = false;
    if (command == "move") {
      double x = 0, y = 0;
      done = static_cast<bool>(words >> x >> y) && hand.move(x, y);
    } else if (command == "press" || command == "release") {
      done = hand.button(command == "press");
    } else if (command == "keys") {
      std::vector<std::uint32_t> keys;
      for (std::string key; words >> key;) keys.push_back(static_cast<std::uint32_t>(std::stoul(key, nullptr, 0)));
      done = !keys.empty();
      for (auto key : keys) done = done && hand.key(key, true);
      for (auto key = keys.rbegin(); key != keys.rend(); ++key) done = hand.key(*key, false) && done;
    } else if (command == "shot") {
      std::string path;
      done = static_cast<bool>(words >> path) && shoot(bus, path);
    }
    if (!done) {
      std::fprintf(stderr, "tabbynap-gnome-hand: could not do \"%s\"\n", line.c_str());
      return 1;
    }
    // The shell has taken the call; a round trip makes sure it has also run it.
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    std::cout << "ok" << std::endl;
  }
  hand.send("Stop", nullptr);
  g_object_unref(bus);
  return 0;
}
