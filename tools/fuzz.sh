#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs every one of them, sharing the time given
# among them. Fails when a target fails to build or finds a crash, leak or timeout; the input
# that did it is kept in the build folder (crash-…, leak-…, timeout-…) with the target's log.
# usage: tools/fuzz.sh [total seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
total=${1:-60}
build=${TABBYNAP_FUZZ_BUILD_DIR:-build-fuzz}
[[ -f tests/fuzz/CMakeLists.txt ]] || { echo "fuzz: no targets yet"; exit 0; }
cmake -S tests/fuzz -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build"

targets=()
for target in "$build"/*_fuzz; do [[ -x $target ]] && targets+=("$target"); done
(( ${#targets[@]} > 0 )) || { echo "fuzz: no targets built"; exit 1; }
seconds=$(( total / ${#targets[@]} ))
(( seconds > 0 )) || seconds=1

# The archive target writes a tree for every archive it admits: give it a RAM-backed folder
# when there is one, and remove whatever a target leaves there.
scratch=$(mktemp -d -p "$( [[ -d /dev/shm && -w /dev/shm ]] && echo /dev/shm || echo "${TMPDIR:-/tmp}")")
corpus=$(mktemp -d)
trap 'rm -rf "$scratch" "$corpus"' EXIT

failed=()
for target in "${targets[@]}"; do
  name=$(basename "$target" _fuzz)
  seeds=tests/fuzz/corpus/$name
  log=$build/$name.log
  mkdir -p "$corpus/$name"
  args=(-max_total_time="$seconds" -timeout=10 -print_final_stats=1
        -artifact_prefix="$build/$name-" "$corpus/$name")
  [[ -d $seeds ]] && args+=("$seeds")
  if TMPDIR=$scratch "$target" "${args[@]}" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    rate=$(grep -o 'exec/s: [0-9]*' "$log" | tail -1)
    echo "fuzz: $name ran ${runs:-?} inputs in ${seconds}s (${rate:-exec/s: ?})"
  else
    echo "fuzz: $name FAILED (log: $log)"
    grep -E 'ERROR|SUMMARY|Test unit written|deadly signal' "$log" | head -n 8 || true
    failed+=("$name")
  fi
done
if (( ${#failed[@]} > 0 )); then
  echo "fuzz: ${#failed[@]} of ${#targets[@]} targets failed: ${failed[*]}"
  exit 1
fi
echo "fuzz: all ${#targets[@]} targets ran"
