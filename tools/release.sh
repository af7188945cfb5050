#!/usr/bin/env bash
# Makes a release: the bundle tarball, its minisign signature and the update manifest.
#
#   tools/release.sh v0.3.0 --secret-key ~/keys/tabbynap.key \
#       --url-base https://updates.tabbynap.app/desktop --out release/
#
# From a tag (vX.Y.Z, checked out and clean) it configures and builds build-release/ with that
# version. With --version and --build-dir it packs an existing build instead, and --program
# puts another executable in the bundle (the desktop tests pack their own builds that way).
# The secret key comes from outside the repository: --secret-key or $TABBYNAP_RELEASE_KEY;
# minisign asks for its password unless the key has none. Upload the three files of --out
# to --url-base; latest.json is what the built-in update endpoint serves.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

tag="" version="" build_dir="" program="" url_base="" out="" notes=""
secret_key=${TABBYNAP_RELEASE_KEY:-}
while [[ $# -gt 0 ]]; do
  case $1 in
    --version) version=$2; shift 2 ;;
    --build-dir) build_dir=$2; shift 2 ;;
    --program) program=$2; shift 2 ;;
    --secret-key) secret_key=$2; shift 2 ;;
    --url-base) url_base=${2%/}; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --notes) notes=$2; shift 2 ;;
    v[0-9]*) tag=$1; shift ;;
    *) usage ;;
  esac
done
[[ -n $url_base && -n $out ]] || usage
[[ -n $secret_key && -f $secret_key ]] || { echo "release: no secret key (--secret-key or \$TABBYNAP_RELEASE_KEY)" >&2; exit 2; }
semver='^[0-9]+\.[0-9]+\.[0-9]+(-[0-9A-Za-z.-]+)?(\+[0-9A-Za-z.-]+)?$'

if [[ -n $tag ]]; then
  version=${tag#v}
  [[ $(git describe --exact-match --tags HEAD 2>/dev/null) == "$tag" ]] ||
    { echo "release: HEAD is not tagged $tag" >&2; exit 1; }
  [[ -z $(git status --porcelain --untracked-files=no) ]] ||
    { echo "release: the working tree has changes" >&2; exit 1; }
  build_dir=build-release
  tools/setup.sh
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTABBYNAP_TESTS=OFF \
    -DTABBYNAP_VERSION="$version" >/dev/null
  cmake --build "$build_dir" --target tabbynap tabbynap_icons tabbynap_changelog
fi
[[ $version =~ $semver ]] || { echo "release: '$version' is not a semantic version" >&2; exit 2; }
build_dir=${build_dir:-build}

arch=$(uname -m)
case $arch in
  x86_64 | aarch64) ;;
  *) echo "release: no release name for the architecture $arch" >&2; exit 1 ;;
esac
name=tabbynap-$version-linux-$arch.tar.gz

stage=$(mktemp -d)
trap 'rm -rf -- "$stage"' EXIT
cmake --install "$build_dir" --prefix "$stage/install" --component program >/dev/null
# One top folder, so that the tarball unpacked anywhere makes a folder of its own: the updater
# replaces that whole folder.
top=tabbynap-$version
bundle=$stage/$top
mv -- "$stage/install/lib/tabbynap" "$bundle"
if [[ -n $program ]]; then
  install -m 0755 -- "$program" "$bundle/bin/tabbynap"
fi
# The marker lists everything the release puts in the folder, itself included: the updater
# swaps the folder only while it holds nothing else.
marker=$bundle/tabbynap.bundle
{
  echo "# Tabbynap $version: what this release installed in this folder. An update replaces"
  echo "# the folder only while it holds nothing else."
  { (cd -- "$bundle" && find . -mindepth 1 \( -type d -printf '%P/\n' -o -printf '%P\n' \)); echo tabbynap.bundle; } |
    LC_ALL=C sort -u
} >"$stage/marker"
mv -- "$stage/marker" "$marker"
# The program must answer for the version it is released as: the updater checks the same.
answer=$("$bundle/bin/tabbynap" --version)
[[ $answer == "$version" ]] || { echo "release: the program says '$answer', not $version" >&2; exit 1; }

mkdir -p -- "$out"
tar --sort=name --owner=0 --group=0 --numeric-owner --mtime=@0 -C "$stage" -czf "$out/$name" "$top"
rm -f -- "$out/$name.minisig"
minisign -S -s "$secret_key" -m "$out/$name" -t "tabbynap $version linux-$arch" >/dev/null
signature=$(base64 -w0 "$out/$name.minisig")
size=$(stat -c %s -- "$out/$name")
python3 - "$out/latest.json" "$version" "$notes" "linux-$arch" "$url_base/$name" "$signature" "$size" <<'PY'
import datetime, json, sys
path, version, notes, platform, url, signature, size = sys.argv[1:]
manifest = {
    "version": version,
    "notes": notes,
    "pub_date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
    "platforms": {platform: {"url": url, "signature": signature, "size": int(size)}},
}
with open(path, "w", encoding="utf-8") as f:
    json.dump(manifest, f, indent=2)
    f.write("\n")
PY
echo "release: $out/$name, $name.minisig and latest.json for $version"
