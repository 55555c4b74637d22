#!/usr/bin/env bash
# The share set: in a qemu guest (tests/vm/vm-run.sh), boards sorted on NFS 3,
# NFS 4.2 and SMB 3 shares that the guest serves itself over loopback, with
# darvelo-cmd and with a cp/rm interpreter, on two nights, and with a writer
# appending to an upload during the sort (tests/vm/shares-guest.sh says what
# each case checks). No byte of an upload may be lost.
#
#   bash tests/vm/shares.sh [--bin DIR] [--results DIR]
#
# --bin and DARVELO_VM_BIN as for tests/vm/powercut.sh. Exit 77 (the reason
# printed) where qemu or the guest cannot be had, or with DARVELO_SKIP_VM=1.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
set_name=VmShares
source "$here/host.sh"
bin=$(cd "$here/../.." && pwd)/build/bin results=
while [ $# -gt 0 ]; do
  case $1 in
    --bin) bin=$2; shift ;;
    --results) results=$2; shift ;;
    *) sed -n '8,11s/^# \{0,1\}//p' "$0" >&2; exit 64 ;;
  esac
  shift
done
programs=${DARVELO_VM_BIN:-$bin}
vm_needs
[ -n "$results" ] || results=$(mktemp -d "${TMPDIR:-/tmp}/darvelo-shares.XXXXXX")
share=$results/shares
vm_share "$share" "$programs" "$here/board.sh" "$here/shares-guest.sh"
printf '#!/bin/bash\nexec bash /share/shares-guest.sh /dev/vdb /share/result.txt\n' >"$share/run.sh"
chmod +x "$share/run.sh"
echo "VmShares: programs from $programs; results in $share/result.txt"
if bash "$here/vm-run.sh" "$share" --timeout "${DARVELO_VM_TIMEOUT:-1200}" --disk 1536M >"$share/vm.log" 2>&1; then status=0; else status=$?; fi
[ "$status" = 77 ] && vm_skip "$(grep -m1 '^vm:\|^guest:' "$share/vm.log")"
cat "$share/result.txt" 2>/dev/null || { tail -n 30 "$share/vm.log"; exit 1; }
[ "$status" = 0 ] || exit "$status"
# Every case held: no byte lost, every board sorted whole within two nights.
grep -q '^SUMMARY shares cases=[1-9][0-9]* failed=0 ' "$share/result.txt" || exit 1
