#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time.
# usage: tools/fuzz.sh [seconds per target]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=${TABBYNAP_FUZZ_BUILD_DIR:-build-fuzz}
[[ -f tests/fuzz/CMakeLists.txt ]] || { echo "fuzz: no targets yet"; exit 0; }
cmake -S tests/fuzz -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build"
for target in "$build"/*_fuzz; do
  corpus=$(mktemp -d)
  seeds=tests/fuzz/corpus/$(basename "$target" _fuzz)
  "$target" -max_total_time="$seconds" -print_final_stats=0 "$corpus" ${seeds:+$( [[ -d $seeds ]] && echo "$seeds")} 2>&1 | tail -3
  rm -rf "$corpus"
done
