#!/usr/bin/env bash
# tools/where finds the call place of a real failure report: darvelo without
# sort.dat fails at the open of the sort table.
set -euo pipefail
bin=$1
root=$(cd "$(dirname "$0")/.." && pwd)
board=$(mktemp -d)
trap 'rm -rf "$board"' EXIT
cd "$board"
report=$("$bin/darvelo" </dev/null || true)
address=$(grep -o '[0-9A-F]\{4\}:[0-9A-F]\{4\}' <<<"$report")
places=$("$root/tools/where" "$address")
grep -q '^sorter/sort_table\.cc:[0-9]*: .*openForReading' <<<"$places" || {
  echo "where $address gave: $places" >&2
  exit 1
}
# An address that no source has is said so, with status 1.
if "$root/tools/where" FFFF:FFFF 2>/dev/null; then
  echo "where FFFF:FFFF found a call place" >&2
  exit 1
fi
