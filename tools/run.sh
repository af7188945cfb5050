#!/usr/bin/env bash
# Installs what is missing, builds, and starts the pet on this desktop.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
tools/build.sh
if [[ -z ${DISPLAY:-} ]]; then
  echo "run: no X display (DISPLAY is not set). Tabbynap needs an X11 session, or a Wayland" >&2
  echo "run: session with XWayland; start it from a terminal inside your desktop." >&2
  exit 1
fi
exec "${TABBYNAP_BUILD_DIR:-build}/tabbynap"
