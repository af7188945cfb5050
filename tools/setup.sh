#!/usr/bin/env bash
# Installs everything the build, the pet and every test layer need on Debian 12.
# Idempotent: it asks dpkg first and only calls apt-get for what is missing, and
# only runs `npm ci` when the lock file changed since the last install.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  # build
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  libwebkit2gtk-4.1-dev libgtk-3-dev libayatana-appindicator3-dev
  libbrotli-dev nlohmann-json3-dev libsodium-dev libcurl4-openssl-dev
  libarchive-dev libxss-dev libx11-dev libpulse-dev libwebp-dev
  libgtest-dev libgmock-dev
  # the Wayland idle protocols, generated into client code at build time
  libwayland-dev libwayland-bin wayland-protocols plasma-wayland-protocols
  # layer surfaces, where the Wayland compositor offers them
  libgtk-layer-shell-dev
  librsvg2-bin
  # run and desktop tests
  xvfb xauth xdotool x11-utils x11-xserver-utils dbus dbus-x11 xcompmgr
  libglib2.0-bin pkexec pulseaudio pulseaudio-utils
  # the desktops the pet is tried on: Xfce's window manager, with and without its compositor,
  # Cinnamon's Muffin (it reads cinnamon-settings-daemon's settings schemas), openbox, i3
  # (tiling, no compositor, no published work area), and the Wayland sessions (headless, with
  # XWayland): sway, GNOME Shell and KWin, a native window that reports clicks, and screenshots
  xfwm4 muffin cinnamon-settings-daemon openbox i3-wm libxext-dev sway xwayland wev grim libwayland-dev gnome-shell kwin-wayland
  # GNOME's Do Not Disturb switch (org.gnome.desktop.notifications), read on GNOME sessions
  gsettings-desktop-schemas
  # browser tests and release signing
  chromium minisign openssl ca-certificates fonts-noto-cjk imagemagick
  # the update tests' loopback HTTPS server
  python3
  # packaging: the .deb and the checks of what it installs
  dpkg-dev fakeroot file lintian desktop-file-utils appstream
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed'; then
    missing+=("$p")
  fi
done

# Node.js comes with the machine on our build hosts (newer than Debian's own); take Debian's
# only where there is none at all.
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  if [[ $(id -u) -eq 0 ]]; then
    apt_get=(apt-get)
  elif command -v sudo >/dev/null; then
    apt_get=(sudo apt-get)
  else
    echo "setup: these Debian packages are missing: ${missing[*]}" >&2
    echo "setup: run this script as root, or as a user who may use sudo, to install them." >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${apt_get[@]}" update -qq
  "${apt_get[@]}" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

node_major=$(node -p 'process.versions.node.split(".").map(Number).join(" ")')
read -r major minor _ <<<"$node_major"
if ((major < 20 || (major == 20 && minor < 19))); then
  echo "setup: Node.js 20.19 or newer is needed for the page build; this machine has $(node --version)." >&2
  exit 1
fi

# npm ci only when package-lock.json differs from what node_modules was built from.
stamp=node_modules/.tabbynap-lock
if [[ ! -f $stamp ]] || ! cmp -s package-lock.json "$stamp"; then
  echo "setup: installing npm packages"
  npm ci --no-audit --no-fund --loglevel=error
  cp package-lock.json "$stamp"
fi
