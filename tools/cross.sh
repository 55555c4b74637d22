#!/usr/bin/env bash
# Builds DARVELO for the architectures of the Raspberry Pi, arm64 and armhf,
# with Debian's cross compilers (build-arm64/, build-armhf/), and runs the
# unit tests of every layer under qemu-user, then darvelo TEST on the example
# board. The end-to-end tests are left out: they start the programs built,
# which this machine runs only through qemu's binfmt handler, a setting of
# the whole machine that this script does not make.
#
#   bash tools/cross.sh [arm64] [armhf]     (both when none is named)
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh --cross
architectures=("$@")
[ ${#architectures[@]} -gt 0 ] || architectures=(arm64 armhf)
jobs=$(nproc 2>/dev/null || echo 2)
# The layers' folders, whose tests take fakes, temporary trees and children
# of this machine's own programs (tools/check-layers.sh has the layers).
layers=(base text textio console control sorter cmd host/posix host/linux app testing)
targets=(darvelo darvelo-cmd)
for layer in "${layers[@]}"; do
  targets+=($(sed -n 's/^ *darvelo_add_test(\([a-z0-9_]*\).*/\1/p' "$layer/CMakeLists.txt" | sort -u))
done
for architecture in "${architectures[@]}"; do
  case $architecture in
    arm64) triplet=aarch64-linux-gnu qemu=qemu-aarch64 werror=ON ;;
    # A 32-bit size_t: conversions from 64-bit sizes that the 64-bit builds
    # cannot see are warned of, and do not stop the build until they are fixed.
    armhf) triplet=arm-linux-gnueabihf qemu=qemu-arm werror=OFF ;;
    *) echo "cross.sh: no build for $architecture (arm64 or armhf)" >&2; exit 64 ;;
  esac
  build=build-$architecture
  echo "== $architecture ($triplet), tests under $qemu"
  cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="cmake/$triplet.cmake" -DDARVELO_WERROR=$werror >/dev/null
  cmake --build "$build" -j "$jobs" --target "${targets[@]}" >/dev/null
  file -b "$build/bin/darvelo" | cut -d, -f1-2
  for layer in "${layers[@]}"; do
    ctest --test-dir "$build/$layer" --output-on-failure -j "$jobs"
  done
  report=$(env -u COMSPEC "$qemu" "$build/bin/darvelo" -C docs/examples/board TEST </dev/null | tr -d '\r')
  grep -qxF 'FILES\GAMES\............................GAM' <<<"$report" || {
    echo "darvelo TEST for $architecture does not show the example board's table:" >&2
    echo "$report" >&2
    exit 1
  }
  echo "$architecture: darvelo TEST reads the example board under $qemu"
done
