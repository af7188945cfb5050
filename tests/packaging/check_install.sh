#!/usr/bin/env bash
# What `cmake --install` and the .deb put on a system, checked with the desktop's own tools:
# the layout the updater relies on, a command that runs, a clean desktop entry and AppStream
# metainfo, the icon set, and a .deb that lintian finds no error in and that carries no bundle
# marker (a package manager's copy never replaces itself).
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
fail() { echo "check_install: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$work/usr" >/dev/null
bundle=$work/usr/lib/tabbynap
[[ -f $bundle/tabbynap.bundle && -x $bundle/bin/tabbynap && -f $bundle/LICENSE ]] ||
  fail "the bundle folder is not complete"
[[ $(readlink "$work/usr/bin/tabbynap") == ../lib/tabbynap/bin/tabbynap ]] ||
  fail "the command does not link into the bundle"
version=$("$work/usr/bin/tabbynap" --version)
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+ ]] || fail "the command says '$version'"
desktop-file-validate "$work/usr/share/applications/app.tabbynap.desktop.desktop"
grep -qx 'Exec=tabbynap' "$work/usr/share/applications/app.tabbynap.desktop.desktop" ||
  fail "the desktop entry does not run the command"
appstreamcli validate --no-net "$work/usr/share/metainfo/app.tabbynap.desktop.metainfo.xml"
for size in 32 48 64 128 256; do
  icon=$work/usr/share/icons/hicolor/${size}x${size}/apps/app.tabbynap.desktop.png
  [[ $(file -b "$icon") == "PNG image data, $size x $size, 8-bit/color RGBA, non-interlaced" ]] ||
    fail "the $size px icon is $(file -b "$icon")"
done
[[ -s $work/usr/share/icons/hicolor/scalable/apps/app.tabbynap.desktop.svg ]] || fail "no scalable icon"

(cd "$build" && cpack -B "$work/packages" >/dev/null)
deb=$(ls "$work"/packages/tabbynap_*.deb)
lintian --fail-on error --suppress-tags no-manual-page "$deb"
contents=$(dpkg-deb -c "$deb")
grep -q '\./usr/bin/tabbynap -> \.\./lib/tabbynap/bin/tabbynap' <<<"$contents" || fail "the .deb has no command"
! grep -q 'tabbynap\.bundle' <<<"$contents" || fail "the .deb carries the bundle marker"
dpkg-deb -f "$deb" Depends | grep -q libwebkit2gtk-4.1 || fail "the .deb does not depend on WebKitGTK"
echo "check_install: the install and the .deb are sound ($version)"
