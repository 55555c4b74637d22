#!/usr/bin/env bash
# The installed layout: both programs in bin/, both manual pages gzipped in
# share/man/man1/, the copyright file, the changelog and the examples in
# share/doc/darvelo/ (not in a distribution's build), every directory 0755,
# pages that render without warnings, programs that run.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
# With a umask that would keep directories from everyone else.
(umask 077 && cmake --install "$build" --prefix "$prefix" >/dev/null)
installed=(bin/darvelo bin/darvelo-cmd share/man/man1/darvelo.1.gz share/man/man1/darvelo-cmd.1.gz)
documents=(share/doc/darvelo/copyright share/doc/darvelo/changelog.gz share/doc/darvelo/examples/board/sort.dat)
if grep -q '^DARVELO_DISTRIBUTION:BOOL=ON$' "$build/CMakeCache.txt"; then
  # A distribution's build leaves the documents to its packaging's helpers.
  for f in "${documents[@]}"; do
    [ ! -e "$prefix/$f" ] || { echo "a distribution's build installs $f, which its packaging installs"; exit 1; }
  done
else
  installed+=("${documents[@]}")
fi
for f in "${installed[@]}"; do
  [ -e "$prefix/$f" ] || { echo "missing after install: $f"; exit 1; }
done
# Directories readable by everyone, whatever the umask of the one who installs.
if odd=$(find "$prefix" -mindepth 1 -type d ! -perm 0755) && [ -n "$odd" ]; then
  echo "directories not 0755 after an install with umask 077:"; echo "$odd"; exit 1
fi
for page in darvelo darvelo-cmd; do
  warnings=$(man --warnings -l "$prefix/share/man/man1/$page.1.gz" 2>&1 >/dev/null)
  [ -z "$warnings" ] || { echo "$page.1: $warnings"; exit 1; }
done
"$prefix/bin/darvelo" --version | grep -q '^darvelo [0-9]'
# The installed darvelo finds the installed darvelo-cmd beside it.
board=$(mktemp -d /tmp/dvXXXXXX)
trap 'rm -rf "$prefix" "$board"' EXIT
mkdir -p "$board/up" "$board/games"
printf 'zip' >"$board/up/a.zip"
printf 'A.ZIP 3 GAM\r\n' >"$board/up/files.bbs"
printf 'UP\\\r\nUP\\FILES.BBS\r\nGAMES\\,GAM\r\n' >"$board/sort.dat"
(cd "$board" && env -u COMSPEC "$prefix/bin/darvelo" </dev/null >/dev/null)
[ -f "$board/games/a.zip" ] && [ ! -e "$board/up/a.zip" ] || { echo "the installed programs did not move the upload"; exit 1; }
echo "install layout ok"
