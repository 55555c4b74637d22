#!/usr/bin/env bash
# Builds darvelo.exe and darvelo-cmd.exe with the mingw-w64 cross compiler, runs the portable unit
# tests and the Windows host's tests under wine through CTest, the console
# tests again in a console of a tmux pane, runs the
# end-to-end tests of darvelo.exe (with wine's cmd.exe and with darvelo-cmd.exe
# as ComSpec) against the Linux build, and packs darvelo-<version>-win64.zip
# (the two programs, the batch file that runs them together, the Windows
# README, licence, the manual page and the companion's description as text,
# a sample board).
#   bash tools/windows.sh [LINUX_BUILD_DIR]     (default: build)
# LINUX_BUILD_DIR and DARVELO_WINDOWS_BUILD (default: build-win64) may be
# absolute, or relative to the directory the script is started in; the
# defaults lie in the repository.
set -euo pipefail
started_in=$PWD
cd "$(dirname "$0")/.."
# An absolute path for a directory named on the command line.
from_caller() { case $1 in /*) printf '%s\n' "$1" ;; *) printf '%s\n' "$started_in/$1" ;; esac; }
if [ $# -ge 1 ]; then linux_build=$(from_caller "$1"); else linux_build=$PWD/build; fi
if [ -n "${DARVELO_WINDOWS_BUILD:-}" ]; then windows_build=$(from_caller "$DARVELO_WINDOWS_BUILD"); else windows_build=$PWD/build-win64; fi

# The cross compiler and wine (and what the Linux build needs), when missing.
bash tools/deps.sh --windows

jobs=$(nproc 2>/dev/null || echo 2)
# wine in a prefix of the build's own, quiet, without offers to install its .NET or HTML engines.
export WINEPREFIX="$windows_build/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

echo "== Windows build"
cmake -S . -B "$windows_build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release -DDARVELO_WERROR=ON >/dev/null
cmake --build "$windows_build" -j "$jobs"
program="$windows_build/bin/darvelo.exe"
companion="$windows_build/bin/darvelo-cmd.exe"
for built in "$program" "$companion"; do
  imports=$(x86_64-w64-mingw32-objdump -p "$built" | awk '/DLL Name:/ {print $3}' | sort | tr '\n' ' ')
  if [ "$imports" != "KERNEL32.dll msvcrt.dll " ]; then
    echo "$(basename "$built") imports more than KERNEL32 and msvcrt: $imports" >&2
    exit 1
  fi
done

echo "== portable and Windows host tests under wine"
# A test program that wine fails to start under load (seen once: no output,
# 0.02 s) gets one more try; a test that fails twice fails the run.
ctest --test-dir "$windows_build" --output-on-failure -j "$jobs" --repeat until-pass:2

echo "== the console display and keyboard in a console under wine"
bash host/win32/win32_console_check.sh "$windows_build/bin/win32_console_tests.exe" "$windows_build/bin/win32_console_demo.exe"

echo "== darvelo.exe end to end, against the Linux build"
if [ ! -f "$linux_build/CMakeCache.txt" ]; then cmake -S . -B "$linux_build" >/dev/null; fi
cmake --build "$linux_build" -j "$jobs" --target windows_e2e_tests darvelo darvelo-cmd
# The zip's sample board, with CR LF text as a Windows editor writes it, for
# the tests to read as the zip holds it and for the zip itself.
stage_board() {
  local board=$1
  rm -rf "$board" && cp -r docs/examples/board "$board"
  find "$board" -type f \( -iname '*.dat' -o -iname '*.bbs' -o -iname '*.txt' \) -print0 |
    while IFS= read -r -d '' text; do sed -i 's/\r$//; s/$/\r/' "$text"; done
}
sample_board="$windows_build/sample-board"
stage_board "$sample_board"
e2e_log="$windows_build/windows_e2e.log"
# The end-to-end tests, those of the filter $1 only when it is given.
e2e() {
  local status=0
  DARVELO_BIN_DIR="$linux_build/bin" DARVELO_WINDOWS_EXE="$program" DARVELO_WINDOWS_BOARD="$sample_board" \
    DARVELO_WINDOWS_BATCH="$PWD/docs/darvelo-sort.bat" "$linux_build/bin/windows_e2e_tests" ${1:+"--gtest_filter=$1"} \
    >"$e2e_log" 2>&1 || status=$?
  cat "$e2e_log"
  return "$status"
}
# wine's cmd.exe, or a program it starts, now and then cannot be started on a
# loaded machine: the failed test's output then holds wine's "Internal error";
# or the system's loader under wine fails as a program ends ("Inconsistency
# detected by ld.so", exit 127, after the program's own output was whole).
# Such a test gets up to two more attempts. Any other failure (a fault of
# darvelo.exe, a crash of the test program) fails the build at once, and so
# does a test that fails three times; each failed attempt's log is kept.
wine_start_failure='Internal error'
wine_exit_failure='Inconsistency detected by ld.so'
# The tests that failed in the last attempt, as a filter.
failed_tests() { sed -n 's/^\[  FAILED  \] \([A-Za-z0-9_./]*\) (.*/\1/p' "$e2e_log" | paste -sd: -; }
# The tests that failed in the last attempt without wine's failure to start a program in their output.
other_failures() {
  awk -v start_failure="$wine_start_failure" -v exit_failure="$wine_exit_failure" '
    /^\[ RUN      \] / { output = "" }
    { output = output $0 "\n" }
    /^\[  FAILED  \] .* \(/ { if (index(output, start_failure) == 0 && index(output, exit_failure) == 0) print $4 }' "$e2e_log" | paste -sd' ' -
}
attempt=1
again=
until e2e "$again"; do
  cp "$e2e_log" "$windows_build/windows_e2e.attempt-$attempt.log"
  others=$(other_failures)
  again=$(failed_tests)
  if [ -z "$again" ]; then
    echo "darvelo.exe end to end: the test program failed without naming a failed test" >&2
    exit 1
  fi
  if [ -n "$others" ]; then
    echo "darvelo.exe end to end failed: $others" >&2
    exit 1
  fi
  if [ "$attempt" -ge 3 ]; then
    echo "darvelo.exe end to end: wine could not start a program three times: $again" >&2
    exit 1
  fi
  attempt=$((attempt + 1))
  echo "== darvelo.exe end to end, attempt $attempt, after wine could not start a program: $again"
done

echo "== the zip"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$windows_build/CMakeCache.txt")
name="darvelo-$version-win64"
staging="$windows_build/zip"
rm -rf "$staging" && mkdir -p "$staging/$name"
cp "$program" "$staging/$name/darvelo.exe"
cp "$companion" "$staging/$name/darvelo-cmd.exe"
# Texts with CR LF line ends, as a Windows editor shows them (and cmd.exe reads a batch file).
sed 's/\r$//; s/$/\r/' docs/windows/README.txt >"$staging/$name/README.txt"
cp -r "$sample_board" "$staging/$name/board"
sed 's/$/\r/' LICENSE >"$staging/$name/LICENSE.txt"
sed 's/$/\r/' docs/windows-companion.txt >"$staging/$name/darvelo-cmd.txt"
sed 's/$/\r/' docs/darvelo-sort.bat >"$staging/$name/darvelo-sort.bat"
bash tools/windows-manual.sh docs/darvelo.1 | sed 's/$/\r/' >"$staging/$name/darvelo.txt"
rm -f "$windows_build/$name.zip"
(cd "$staging" && cmake -E tar cf "../$name.zip" --format=zip "$name")
echo "$windows_build/$name.zip"
