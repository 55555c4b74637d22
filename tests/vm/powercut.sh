#!/usr/bin/env bash
# The power-cut set: in a qemu guest (tests/vm/vm-run.sh), for each file
# system a board is sorted by darvelo over a device-mapper log-writes device,
# and the disk is rebuilt from the log at every flush after the sort began
# (tests/vm/powercut-guest.sh). No upload may be lost at any of them; after a
# next run each must be in exactly one place, with nothing of darvelo-cmd's
# left (told, and a failure with DARVELO_VM_STRICT=1).
#
#   bash tests/vm/powercut.sh [--bin DIR] [--full] [--fs LIST] [--interpreters LIST]
#                             [--descriptions] [--sample N] [--results DIR]
#
#   --bin DIR             the build's bin folder (replay-log, and the programs
#                         unless DARVELO_VM_BIN names another folder for them)
#   --full                every file system x both interpreters x with and
#                         without --move-descriptions, at every crash point
#                         (also DARVELO_VM_FULL=1)
#   --fs LIST             file systems, comma-separated (ext4,xfs,btrfs,vfat)
#   --interpreters LIST   cmd (darvelo-cmd) and/or foreign (a cp/rm interpreter)
#   --descriptions        with --move-descriptions as well as without
#   --sample N            at most N crash points per job on every file system
#   --results DIR         keep each job's lines there (default: a temporary folder)
#
# Without --full or a choice of its own: ext4 and btrfs with darvelo-cmd at
# every crash point, xfs and vfat at 12 of them and at each command's exit.
# DARVELO_VM_BIN: the folder of darvelo, darvelo-cmd and hostile-interpreter
# to test (another build's). POWERCUT_KEEP_LOG=1 keeps each job's log device
# (its first 64 MB) in the results, to replay by hand with replay-log.
# DARVELO_SKIP_VM=1 skips the set; so does a machine without qemu or the
# guest (exit 77, the reason printed).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
set_name=VmPowerCut
source "$here/host.sh"

bin=
full=${DARVELO_VM_FULL:-0}
filesystems= interpreters= descriptions=0 sample= results=
while [ $# -gt 0 ]; do
  case $1 in
    --bin) bin=$2; shift ;;
    --full) full=1 ;;
    --fs) filesystems=$2; shift ;;
    --interpreters) interpreters=$2; shift ;;
    --descriptions) descriptions=1 ;;
    --sample) sample=$2; shift ;;
    --results) results=$2; shift ;;
    *) sed -n '9,23s/^# \{0,1\}//p' "$0" >&2; exit 64 ;;
  esac
  shift
done
[ -n "$bin" ] || bin=$(cd "$here/../.." && pwd)/build/bin
programs=${DARVELO_VM_BIN:-$bin}
for program in "$programs/darvelo" "$programs/darvelo-cmd" "$programs/hostile-interpreter" "$bin/replay-log"; do
  [ -x "$program" ] || { echo "powercut.sh: $program is not built" >&2; exit 1; }
done
vm_needs

# The jobs, as "fs interpreter descriptions sample", one guest a file system.
[ "$full" = 1 ] && { filesystems=${filesystems:-ext4,xfs,btrfs,vfat}; interpreters=${interpreters:-cmd,foreign}; descriptions=1; }
declare -A jobs=()
add_job() { jobs[$1]+="$1 $2 $3 $4"$'\n'; }
if [ -z "$filesystems$interpreters$sample" ] && [ "$descriptions" = 0 ]; then
  add_job ext4 cmd 0 0
  add_job btrfs cmd 0 0
  add_job xfs cmd 0 12
  add_job vfat cmd 0 12
else
  for fs in ${filesystems//,/ }; do
    for interpreter in $(tr , " " <<<"${interpreters:-cmd}"); do
      for d in 0 $([ "$descriptions" = 1 ] && echo 1); do add_job "$fs" "$interpreter" "$d" "${sample:-0}"; done
    done
  done
fi
for interpreter in ${interpreters//,/ }; do
  case $interpreter in cmd | foreign) ;; *) echo "powercut.sh: no interpreter $interpreter" >&2; exit 64 ;; esac
done

