#!/usr/bin/env bash
# Builds DARVELO twice (a normal build and one with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every test in both (the normal build's
# among them the power-cut set in a qemu guest, CTest VmPowerCut), builds the Debian
# package twice in different directories (the same bytes both times) and has
# lintian check it, then builds and tests darvelo.exe under wine
# (tools/windows.sh), then runs each fuzz target for a minute. What all that
# needs is installed first, in one go.
set -euo pipefail
cd "$(dirname "$0")/.."
needs=()
[ "${DARVELO_SKIP_WINDOWS:-0}" = 1 ] || needs+=(--windows)
[ "${DARVELO_SKIP_FUZZ:-0}" = 1 ] || needs+=(--all)
# The power-cut set in a virtual machine (CTest VmPowerCut); DARVELO_SKIP_VM=1 skips it.
[ "${DARVELO_SKIP_VM:-0}" = 1 ] || needs+=(--vm)
bash tools/deps.sh "${needs[@]}"

# Every source in the project's format first: a change in another style fails at once.
bash tools/check-format.sh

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
# Two builds of this tree, here and in a copy under another directory name,
# must give the same package byte for byte. The times are the commit's unless
# the environment names its own. build-release/ is the README's install
# build and is left alone.
if [ -z "${SOURCE_DATE_EPOCH:-}" ] && commit_time=$(git log -1 --format=%ct 2>/dev/null) && [ -n "$commit_time" ]; then
  export SOURCE_DATE_EPOCH=$commit_time
fi
build_package() {
  local source=$1 dir=$2
  cmake -S "$source" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$dir" -j "$jobs" >/dev/null
  rm -f "$dir"/darvelo_*.deb
  (cd "$dir" && cpack -G DEB >/dev/null)
}
build_package . build-package
package=$(ls build-package/darvelo_*.deb)
elsewhere=$(mktemp -d "${TMPDIR:-/tmp}/darvelo-reproduce.XXXXXX")
mkdir "$elsewhere/another-name"
# The tree as it stands (tracked files and new ones not ignored), without builds.
git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' file; do [ -e "$file" ] && printf '%s\0' "$file"; done |
  tar --null -T - -cf - | tar -xf - -C "$elsewhere/another-name"
build_package "$elsewhere/another-name" "$elsewhere/another-name/build"
if ! cmp "$package" "$elsewhere"/another-name/build/darvelo_*.deb; then
  echo "the package is not reproducible: $package differs from a build under $elsewhere" >&2
  exit 1
fi
rm -rf "$elsewhere"
echo "package reproducible: two builds in different directories give the same bytes"
# No error and no warning; lintian's notes (info, pedantic) do not fail it,
# except a hardening tag: the programs are built as Debian hardens its own.
lintian --fail-on error,warning "$package"
if lintian --info "$package" | grep -E 'hardening-'; then
  echo "$package is not hardened as dpkg-buildflags would build it" >&2
  exit 1
fi
# The C++ runtime inside, the C library from the system.
for program in darvelo darvelo-cmd; do
  libraries=$(ldd "build-package/bin/$program")
  if ! grep -q 'libc\.so' <<<"$libraries" || grep -qE 'libstdc\+\+|libgcc_s' <<<"$libraries"; then
    echo "build-package/bin/$program is not linked as it should be:" >&2
    echo "$libraries" >&2
    exit 1
  fi
done
echo "package ok: $package"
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
