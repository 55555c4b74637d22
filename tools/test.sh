#!/usr/bin/env bash
# Builds DARVELO twice (a normal build and one with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every test in both, then builds and
# tests darvelo.exe under wine (tools/windows.sh), then runs each fuzz target
# for a minute.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh

jobs=$(nproc 2>/dev/null || echo 2)
run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

echo "== normal build"
run_suite build
echo "== sanitizer build"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_suite build-sanitize -DDARVELO_SANITIZE=ON

# darvelo.exe; DARVELO_SKIP_WINDOWS=1 skips it.
if [ "${DARVELO_SKIP_WINDOWS:-0}" != 1 ]; then
  echo "== Windows build under wine"
  bash tools/windows.sh build
fi

# Each fuzz target for FUZZ_SECONDS (60 unless set); DARVELO_SKIP_FUZZ=1 skips it.
if [ "${DARVELO_SKIP_FUZZ:-0}" != 1 ]; then
  echo "== fuzzing"
  bash tools/fuzz.sh
fi
