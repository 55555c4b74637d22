#!/usr/bin/env bash
# Builds DARVELO twice (a normal build and one with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every test in both, builds the Debian
# package as the README installs it and has lintian check it, then builds and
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

echo "== package"
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build-release -j "$jobs"
rm -f build-release/darvelo_*.deb
(cd build-release && cpack -G DEB >/dev/null)
# No error and no warning; lintian's notes (info, pedantic) do not fail it.
lintian --fail-on error,warning build-release/darvelo_*.deb
# The C++ runtime inside, the C library from the system.
for program in darvelo darvelo-cmd; do
  libraries=$(ldd "build-release/bin/$program")
  if ! grep -q 'libc\.so' <<<"$libraries" || grep -qE 'libstdc\+\+|libgcc_s' <<<"$libraries"; then
    echo "build-release/bin/$program is not linked as it should be:" >&2
    echo "$libraries" >&2
    exit 1
  fi
done
echo "package ok: $(ls build-release/darvelo_*.deb)"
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
