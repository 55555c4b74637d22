#!/usr/bin/env bash
# Builds DARVELO twice (a normal build and one with AddressSanitizer and
# UndefinedBehaviorSanitizer), warnings as errors, and runs every test in
# both (the normal build's among them the power-cut set in a qemu guest,
# CTest VmPowerCut), builds the Debian package twice in different
# directories with different umasks (the same bytes both times) and has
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
[ "${DARVELO_CROSS:-0}" != 1 ] || needs+=(--cross)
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
run_suite build -DDARVELO_WERROR=ON
echo "== sanitizer build"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_suite build-sanitize -DDARVELO_SANITIZE=ON -DDARVELO_WERROR=ON

echo "== package"
# The Debian package (debian/), built twice from the tree as it stands
# (tracked files and new ones not ignored), exported as a release tarball
# holds it, without .git, so that its times come from debian/changelog: in
# directories of different names, with the umasks 0002 and 077, the second
# with its files dated long before the changelog's entry. The two
# must give the same binary packages byte for byte (the source package keeps
# the modes the tree was unpacked with). The tests ran above, so these builds
# leave them out (nocheck).
work=$(mktemp -d "${TMPDIR:-/tmp}/darvelo-package.XXXXXX")
build_package() {
  local dir=$1 mask=$2 files_dated=${3:-}
  if ! (
    umask "$mask"
    mkdir -p "$dir"
    git ls-files -z --cached --others --exclude-standard |
      while IFS= read -r -d '' file; do { [ -e "$file" ] || [ -L "$file" ]; } && printf '%s\0' "$file"; done |
      tar --null -T - -cf - | tar -xf - -C "$dir"
    [ -z "$files_dated" ] || find "$dir" -exec touch --no-dereference --date="$files_dated" {} +
    cd "$dir"
    env -u SOURCE_DATE_EPOCH DEB_BUILD_OPTIONS="nocheck parallel=$jobs" dpkg-buildpackage -us -uc >"$dir.log" 2>&1
  ); then
    echo "dpkg-buildpackage failed in $dir (umask $mask):" >&2
    tail -n 40 "$dir.log" >&2
    exit 1
  fi
}
build_package "$work/one/darvelo" 0002
build_package "$work/two/another-name" 077 2000-01-01T00:00:00Z
version=$(dpkg-parsechangelog -l debian/changelog -S Version)
arch=$(dpkg-architecture -q DEB_HOST_ARCH)
package=$work/one/darvelo_${version}_$arch.deb
for file in "darvelo_${version}_$arch.deb" "darvelo-dbgsym_${version}_$arch.deb"; do
  if ! cmp "$work/one/$file" "$work/two/$file"; then
    echo "the package is not reproducible: $file differs between a build with umask 0002 in $work/one and one with umask 077 and old file times in $work/two" >&2
    exit 1
  fi
done
echo "package reproducible: builds in two directories, with the umasks 0002 and 077 and files of different times, give the same bytes"
# Every directory 0755 and no file writable by others, whatever the umask.
if odd=$(dpkg-deb -c "$package" | awk '($1 ~ /^d/ && $1 != "drwxr-xr-x") || $1 ~ /^.....w|^........w/') && [ -n "$odd" ]; then
  echo "$package holds entries of unusual modes:" >&2
  echo "$odd" >&2
  exit 1
fi
# Every tag lintian shows, the notes (info, pedantic) among them, fails the
# step: each one is fixed or overridden with its reason in debian/.
lintian --display-info --pedantic --fail-on error,warning,info,pedantic "$work/one/darvelo_${version}_$arch.changes"
# The C++ runtime is the system's, as Debian links it.
if ! dpkg-deb -f "$package" Depends | grep -q 'libstdc++6'; then
  echo "$package does not depend on the system's C++ runtime: $(dpkg-deb -f "$package" Depends)" >&2
  exit 1
fi
# The packages stay in build-package/ for a look; the builds go.
mkdir -p build-package
rm -f build-package/darvelo*.deb
cp "$package" "$work/one/darvelo-dbgsym_${version}_$arch.deb" build-package/
rm -rf "$work"
echo "package ok: build-package/darvelo_${version}_$arch.deb"
# darvelo.exe; DARVELO_SKIP_WINDOWS=1 skips it.
if [ "${DARVELO_SKIP_WINDOWS:-0}" != 1 ]; then
  echo "== Windows build under wine"
  bash tools/windows.sh build
fi

# arm64 and armhf, their unit tests under qemu-user; DARVELO_CROSS=1 runs it.
if [ "${DARVELO_CROSS:-0}" = 1 ]; then
  echo "== arm64 and armhf under qemu-user"
  bash tools/cross.sh
fi

# Each fuzz target for FUZZ_SECONDS (60 unless set); DARVELO_SKIP_FUZZ=1 skips it.
if [ "${DARVELO_SKIP_FUZZ:-0}" != 1 ]; then
  echo "== fuzzing"
  bash tools/fuzz.sh
fi
