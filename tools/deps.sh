#!/usr/bin/env bash
# Installs what building and testing DARVELO needs, by Debian package name,
# when it is missing. Run as root (or: sudo bash tools/deps.sh).
set -euo pipefail

# dpkg-dev and file for the Debian package's dependencies, lintian to check it.
packages=(cmake make g++ libgtest-dev tmux man-db dpkg-dev file lintian acl dosbox)
for option in "$@"; do
  case "$option" in
    --all)
      # Fuzzing and benchmarks as well: clang and the sanitizer runtime of the
      # clang that is installed, or of the one the distribution's clang brings.
      packages+=(clang valgrind time)
      clang_major=$(clang --version 2>/dev/null | sed -n 's/.*clang version \([0-9]*\).*/\1/p' | head -1)
      if [ -z "$clang_major" ]; then
        clang_major=$(apt-cache depends clang 2>/dev/null | sed -n 's/.*Depends: clang-\([0-9]*\)$/\1/p' | head -1)
      fi
      packages+=("libclang-rt-${clang_major:-14}-dev")
      ;;
    # darvelo.exe: the cross compiler, and wine to run its tests.
    --windows) packages+=(g++-mingw-w64-x86-64-posix wine wine64 groff-base) ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "DARVELO needs these packages: ${missing[*]}" >&2
  echo "Run as root:  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq "${missing[@]}" >/dev/null
