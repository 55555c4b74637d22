#!/usr/bin/env bash
# The installed layout: both programs in bin/, both manual pages gzipped in
# share/man/man1/, the copyright file and changelog in share/doc/darvelo/,
# pages that render without warnings, programs that run.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/darvelo bin/darvelo-cmd share/man/man1/darvelo.1.gz share/man/man1/darvelo-cmd.1.gz \
         share/doc/darvelo/copyright share/doc/darvelo/changelog.gz; do
  [ -e "$prefix/$f" ] || { echo "missing after install: $f"; exit 1; }
done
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
