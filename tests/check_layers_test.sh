#!/usr/bin/env bash
# The layer check on small trees of its own: a sound tree passes, and each way
# around the rules is caught (the include form, a subfolder, a new host, a
# folder no rule knows, the test folders' own rules).
set -euo pipefail
check=$(realpath "$(dirname "$0")/../tools/check-layers.sh")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A small tree shaped like the project's: each layer one file, including downwards.
sound_tree() {
  local t=$1
  rm -rf "$t" && mkdir -p "$t"
  put() { mkdir -p "$t/$(dirname "$1")" && printf '%s\n' "${@:2}" >"$t/$1"; }
  put base/run_failure.h '#pragma once' '#include <string>'
  put text/text_value.h '#include "base/run_failure.h"'
  put textio/file_host.h '#include "text/text_value.h"' '#include <sys/stat.h>'
  put console/console.h '#include "text/text_value.h"'
  put control/statement_check.h '#include "console/console.h"' '#include "textio/file_host.h"'
  put sorter/file_move.h '#include "control/statement_check.h"'
  put cmd/commands.h '#include "textio/file_host.h"'
  put host/host.h '#include "sorter/file_move.h"' '#include "cmd/commands.h"'
  put host/posix/posix_file_host.h '#include "sorter/file_move.h"' '#include "cmd/commands.h"'
  put host/posix/posix_file_host_test.cc '#include "testing/temp_tree.h"' '#include <gtest/gtest.h>'
  put host/linux/host.cmake 'set(DARVELO_HOST_FAMILY posix)' 'set(DARVELO_HOST_FOLDERS posix linux)'
  put host/linux/linux_host.cc '#include "host/host.h"' '#include "host/posix/posix_file_host.h"'
  put host/win32/host.cmake 'set(DARVELO_HOST_FOLDERS win32)'
  put host/win32/win32_host.cc '#include "host/host.h"'
  put app/main.cc '#include "host/host.h"'
  put testing/temp_tree.h '#include "host/posix/posix_file_host.h"' '#include "host/linux/linux_host.cc"'
  put tests/e2e_test.cc '#include "testing/temp_tree.h"' '#include "app/main.cc"'
  put fuzz/drive.cc '#include "sorter/file_move.h"' '#include "testing/temp_tree.h"'
  put bench/bench.cc '#include "console/console.h"'
}

failures=0
# expect NAME pass|fail [PATTERN]: runs the check on $work/tree.
expect() {
  local name=$1 want=$2 pattern=${3:-} output status
  if output=$(bash "$check" "$work/tree" 2>&1); then status=pass; else status=fail; fi
  if [ "$status" != "$want" ] || { [ -n "$pattern" ] && ! grep -q -- "$pattern" <<<"$output"; }; then
    echo "FAIL: $name: the check gave $status, expected $want${pattern:+ naming '$pattern'}" >&2
    echo "$output" >&2
    failures=$((failures + 1))
  else
    echo "ok: $name"
  fi
}
# with NAME pass|fail PATTERN FILE LINE...: a sound tree with FILE (re)written, checked.
with() {
  local name=$1 want=$2 pattern=$3 file=$4
  shift 4
  sound_tree "$work/tree"
  mkdir -p "$work/tree/$(dirname "$file")"
  printf '%s\n' "$@" >"$work/tree/$file"
  expect "$name" "$want" "$pattern"
}

sound_tree "$work/tree"
expect "a sound tree" pass
with "an include upwards in quotes" fail "sorter may not use app" sorter/file_move.h '#include "app/main.cc"'
with "an include upwards in angle brackets" fail "sorter may not use app" sorter/file_move.h '#include <app/run_context.h>'
with "an include upwards from a subfolder" fail "sorter/detail/rules.h includes" sorter/detail/rules.h '#include "app/main.cc"'
with "a subfolder's include downwards" pass "" sorter/detail/rules.h '#include <control/statement_check.h>'
with "a new host that includes a program" fail "host/macos may not use app" host/macos/mac_file_host.cc '#include "app/main.cc"'
sound_tree "$work/tree"
mkdir -p "$work/tree/host/macos"
printf '#include "sorter/file_move.h"\n#include "host/host.h"\n' >"$work/tree/host/macos/mac_host.cc"
printf '#include "host/macos/mac_host.cc"\n' >"$work/tree/testing/mac_files.h"
expect "a new host, known without an edit of the check, that test support includes" pass
with "a program that names a host" fail "app may not use host/posix" app/main.cc '#include "host/posix/posix_file_host.h"'
with "one host that includes another" fail "host/macos may not use host/posix" host/macos/mac_file_host.cc '#include "host/posix/posix_file_host.h"'
with "a host that includes a host its host.cmake does not name" fail "host/win32 may not use host/posix" host/win32/win32_host.cc '#include "host/posix/posix_file_host.h"'
with "what every host gives, naming one host" fail "host may not use host/linux" host/host.h '#include "host/linux/linux_host.cc"'
with "a folder no rule knows" fail "newlayer is not a layer" newlayer/thing.cc '#include "base/run_failure.h"'
with "a source at the top" fail "is not a layer" stray.cc '#include "base/run_failure.h"'
with "test support that includes a test" fail "testing may not use tests" testing/helper.h '#include "tests/e2e_test.cc"'
with "a test that includes a fuzz target" fail "tests may not use fuzz" tests/e2e_test.cc '#include "fuzz/drive.cc"'
with "a benchmark that includes a test" fail "bench may not use tests" bench/bench.cc '#include <tests/e2e_test.cc>'
with "a layer that includes test support outside its tests" fail "control may not use testing" control/run_ending.cc '#include "testing/temp_tree.h"'
with "a layer's demo program that includes test support" fail "host/win32 may not use testing" host/win32/console_demo.cc '#include "testing/demo_screen.h"'
with "a layer's test that includes test support" pass "" control/control_test.cc '#include "testing/temp_tree.h"'
with "a system header of a name like no folder" pass "" sorter/file_move.h '#include <sys/stat.h>' '#include <gtest/gtest.h>'

[ "$failures" = 0 ] && echo "the layer check catches every case" || echo "$failures cases failed" >&2
exit $((failures > 0))
