/*
 * Serves test requests on the GLib main loop: a watch on stdin calls on_input, which handles one
 * line per call and passes it to the shell. Window lists and close requests are answered before
 * on_input returns. A script is answered from a callback, so the request's id, not the order of
 * lines, pairs an answer with its request.
 */
#include "driver/test_driver.hh"

#include <gio/gio.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace tabbynap::testing {

namespace {

using shell::Json;

void answer(const Json& line) {
  std::string text = line.dump() + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  // Stdout to a pipe is fully buffered; unflushed, the answer could stay here while the test waits
  // for it.
  std::fflush(stdout);
}

struct Driver {
  shell::gtk::GtkShell* shell;
  GIOChannel* channel;
};

gboolean on_input(GIOChannel* channel, GIOCondition condition, gpointer data) {
  auto* driver = static_cast<Driver*>(data);
  // A hang-up can arrive with input still unread, so the watch stays until G_IO_IN is clear.
  if ((condition & (G_IO_HUP | G_IO_ERR)) != 0 && (condition & G_IO_IN) == 0) return G_SOURCE_REMOVE;
  gchar* raw = nullptr;
  gsize length = 0;
  GIOStatus status = g_io_channel_read_line(channel, &raw, &length, nullptr, nullptr);
  if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) return G_SOURCE_REMOVE;
  if (raw == nullptr) return G_SOURCE_CONTINUE;
  // With exceptions off, malformed text gives a discarded value, which is no object: the line is
  // dropped unanswered.
  Json request = Json::parse(std::string(raw, length), nullptr, false);
  g_free(raw);
  if (!request.is_object()) return G_SOURCE_CONTINUE;
  Json id = request.value("id", Json());
  if (request.contains("windows")) {
    Json labels = Json::array();
    for (const char* label : {"pet", "settings"}) {
      if (driver->shell->has_window(label)) labels.push_back(label);
    }
    answer({{"id", id}, {"ok", true}, {"value", labels}});
    return G_SOURCE_CONTINUE;
  }
  if (request.contains("close")) {
    auto closed = driver->shell->request_close(request.value("close", ""));
    if (closed) answer({{"id", id}, {"ok", true}, {"value", nullptr}});
    else answer({{"id", id}, {"ok", false}, {"error", closed.error()}});
    return G_SOURCE_CONTINUE;
  }
  // Holds its own copy of the id, since `request` ends with this call.
  auto done = [id](shell::Result<std::string> result) {
    if (!result) {
      answer({{"id", id}, {"ok", false}, {"error", result.error()}});
      return;
    }
    Json value = Json::parse(result.value(), nullptr, false);
    // Result text that is not JSON is reported as null, still with ok true.
    if (value.is_discarded()) value = nullptr;
    answer({{"id", id}, {"ok", true}, {"value", value}});
  };
  const std::string window = request.value("window", "");
  // "pet" is the pet's brain (the pet window's script); "card" is the page the pet window
  // shows only while a reminder runs.
  if (window == "card") driver->shell->evaluate_in_page("pet", request.value("script", ""), done);
  else driver->shell->evaluate_in(window, request.value("script", ""), done);
  return G_SOURCE_CONTINUE;
}

}  // namespace

void attach_test_driver(shell::gtk::GtkShell& shell) {
  auto* driver = new Driver{&shell, g_io_channel_unix_new(STDIN_FILENO)};  // lives for the run
  g_io_add_watch(driver->channel, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input, driver);
}

}  // namespace tabbynap::testing
