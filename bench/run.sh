#!/usr/bin/env bash
# Runs DARVELO's benchmarks and prints one table of ratios. Each pair is timed
# side by side in the same run, alternating which side goes first, and the
# medians are compared. Not part of ctest.
#
#   bash bench/run.sh            # everything (about two minutes)
#   RUNS=51 BIG_MIB=256 bash bench/run.sh
#
# RUNS: timed runs of each side (default 21; the start-up pair runs 10x as
# many, it is cheap). BIG_RUNS: runs of the big copy (default 5). BIG_MIB:
# size of the big file (default 1024). UPLOAD_KIB: size of each upload (64).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

RUNS=${RUNS:-21}
BIG_RUNS=${BIG_RUNS:-5}
BIG_MIB=${BIG_MIB:-1024}
UPLOAD_KIB=${UPLOAD_KIB:-64}
MOVES=25
ENTRIES=36

# What the build and the benchmarks need (valgrind, time).
bash tools/deps.sh --all

# The programs as shipped: a Release build without the tests.
build=$repo/build-bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DDARVELO_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
bin=$build/bin
timer=$bin/pair_timer

# --- Boards -----------------------------------------------------------------

# make_template DIR: a board with ENTRIES routing entries and MOVES uploads,
# and beside it DIR.moves, the "file:destination" list of the moves.
make_template() {
  local dir=$1 i code name
  rm -rf "$dir" "$dir.moves"
  mkdir -p "$dir/uploads"
  {
    printf 'UPLOADS\\\r\n'
    printf 'UPLOADS\\FILES.BBS\r\n'
    for ((i = 1; i <= ENTRIES; i++)); do
      printf 'D%d\\,C%02d\r\n' "$i" "$i"
      mkdir -p "$dir/d$i"
    done
  } >"$dir/sort.dat"
  : >"$dir/uploads/files.bbs"
  for ((i = 1; i <= MOVES; i++)); do
    name=$(printf 'F%05d.ZIP' "$i")
    code=$(((i - 1) % ENTRIES + 1))
    head -c $((UPLOAD_KIB * 1024)) /dev/urandom >"$dir/uploads/${name,,}"
    printf '%-12s %6d 12-20-26 Upload number %-10d C%02d\r\n' "$name" $((UPLOAD_KIB * 1024)) "$i" "$code" \
      >>"$dir/uploads/files.bbs"
    printf '%s:d%d\n' "${name,,}" "$code" >>"$dir.moves"
  done
}

# loop_script TEMPLATE DURABLE: the shell loop that makes the same moves with
# cp and rm (and, when DURABLE is 1, sync of each copy before its rm).
loop_script() {
  local template=$1 durable=$2 sync_step=""
  [ "$durable" = 1 ] && sync_step=' && sync "$d/$f"'
  printf '#!/bin/sh\nfor m in %s; do\n  f=${m%%%%:*}; d=${m#*:}\n  cp "uploads/$f" "$d/"%s && rm "uploads/$f" || exit 1\ndone\n' \
    "$(tr '\n' ' ' <"$template.moves")" "$sync_step"
}

# reset_script TEMPLATE BOARD DURABLE: puts BOARD back as TEMPLATE (and, on the
# disk, writes everything out first, so that both sides start alike).
reset_script() {
  local sync_all=""
  [ "$3" = 1 ] && sync_all='sync'
  printf '#!/bin/sh\nset -e\nfind "%s" -mindepth 1 -delete\ncp -a "%s/." "%s/"\n%s\n' "$2" "$1" "$2" "$sync_all"
}

# The boards on the disk, and the tmpfs: one mounted for the run when we may,
# else /dev/shm. Every directory on the way to a board is looked through
# when darvelo finds its files, so the boards sit in small directories.
disk_root=/var/tmp/darvelo-bench
mkdir -p "$disk_root"
work_tmp=""
tmpfs_root=/dev/shm/darvelo-bench
tmpfs_note="/dev/shm"
if [ "$(id -u)" -eq 0 ]; then
  work_tmp=$disk_root/tmpfs
  mkdir -p "$work_tmp"
  if mount -t tmpfs -o size=512m darvelo-bench "$work_tmp" 2>/dev/null; then
    tmpfs_root=$work_tmp
    tmpfs_note="own tmpfs"
  else
    rmdir "$work_tmp"
    work_tmp=""
  fi
