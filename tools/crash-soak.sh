#!/usr/bin/env bash
# Builds DARVELO and runs the crash-safety test at length: 200 runs of a full
# board, each killed with SIGKILL at a random moment and then checked (no
# upload lost or cut short, no temporary of any name left), each followed by a
# second run that must finish every move.
#
#   bash tools/crash-soak.sh              # 200 runs, the test's own seed
#   DARVELO_CRASH_SEED=123 bash tools/crash-soak.sh
#   DARVELO_CRASH_RUNS=1000 BUILD_DIR=build-sanitize bash tools/crash-soak.sh
#
# A failure prints the seed and the run; the same DARVELO_CRASH_SEED gives the
# same uploads and kill moments again.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build}
export DARVELO_CRASH_RUNS=${DARVELO_CRASH_RUNS:-200}
if [ -n "${DARVELO_CRASH_SEED:-}" ]; then export DARVELO_CRASH_SEED; fi

cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target crash_safety_tests darvelo darvelo-cmd
echo "== $DARVELO_CRASH_RUNS killed runs${DARVELO_CRASH_SEED:+, seed $DARVELO_CRASH_SEED}"
DARVELO_BIN_DIR="$PWD/$build/bin" "$build/bin/crash_safety_tests" --gtest_filter='CrashSafety.*'
