#!/usr/bin/env bash
# Builds DARVELO, installs it into ./out/prefix, makes a sample board in
# ./out/board and runs the program on it: first `darvelo TEST`, then a real
# sort, then shows where the uploads went.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh

root=$PWD/out
prefix=$root/prefix
cmake -S . -B build-demo -DCMAKE_BUILD_TYPE=Release -DDARVELO_TESTS=OFF -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null
cmake --build build-demo -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
cmake --install build-demo >/dev/null
echo "Installed: $prefix/bin/darvelo and $prefix/bin/darvelo-cmd"

# A fresh sample board: an upload directory with its description file, and
# one directory per category.
board=$root/board
rm -rf "$board"
mkdir -p "$board/uploads" "$board/files/games" "$board/files/text" "$board/files/util"
printf 'A little maze game\n' >"$board/uploads/maze.zip"
printf 'Notes on the board\n' >"$board/uploads/notes.txt"
printf 'A disk utility\n' >"$board/uploads/diskfix.arc"
printf 'Not routed anywhere\n' >"$board/uploads/misc.lzh"
printf 'MAZE.ZIP     1024 12-20-26 A little maze game            GAM\r\n' >"$board/uploads/files.bbs"
printf 'NOTES.TXT     512 12-21-26 Notes on the board            TXT\r\n' >>"$board/uploads/files.bbs"
printf 'DISKFIX.ARC  2048 12-21-26 A disk utility                UTL\r\n' >>"$board/uploads/files.bbs"
printf 'MISC.LZH      256 12-22-26 Not routed anywhere           XYZ\r\n' >>"$board/uploads/files.bbs"
# Paths in DOS form, relative to the board: they find the lower-case host
# names whatever their letter case.
{
  printf 'UPLOADS\\\r\n'
  printf 'UPLOADS\\FILES.BBS\r\n'
  printf 'FILES\\GAMES\\,GAM\r\n'
  printf 'FILES\\TEXT\\,TXT\r\n'
  printf 'FILES\\UTIL\\,UTL\r\n'
} >"$board/sort.dat"

cd "$board"
echo
echo "== darvelo TEST (how sort.dat was understood)"
"$prefix/bin/darvelo" TEST </dev/null | tr -d '\r'
echo
echo "== darvelo (the sort)"
"$prefix/bin/darvelo" </dev/null | tr -d '\r'
echo
echo "== where the uploads are now"
(cd "$board" && find uploads files -type f | sort)