fi
cleanup() {
  if [ -n "$work_tmp" ]; then
    umount "$work_tmp" 2>/dev/null || true
    rmdir "$work_tmp" 2>/dev/null || true
  fi
  rm -rf /dev/shm/darvelo-bench "$disk_root/boards" "$disk_root/big/out"
}
trap cleanup EXIT
mkdir -p "$tmpfs_root"

# prepare ROOT DURABLE: a template and a board under ROOT, and the scripts
# that reset the board and make the moves by shell.
prepare() {
  local root=$1 durable=$2
  mkdir -p "$root/brd"
  make_template "$root/tpl"
  loop_script "$root/tpl" "$durable" >"$root/loop.sh"
  reset_script "$root/tpl" "$root/brd" "$durable" >"$root/reset.sh"
  # The board must sort as expected before it is timed.
  /bin/sh "$root/reset.sh"
  (cd "$root/brd" && "$bin/darvelo" </dev/null >/dev/null)
  local left
  left=$(find "$root/brd/uploads" -type f | wc -l)
  if [ "$left" != 1 ]; then
    echo "bench: darvelo left $((left - 1)) uploads unmoved in $root/brd" >&2
    exit 1
  fi
}

# --- Measurements -----------------------------------------------------------

rows=()
ms() { awk -v s="$1" 'BEGIN { printf "%.3f", s * 1000 }'; }
# row NAME "TIMES" GOAL: a line of the table from pair_timer's answer; the
# goal is met when the ratio of the medians is at most GOAL.
row() {
  local name=$1 a b ratio mina minb minratio goal=$3 met
  read -r a b ratio mina minb minratio <<<"$2"
  met=$(awk -v r="$ratio" -v g="$goal" 'BEGIN { print (r <= g) ? "yes" : "NO" }')
  rows+=("$(printf '%-42s %10s %10s %6s %7s  <= %-5s %s' "$name" "$(ms "$a")" "$(ms "$b")" "$ratio" "$minratio" "$goal" "$met")")
}

echo "Measuring on $(nproc) cores (load average $(cut -d' ' -f1-3 /proc/loadavg)); RUNS=$RUNS," \
  "uploads of $UPLOAD_KIB KiB, big file $BIG_MIB MiB" >&2

# 1. Start-up: darvelo TEST on a 36-entry table against /bin/true.
prepare "$tmpfs_root" 0
t=$("$timer" $((RUNS * 10)) "$tmpfs_root/brd" :: "$bin/darvelo" TEST :: /bin/true)
row "1 darvelo TEST ($ENTRIES entries) / true" "$t" 1.30

# 2. 25 moves on tmpfs against cp and rm.
t=$("$timer" "$RUNS" "$tmpfs_root/brd" /bin/sh "$tmpfs_root/reset.sh" \
  :: "$bin/darvelo" :: /bin/sh "$tmpfs_root/loop.sh")
row "2 $MOVES moves, $tmpfs_note / cp+rm" "$t" 1.00

# 3. 25 moves on the disk against cp, sync FILE and rm.
prepare "$disk_root/boards" 1
t=$("$timer" "$RUNS" "$disk_root/boards/brd" /bin/sh "$disk_root/boards/reset.sh" \
  :: "$bin/darvelo" :: /bin/sh "$disk_root/boards/loop.sh")
row "3 $MOVES moves, disk / cp+sync+rm" "$t" 1.00

