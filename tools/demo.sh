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

# A fresh copy of the example board that the package ships (an upload
# directory with its description file, one directory per category; paths in
# DOS form relative to the board), and one upload that no entry routes.
board=$root/board
rm -rf "$board"
cp -r docs/examples/board "$board"
printf 'Not routed anywhere\n' >"$board/uploads/misc.lzh"
printf 'MISC.LZH      256 12-22-26 Not routed anywhere           XYZ\r\n' >>"$board/uploads/files.bbs"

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
