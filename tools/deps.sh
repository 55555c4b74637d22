#!/usr/bin/env bash
# Installs, by Debian package name and in one apt-get call, what building and
# testing DARVELO needs and the machine lacks.
#
#   bash tools/deps.sh [--all] [--windows] [--fresh-check] [--vm] [--cross]
#
#   (none)         building, the tests, the Debian package and its lintian check
#   --all          also fuzzing and benchmarks: clang and its sanitizer runtime
#   --windows      also darvelo.exe: the mingw-w64 cross compiler and wine
#   --fresh-check  also tools/fresh-check.sh: mmdebstrap
#   --vm           also the power-cut tests in a virtual machine: qemu and mmdebstrap
#   --cross        also tools/cross.sh: the arm64 and armhf cross compilers, qemu-user
#
# As root it installs what is missing; as another user it names the packages
# and the command to run, and fails. Each package is asked of dpkg itself, so
# a missing tool is never taken for a failed step.
set -euo pipefail

usage() { sed -n '4,13s/^# \{0,1\}//p' "$0" >&2; }

# dpkg-dev, debhelper and build-essential (which dpkg-buildpackage asks for)
# to build the Debian package (debian/), file for its
# dependencies, lintian to check it; git
# to export the tree the package is built from and for the fresh-machine check; acl
# for the tests of copies that keep access lists, dosbox for the tests with a
# DOS-era interpreter, clang-format for the check of the sources' format;
# bindfs, libfuse3-dev, fuse3 and pkg-config for the tests on FUSE file
# systems (one of them a view that behaves as a network share does).
packages=(cmake make g++ libgtest-dev tmux man-db groff-base dpkg-dev debhelper build-essential file lintian git acl dosbox clang-format
  bindfs libfuse3-dev fuse3 pkg-config)
# dosfstools (mkfs.vfat) for the test of copies on a FAT image that is mounted again.
packages+=(dosfstools)
for option in "$@"; do
  case "$option" in
    --all) packages+=(clang valgrind time) ;;
    # darvelo.exe: the cross compiler, and wine to run its tests.
    --windows) packages+=(g++-mingw-w64-x86-64-posix wine wine64) ;;
    --fresh-check) packages+=(mmdebstrap git ca-certificates) ;;
    # The guest (made once with mmdebstrap) and qemu to boot it.
    --vm) packages+=(qemu-system-x86 qemu-utils mmdebstrap) ;;
    --cross) packages+=(g++-aarch64-linux-gnu g++-arm-linux-gnueabihf qemu-user) ;;
    -h | --help) usage; exit 0 ;;
    *) echo "deps.sh: unknown option $option" >&2; usage; exit 64 ;;
  esac
done

# Installed, or installed with its triggers still to run (another apt-get, say
# unattended upgrades after boot, runs them in a moment): a package unpacked or
# configured half way is not.
installed() {
  case "$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null || true)" in
    installed | triggers-pending | triggers-awaited) return 0 ;;
    *) return 1 ;;
  esac
}

# The sanitizer runtime of the clang that is installed, or of the one that
# the distribution's clang package brings (clang-14 on Debian 12).
clang_runtime() {
  local major=""
  if command -v clang >/dev/null 2>&1; then
    major=$(clang --version 2>/dev/null | sed -n 's/.*clang version \([0-9][0-9]*\).*/\1/p' || true)
  fi
  if [ -z "$major" ]; then
    major=$(apt-cache depends clang 2>/dev/null | sed -n 's/.*Depends: clang-\([0-9][0-9]*\)$/\1/p' || true)
  fi
  major=${major%%$'\n'*}
  echo "libclang-rt-${major:-14}-dev"
}
for p in "${packages[@]}"; do
  if [ "$p" = clang ]; then packages+=("$(clang_runtime)"); break; fi
done

missing=()
declare -A seen=()
for p in "${packages[@]}"; do
  [ -n "${seen[$p]:-}" ] && continue
  seen[$p]=1
  installed "$p" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "DARVELO needs these Debian packages: ${missing[*]}" >&2
  echo "Install them as root (as another user, prefix each command with sudo):" >&2
  echo "  apt-get update && apt-get install -y ${missing[*]}" >&2
  exit 1
fi
echo "deps.sh: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
# Another package manager may be running (unattended upgrades after boot):
# apt-get waits up to ten minutes for the dpkg lock, and the update, whose
# lock of the package lists does not wait, is tried again meanwhile.
lock_wait=600
apt_options=(-o "DPkg::Lock::Timeout=$lock_wait")
update() {
  local started=$SECONDS output
  while ! output=$(apt-get update -qq "${apt_options[@]}" 2>&1); do
    if ! grep -q 'Could not get lock' <<<"$output" || [ $((SECONDS - started)) -ge $lock_wait ]; then
      printf '%s\n' "$output" >&2
      return 1
    fi
    echo "deps.sh: waiting for another package manager to let go of the package lists" >&2
    sleep 5
  done
  [ -z "$output" ] || printf '%s\n' "$output" >&2
}
if ! update || ! apt-get install -y -qq --no-install-recommends "${apt_options[@]}" "${missing[@]}" >/dev/null; then
  echo "deps.sh: apt-get could not install: ${missing[*]}" >&2
  echo "Check the package sources in /etc/apt/sources.list.d/ and try: apt-get install ${missing[*]}" >&2
  exit 1
fi
# A package that apt-get took without installing it (held, or no such name).
still=()
for p in "${missing[@]}"; do installed "$p" || still+=("$p"); done
if [ ${#still[@]} -ne 0 ]; then
  echo "deps.sh: still not installed after apt-get: ${still[*]}" >&2
  exit 1
fi
