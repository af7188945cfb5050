#!/usr/bin/env bash
# Configures and builds the host, the page bundle and the C++ tests into build/.
# Extra arguments go to the CMake configure step (e.g. -DTABBYNAP_WERROR=ON).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TABBYNAP_BUILD_DIR:-build}
generator=()
[[ -f $build/CMakeCache.txt ]] || { command -v ninja >/dev/null && generator=(-G Ninja); }
cmake -S . -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$build" --parallel "$(nproc)"
