// A driver for the desktop end-to-end tests, built only into tabbynap-test-host (never into
// the released program): it reads one JSON request per line on stdin,
//   {"id": 1, "window": "settings", "script": "return await window.__TABBYNAP__.invoke(…)"}
// runs `script` as the body of an async function in that window's page (the page's own
// world, so it sees exactly what page scripts see) and writes one line per answer on stdout:
//   {"id": 1, "ok": true, "value": <JSON>}   or   {"id": 1, "ok": false, "error": "<text>"}
// It also answers {"id": n, "windows": true} with the labels of the open windows, and
// {"id": n, "close": "settings"} by closing that window as a window manager's close button
// does.
#pragma once

#include "shell/gtk/gtk_shell.hh"

namespace tabbynap::testing {

void attach_test_driver(shell::gtk::GtkShell& shell);

}  // namespace tabbynap::testing