keep=1
[ -n "$results" ] || { results=$(mktemp -d "${TMPDIR:-/tmp}/darvelo-powercut.XXXXXX"); keep=0; }
mkdir -p "$results"
echo "VmPowerCut: programs from $programs; results in $results"
started=$SECONDS
# A guest of two processors for each two of the host's, the longest first.
parallel=$(( $(nproc 2>/dev/null || echo 2) / 2 ))
[ "$parallel" -ge 1 ] || parallel=1
timeout=${DARVELO_VM_TIMEOUT:-$([ "$full" = 1 ] && echo 3600 || echo 1500)}
order=()
for fs in btrfs ext4 xfs vfat "${!jobs[@]}"; do
  [ -n "${jobs[$fs]:-}" ] && [[ " ${order[*]} " != *" $fs "* ]] && order+=("$fs")
done
running=0
for fs in "${order[@]}"; do
  share=$results/$fs
  vm_share "$share" "$programs" "$here/powercut-guest.sh" "$here/board.sh"
  cp "$bin/replay-log" "$share/bin/"
  # Two disks a job, /dev/vdb and /dev/vdc for the first.
  disks=()
  letter=b
  {
    echo '#!/bin/bash'
    echo 'status=0'
    echo "export POWERCUT_KEEP_LOG=${POWERCUT_KEEP_LOG:-0}"
    while read -r job_fs interpreter d n; do
      [ -n "$job_fs" ] || continue
      data=/dev/vd$letter
      letter=$(tr 'a-y' 'b-z' <<<"$letter")
      log=/dev/vd$letter
      letter=$(tr 'a-y' 'b-z' <<<"$letter")
      echo "bash /share/powercut-guest.sh $job_fs $interpreter $d $n $data $log /share/result.txt || status=1"
      disks+=(--disk 256M --disk 1G)
    done <<<"${jobs[$fs]}"
    echo 'exit $status'
  } >"$share/run.sh"
  chmod +x "$share/run.sh"
  if [ "$running" -ge "$parallel" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  (
    if bash "$here/vm-run.sh" "$share" --timeout "$timeout" "${disks[@]}" >"$share/vm.log" 2>&1; then status=0; else status=$?; fi
    echo "$status" >"$share/vm.status"
  ) &
  running=$((running + 1))
done
wait

failed=0 skipped=0
for fs in "${order[@]}"; do
  status=$(cat "$results/$fs/vm.status" 2>/dev/null || echo 1)
  [ "$status" = 77 ] && skipped=1
  [ "$status" != 0 ] && [ "$status" != 77 ] && { failed=1; echo "== $fs: the guest's run ended $status"; tail -n 30 "$results/$fs/vm.log"; }
done
[ "$skipped" = 1 ] && vm_skip "$(cat "$results"/*/vm.log | grep -m1 '^vm:\|^guest:')"

echo "== per crash point: $results/*/result.txt"
strict=${DARVELO_VM_STRICT:-0}
for fs in "${order[@]}"; do
  file=$results/$fs/result.txt
  [ -f "$file" ] || { echo "$fs: no results"; failed=1; continue; }
  grep -E '^(sort on|log:|ERROR|SUMMARY)' "$file" || true
  grep -q '^ERROR' "$file" && failed=1
  # The hard requirement: no upload lost at a cut or after the next run, none
  # unmountable; with DARVELO_VM_STRICT=1 also nothing doubled or left over
  # after the next run (records that last, as on a disk).
  while read -r line; do
    grep -qE ' lost=[1-9]|unmountable=[1-9]|lines-lost=[1-9]|:lost=[1-9]|,lines-lost=[1-9]' <<<"$line" && failed=1
    if [ "$strict" = 1 ] && grep -qE 'next-(kept|none):[^ ]*(doubled|hidden|lines-doubled)=[1-9]' <<<"$line"; then failed=1; fi
  done < <(grep '^SUMMARY' "$file")
done
echo "VmPowerCut: $((SECONDS - started)) s in all"
if [ "$failed" = 1 ]; then
  echo "VmPowerCut: FAILED (an upload or a description line lost, or a job that did not run)"
  exit 1
fi
echo "VmPowerCut: no upload lost at any crash point"
# A temporary folder of results goes when the set passed; one that failed stays to be read.
[ "$keep" = 1 ] || rm -rf "$results"
