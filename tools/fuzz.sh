#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs every one of them, sharing the time given
# among them; then runs every input a target kept (the seeds and what the run added) once more
# through the target's checking build, with AddressSanitizer, UndefinedBehaviorSanitizer and
# the deep checks (see tests/fuzz/CMakeLists.txt). Fails when a target fails to build or
# either run finds a crash, leak or timeout; the input that did it is kept in the build folder
# (crash-…, leak-…, timeout-…) with the run's log.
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

# The archive target's checking build writes a tree for every archive it admits, and every
# target writes each input that reached new code into its corpus, hundreds in the first
# seconds: both go to a RAM-backed folder when there is one (creating files on a disk's file
# system was a tenth of a target's time). Whatever a target leaves there is removed.
ram=$( [[ -d /dev/shm && -w /dev/shm ]] && echo /dev/shm || echo "${TMPDIR:-/tmp}")
scratch=$(mktemp -d -p "$ram")
corpus=$(mktemp -d -p "$ram")
trap 'rm -rf "$scratch" "$corpus"' EXIT

failed=()
report_failure() {  # name log
  echo "fuzz: $1 FAILED (log: $2)"
  grep -E 'ERROR|SUMMARY|Test unit written|deadly signal|runtime error' "$2" | head -n 8 || true
  failed+=("$1")
}
for target in "${targets[@]}"; do
  name=$(basename "$target" _fuzz)
  seeds=tests/fuzz/corpus/$name
  log=$build/$name.log
  mkdir -p "$corpus/$name"
  dirs=("$corpus/$name")
  [[ -d $seeds ]] && dirs+=("$seeds")
  if ! TMPDIR=$scratch "$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$build/$name-" "${dirs[@]}" >"$log" 2>&1; then
    report_failure "$name" "$log"
    continue
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  rate=$(grep -o 'exec/s: [0-9]*' "$log" | tail -1)
  # -runs=0: run every input of the folders once, mutate nothing.
  if ! TMPDIR=$scratch "$target"_check -runs=0 -timeout=10 -artifact_prefix="$build/$name-check-" \
      "${dirs[@]}" >"$log.check" 2>&1; then
    report_failure "$name (checking build)" "$log.check"
    continue
  fi
  kept=$(find "${dirs[@]}" -type f | wc -l)
  echo "fuzz: $name ran ${runs:-?} inputs in ${seconds}s (${rate:-exec/s: ?});" \
    "its $kept kept inputs passed the checking build"
done
if (( ${#failed[@]} > 0 )); then
  echo "fuzz: ${#failed[@]} of ${#targets[@]} targets failed: ${failed[*]}"
  exit 1
fi
echo "fuzz: all ${#targets[@]} targets ran"