# 5. Peak memory of a full sort (tmpfs board), while the board is at hand.
max_rss() { /usr/bin/time -v "$@" 2>&1 >/dev/null </dev/null | awk -F': ' '/Maximum resident/ { print $2 }'; }
/bin/sh "$tmpfs_root/reset.sh"
rss_run=$(cd "$tmpfs_root/brd" && max_rss "$bin/darvelo")
# darvelo's own peak: time -v reports the largest of the process and the
# children it waited for, so a probe run as the command interpreter reads
# darvelo's own high-water mark before each command.
probe=$tmpfs_root/probe.sh
printf '#!/bin/sh\ngrep VmHWM /proc/$PPID/status >>"%s"\nexec "%s" "$@"\n' "$probe.log" "$bin/darvelo-cmd" >"$probe"
chmod +x "$probe"
: >"$probe.log"
/bin/sh "$tmpfs_root/reset.sh"
(cd "$tmpfs_root/brd" && COMSPEC=$probe "$bin/darvelo" </dev/null >/dev/null)
rss_own=$(awk '{ if ($2 > m) m = $2 } END { print m }' "$probe.log")

# 4. A big copy on the disk: darvelo-cmd against cp (and cp with sync FILE).
big=$disk_root/big
mkdir -p "$big/out"
if [ "$(stat -c %s "$big/big.bin" 2>/dev/null || echo 0)" != $((BIG_MIB * 1024 * 1024)) ]; then
  head -c $((BIG_MIB * 1024 * 1024)) /dev/urandom >"$big/big.bin"
fi
printf '#!/bin/sh\nrm -f "%s/out/big.bin"\nsync\ncat "%s/big.bin" >/dev/null\n' "$big" "$big" >"$big/reset.sh"
printf '#!/bin/sh\ncp big.bin out/ && sync out/big.bin\n' >"$big/cp-sync.sh"
t=$("$timer" "$BIG_RUNS" "$big" /bin/sh "$big/reset.sh" \
  :: "$bin/darvelo-cmd" /C 'copy BIG.BIN OUT\' :: /bin/cp big.bin out/)
row "4 copy $BIG_MIB MiB, disk / cp" "$t" 1.05
t=$("$timer" "$BIG_RUNS" "$big" /bin/sh "$big/reset.sh" \
  :: "$bin/darvelo-cmd" /C 'copy BIG.BIN OUT\' :: /bin/sh "$big/cp-sync.sh")
row "4b copy $BIG_MIB MiB, disk / cp+sync (info)" "$t" 1.05
/bin/sh "$big/reset.sh"
rss_cmd=$(cd "$big" && max_rss "$bin/darvelo-cmd" /C 'copy BIG.BIN OUT\')
rm -f "$big/out/big.bin"

# 6. Instructions of one statement check with no key waiting, by callgrind:
# the difference of two runs' totals over the difference of their checks.
instructions() {
  local out
  out=$(mktemp)
  valgrind --tool=callgrind --callgrind-out-file="$out" "$bin/statement_check_bench" "$1" "$2" \
    </dev/null >/dev/null 2>&1
  awk '/^totals:/ { print $2 }' "$out"
  rm -f "$out"
}
per_check() {
  local low high
  low=$(instructions "$1" 1000000)
  high=$(instructions "$1" 2000000)
  awk -v l="$low" -v h="$high" 'BEGIN { printf "%.1f", (h - l) / 1000000 }'
}
ir_fake=$(per_check fake)
ir_posix=$(per_check posix)

# --- The table --------------------------------------------------------------

echo
printf '%-42s %10s %10s %6s %7s  %-8s %s\n' "Pair (medians of the runs)" "darvelo ms" "other ms" "ratio" "min/min" "goal" "met"
printf '%s\n' "${rows[@]}"
echo
kib_goal=2048
printf '5 peak memory, full %d-move sort (time -v):  %5d KiB  (darvelo and its commands; goal darvelo < %d KiB: %s)\n' \
  "$MOVES" "$rss_run" "$kib_goal" "$([ "$rss_run" -lt "$kib_goal" ] && echo yes || echo NO)"
printf '  darvelo alone (VmHWM before each command): %5d KiB  (%s)\n' \
  "$rss_own" "$([ "$rss_own" -lt "$kib_goal" ] && echo yes || echo NO)"
printf '  darvelo-cmd copying %d MiB (time -v):      %5d KiB\n' "$BIG_MIB" "$rss_cmd"
printf '6 statement check, no key waiting:  %s instructions (program keyboard), %s (keyboard answering false); each with the loop step of 3\n' \
  "$ir_posix" "$ir_fake"
