#!/usr/bin/env bash
# Boots the cached guest (tests/vm/guest.sh) once under qemu with a folder of
# the host as its share: the guest runs the share's run.sh as root, with its
# output in the share's console.log, and powers off. No network but the
# guest's loopback; the guest's root is a snapshot, so the cache never changes.
#
#   bash tests/vm/vm-run.sh SHARE [--timeout SECONDS] [--disk SIZE]... [--mem MB] [--cpus N]
#
#   SHARE           a folder holding run.sh; results are written into it
#   --timeout S     the bound for the whole boot, run and power-off (default 600)
#   --disk SIZE     a scratch disk of SIZE (e.g. 256M), a new sparse raw file of
#                   this run, seen by the guest as /dev/vdb, /dev/vdc, ... in order
#   --mem MB        the guest's memory (default 2048)
#   --cpus N        the guest's processors (default 2)
#
# DARVELO_VM_ACCEL picks qemu's accelerator (kvm or tcg, software emulation).
# Unset, KVM is used where /dev/kvm boots the guest: that is tried once, with a
# short bound, and the answer kept beside the guest for this host kernel and
# qemu (some hosts give a /dev/kvm that hangs the guest). Exit status: that of run.sh
# in the guest; 77 when qemu or the guest cannot be had (the reason on
# standard error); 1 when the guest did not finish in time or gave no status,
# with the tail of its serial console.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
skip() { echo "vm: $*" >&2; exit 77; }
share=${1:?usage: vm-run.sh SHARE [--timeout S] [--disk SIZE]... [--mem MB] [--cpus N]}
shift
timeout=600 mem=2048 cpus=2 disks=()
while [ $# -gt 0 ]; do
  case $1 in
    --timeout) timeout=$2; shift ;;
    --disk) disks+=("$2"); shift ;;
    --mem) mem=$2; shift ;;
    --cpus) cpus=$2; shift ;;
    *) echo "vm-run.sh: unknown option $1" >&2; exit 64 ;;
  esac
  shift
done
qemu=$(command -v qemu-system-x86_64) || skip "qemu-system-x86_64 is not installed (bash tools/deps.sh --vm)"
guest=$(bash "$here/guest.sh") || exit $?
[ -x "$share/run.sh" ] || { echo "vm-run.sh: no executable $share/run.sh" >&2; exit 64; }
rm -f "$share/status" "$share/console.log"

# Whether KVM boots the guest here, tried once and then kept.
accelerator() {
  local verdict probe
  [ -r /dev/kvm ] && [ -w /dev/kvm ] || { echo tcg; return; }
  verdict=$(dirname "$guest")/kvm-$(uname -r)-$("$qemu" --version | head -n 1 | tr -c 'A-Za-z0-9.\n' _)
  exec 8>"$verdict.lock"
  flock 8
  if [ ! -s "$verdict" ]; then
    probe=$(mktemp -d "${TMPDIR:-/tmp}/darvelo-kvm.XXXXXX")
    printf '#!/bin/sh\nexit 0\n' >"$probe/run.sh"
    chmod +x "$probe/run.sh"
    if DARVELO_VM_ACCEL=kvm bash "$0" "$probe" --timeout 60 >/dev/null 2>&1; then echo kvm >"$verdict"; else echo tcg >"$verdict"; fi
    rm -rf "$probe"
  fi
  exec 8>&-
  cat "$verdict"
}
accel=${DARVELO_VM_ACCEL:-$(accelerator)}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/darvelo-vm.XXXXXX")
qemu_pid=
cleanup() {
  [ -n "$qemu_pid" ] && kill "$qemu_pid" 2>/dev/null && wait "$qemu_pid" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT
drives=()
n=0
for size in "${disks[@]}"; do
  truncate -s "$size" "$scratch/disk$n.raw"
  drives+=(-drive "file=$scratch/disk$n.raw,format=raw,if=virtio,cache=unsafe,discard=unmap")
  n=$((n + 1))
done
serial=$scratch/serial.log
# The root first, so that it is /dev/vda; the initrd has the virtio drivers.
TMPDIR=$scratch "$qemu" -machine "q35,accel=$accel" -cpu max -smp "$cpus" -m "$mem" \
  -display none -monitor none -serial "file:$serial" -no-reboot -nic none \
  -kernel "$guest/vmlinuz" -initrd "$guest/initrd.img" \
  -append "root=/dev/vda rw init=/sbin/darvelo-vm-init console=ttyS0 panic=-1 quiet loglevel=4" \
  -drive "file=$guest/root.img,format=raw,if=virtio,snapshot=on" \
  "${drives[@]}" \
  -virtfs "local,path=$share,mount_tag=share,security_model=none,id=share" \
  >"$scratch/qemu.log" 2>&1 &
qemu_pid=$!
started=$SECONDS
while kill -0 "$qemu_pid" 2>/dev/null; do
  if [ $((SECONDS - started)) -ge "$timeout" ]; then
    echo "vm-run.sh: the guest did not finish within $timeout s; the end of its console:" >&2
    tail -n 40 "$serial" >&2
    [ -f "$share/console.log" ] && { echo "--- the end of run.sh's output:" >&2; tail -n 40 "$share/console.log" >&2; }
    exit 1
  fi
  sleep 1
done
wait "$qemu_pid" || true
qemu_pid=
cp "$serial" "$share/serial.log" 2>/dev/null || true
if [ ! -s "$share/status" ]; then
  if grep -qi 'could not\|failed to' "$scratch/qemu.log" && [ ! -s "$serial" ]; then
    cat "$scratch/qemu.log" >&2
    skip "qemu could not start the guest"
  fi
  echo "vm-run.sh: the guest ended without a status; the end of its console:" >&2
  cat "$scratch/qemu.log" >&2
  tail -n 40 "$serial" >&2
  exit 1
fi
echo "vm: guest ran $((SECONDS - started)) s" >&2
exit "$(cat "$share/status")"
