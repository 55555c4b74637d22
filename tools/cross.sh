#!/usr/bin/env bash
# Builds DARVELO for the architectures of the Raspberry Pi, arm64 and armhf,
# with Debian's cross compilers (build-arm64/, build-armhf/), and runs the
# unit tests of every layer under qemu-user, then darvelo TEST on the example
# board. The end-to-end tests are left out: they start the programs built,
# which this machine runs only through qemu's binfmt handler, a setting of
# the whole machine that this script does not make.
#
#   bash tools/cross.sh [arm64] [armhf]     (both when none is named)
#   bash tools/cross.sh --package           (as root) the Debian packages
#
# --package builds the arm64 and armhf packages of HEAD by dpkg-buildpackage
# -a in a minimal Debian root of their own (tools/fresh-check.sh), where
# the two architectures are added to dpkg and their C and C++ runtimes
# installed, as a cross build needs; this machine's dpkg is left as it is.
# The packages, checked by lintian, land in build-package-cross/.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" = --package ]; then
  failed=0
  log=$(mktemp)
  FRESH_COMMANDS='DARVELO_IN_FRESH_ROOT=1 bash tools/cross.sh --package-here' bash tools/fresh-check.sh --keep 2>&1 |
    tee "$log" || failed=1
  root=$(sed -n 's/^fresh-check: the root is kept in //p' "$log" | tail -n 1)
  rm -f "$log"
  rm -rf build-package-cross
  mkdir build-package-cross
  if [ -n "$root" ] && [ -d "$root/root" ]; then
    cp "$root"/root/darvelo*_arm64.deb "$root"/root/darvelo*_armhf.deb build-package-cross/ 2>/dev/null || failed=1
    rm -rf --one-file-system "$root"
  else
    failed=1
  fi
  [ "$failed" = 0 ] || { echo "cross.sh: the arm64 and armhf packages were not built" >&2; exit 1; }
  ls build-package-cross
  exit 0
fi
if [ "${1:-}" = --package-here ]; then
  # Only inside the root that --package makes: it adds architectures to dpkg.
  [ "${DARVELO_IN_FRESH_ROOT:-0}" = 1 ] || { echo "cross.sh: --package-here runs only in the root of --package" >&2; exit 64; }
  export DEBIAN_FRONTEND=noninteractive
  dpkg --add-architecture arm64
  dpkg --add-architecture armhf
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends build-essential debhelper cmake lintian file \
    crossbuild-essential-arm64 crossbuild-essential-armhf \
    libc6:arm64 libstdc++6:arm64 libgcc-s1:arm64 libc6:armhf libstdc++6:armhf libgcc-s1:armhf >/dev/null
  for architecture in arm64 armhf; do
    DEB_BUILD_OPTIONS="nocheck" dpkg-buildpackage -a"$architecture" -Pnocheck -us -uc -b -jauto >"../build-$architecture.log" 2>&1 ||
      { tail -n 40 "../build-$architecture.log" >&2; exit 1; }
    lintian --display-info --pedantic --fail-on error,warning,info,pedantic ../darvelo_*_"$architecture".deb
    echo "$architecture: $(dpkg-deb -f ../darvelo_*_"$architecture".deb Package Version Architecture Depends | tr '\n' ' ')"
  done
  exit 0
fi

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
