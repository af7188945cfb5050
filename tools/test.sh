#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors, and runs every test layer:
# C++ unit and desktop tests (CTest), web unit tests, browser and desktop end-to-end
# tests (Vitest), lint and type checks, and a bounded fuzzing run of every fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
export NO_AT_BRIDGE=1
tools/setup.sh
tools/build.sh -DTABBYNAP_WERROR=ON
build=${TABBYNAP_BUILD_DIR:-build}

step() { printf '\n== %s\n' "$*"; }

step "lint and types"
npx eslint web tests tools --max-warnings 0
npx tsc --noEmit -p .

step "C++ tests"
ctest --test-dir "$build" --output-on-failure --timeout 300

step "pages: build"
npx vite build --logLevel error

step "web tests: unit, browser end-to-end, desktop end-to-end"
npx vitest run

step "fuzzing: every target, the time shared among them"
tools/fuzz.sh "${TABBYNAP_FUZZ_SECONDS:-60}"

echo; echo "all tests passed"
