/*
 * Keeps one shared record of the tray's visibility and the pause; each note function stores a
 * changed part, then emits the whole record as JSON.
 */
#include "host/tray_presence.hh"

#include <memory>

namespace tabbynap::host {

namespace {

TrayPresence& record(shell::Shell& shell) {
  if (auto found = shell.state().get<TrayPresence>()) return *found;
  auto made = std::make_shared<TrayPresence>();
  shell.state().place(made);
  return *made;
}

void tell_pages(shell::Shell& shell) {
  (void)shell.emit(k_tray_status_event, tray_status_json(shell));
}

}  // namespace

void note_tray_shown(shell::Shell& shell, bool shown) {
  TrayPresence& presence = record(shell);
  // An empty shown equals neither true nor false, so the first report is sent even when it is
  // false.
  if (presence.shown == shown) return;
  presence.shown = shown;
  tell_pages(shell);
}

void note_paused(shell::Shell& shell, bool paused) {
  TrayPresence& presence = record(shell);
  if (presence.paused == paused) return;
  // Stored before telling, since tell_pages rereads the record.
  presence.paused = paused;
  tell_pages(shell);
}

std::string tray_status_json(shell::Shell& shell) {
  const TrayPresence& presence = record(shell);
  shell::Json answer = {{"paused", presence.paused}, {"shown", nullptr}};
  if (presence.shown) answer["shown"] = *presence.shown;
  return answer.dump();
}

}  // namespace tabbynap::host
