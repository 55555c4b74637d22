#!/usr/bin/env bash
# Runs clang-tidy (.clang-tidy's checks) over the programs' sources, or over
# the files named. clang 14 lacks std::source_location on libstdc++, so every
# file gets the fuzz build's stand-in first. Not a gate: it reports.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build-tidy
cmake -S . -B "$dir" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DDARVELO_TESTS=OFF \
  -DCMAKE_CXX_FLAGS="-include $PWD/fuzz/source_location_shim.h" >/dev/null
if [ $# -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(git ls-files 'base/*.cc' 'text/*.cc' 'textio/*.cc' 'console/*.cc' 'control/*.cc' \
    'sorter/*.cc' 'cmd/*.cc' 'host/posix/*.cc' 'app/*.cc' | grep -v '_test\.cc$')
fi
clang-tidy -p "$dir" --quiet "${files[@]}"
