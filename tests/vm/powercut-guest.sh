#!/bin/bash
# In the guest: one power-cut job. A board is made on a file system over a
# device-mapper log-writes device, sorted once by darvelo, and then the disk
# is rebuilt from the log as it stood at each flush (and just before each)
# after the sort began: there every upload must be whole in the upload
# directory or its category, and after a next run ("after the reboot") in
# exactly one of them, with nothing of darvelo-cmd's left.
#
#   powercut-guest.sh FS INTERPRETER DESCRIPTIONS SAMPLE DATA LOG RESULT
#
#   FS            ext4, xfs, btrfs or vfat
#   INTERPRETER   cmd (darvelo-cmd beside darvelo) or foreign (COMSPEC is the
#                 test-only hostile-interpreter, which copies and does not sync)
#   DESCRIPTIONS  1 for --move-descriptions, else 0
#   SAMPLE        0: every crash point; N: N points spread over them
#   DATA, LOG     the two scratch disks (the file system's, the log's)
#   RESULT        the file the job's lines are appended to
#
# Counts in the summary add up over the crash points (lost=6 is, say, one
# upload lost at each of six points). darvelo-cmd keeps its records in a
# state directory on the same disk as the board, outside it (as /var/lib is
# on a machine of one disk), so each crash image holds them as the disk did
# at the cut. With darvelo-cmd each crash point is run twice after the cut:
# with the records the image holds ("kept") and with them gone (the state
# directory emptied, as one in /run or on a disk that was lost). darvelo runs
# a stand-in darvelo-cmd beside it that runs the real one and then marks the
# log "exit-N"; the last flush before a command's exit is the cut "at its
# exit", where all it did must be on the disk. With POWERCUT_KEEP_LOG=1 the
# log device's first 64 MB are kept beside RESULT, to replay by hand. The
# last line of RESULT is the job's summary.
set -u
source /share/board.sh
fs=$1 interpreter=$2 descriptions=$3 sample=$4 data=$5 log=$6 result=$7
bin=/share/bin
work=$(mktemp -d /tmp/powercut.XXXXXX)
mnt=/mnt/board
board=$mnt/BBS
# darvelo-cmd's records: in a directory of root's alone beside the board.
state=$mnt/var/lib/darvelo-cmd
export STATE_DIRECTORY=$state
dm=powercut-$$
export DM_DISABLE_UDEV=1
mkdir -p "$mnt"

say() { echo "$*" >>"$result"; }
fail_job() {
  say "ERROR $fs $interpreter descriptions=$descriptions: $*"
  say "SUMMARY fs=$fs interpreter=$interpreter descriptions=$descriptions error=1"
  exit 1
}

make_fs() {
  case $fs in
    ext4) mkfs.ext4 -q -F "$1" ;;
    # mkfs.xfs refuses a file system this small unless told it is for tests.
    xfs) TEST_DIR=1 TEST_DEV=1 QA_CHECK_FS=1 mkfs.xfs -q -f "$1" ;;
    btrfs) mkfs.btrfs -q -f "$1" >/dev/null ;;
    vfat) mkfs.vfat "$1" >/dev/null ;;
    *) fail_job "no such file system" ;;
  esac
}

# A crash image as a reboot finds it: vfat, which has no journal, checked and
# repaired first as the boot's fsck would; btrfs told to forget the devices of
# earlier images, which carry the same file system id.
mount_image() {
  if [ "$fs" = vfat ] && [ "${POWERCUT_NO_FSCK:-0}" != 1 ]; then
    fsck.vfat -a -w "$1" >"$work/fsck.log" 2>&1 || sed 's/^/  fsck: /' "$work/fsck.log" >>"$result"
  fi
  [ "$fs" = btrfs ] && btrfs device scan --forget >/dev/null 2>&1
  mount "$1" "$mnt" 2>>"$work/mount.log"
}

# darvelo on the mounted board; its status.
run_darvelo() {
  local options=() status
  [ "$descriptions" = 1 ] && options+=(--move-descriptions)
  if [ "$interpreter" = foreign ]; then
    env COMSPEC=$bin/hostile-interpreter "$bin/darvelo" "${options[@]}" -C "$board" >"$work/run.log" 2>&1
  else
    env -u COMSPEC "${1:-$bin}/darvelo" "${options[@]}" -C "$board" >"$work/run.log" 2>&1
  fi
  status=$?
  return $status
}

# Counts, on the mounted board, of uploads lost (whole in neither place),
# doubled (whole in both), not moved (still only in the upload directory),
# darvelo-cmd's hidden files and records left, and description lines lost and
# doubled. Sets: lost doubled unmoved leftovers records dlost ddoubled and `lost_names`.
look() {
  lost=0 doubled=0 unmoved=0 leftovers=0 records=0 dlost=0 ddoubled=0 lost_names=""
  local name place
  for name in "${board_names[@]}"; do
    place=$(places "$board" "$work" "$name")
    case $place in
      both) doubled=$((doubled + 1)) ;;
      up) unmoved=$((unmoved + 1)) ;;
      none*) lost=$((lost + 1)) lost_names+=" $name${place#none}" ;;
    esac
  done
  leftovers=$(find "$board" -name '.darvelo-cmd.*' 2>/dev/null | wc -l)
  records=$(find "$state" -mindepth 1 2>/dev/null | wc -l)
  if [ "$descriptions" = 1 ]; then
    local line count
    while IFS= read -r line; do
      count=$(cat "$board/UPLOADS/FILES.BBS" "$board"/FILES/*/FILES.BBS 2>/dev/null | tr -d '\r' | grep -cxF -- "$line")
      [ "$count" = 0 ] && dlost=$((dlost + 1))
      [ "$count" -gt 1 ] && ddoubled=$((ddoubled + 1))
    done <"$work/descriptions"
  fi
}

# ---- the sort, logged
blocks=$(blockdev --getsz "$data")
dd if=/dev/zero of="$log" bs=4096 count=1 conv=notrunc status=none
dmsetup create "$dm" --table "0 $blocks log-writes $data $log" || fail_job "dmsetup create failed"
make_fs "/dev/mapper/$dm" || fail_job "mkfs failed"
mount "/dev/mapper/$dm" "$mnt" || fail_job "mount of the new file system failed"
make_board "$board" "$work"
# The state directory is there before the sort, as a machine's /var/lib is
# (vfat keeps no modes: its directories are 0755, written by root alone).
mkdir -m 0700 "$mnt/var" "$mnt/var/lib" "$state" || fail_job "the state directory could not be made"
# On the disk before the mark: a sync, then a flush of the device itself (a
# file system without a flush of its own in sync, as vfat, would leave the
# board's writes to be logged after the mark, at the next flush).
sync
sync "/dev/mapper/$dm"
dmsetup message "$dm" 0 mark start
# The sort's darvelo finds beside it a darvelo-cmd that runs the real one,
# then marks the log "exit-N".
mkdir -p "$work/sort-bin"
cp "$bin/darvelo" "$work/sort-bin/"
cat >"$work/sort-bin/darvelo-cmd" <<EOF
#!/bin/bash
n=\$(( \$(cat "$work/commands" 2>/dev/null || echo 0) + 1 ))
echo "\$n" >"$work/commands"
"$bin/darvelo-cmd" "\$@"
status=\$?
dmsetup message "$dm" 0 mark "exit-\$n"
exit \$status
EOF
chmod +x "$work/sort-bin/darvelo-cmd"
run_darvelo "$work/sort-bin"
sort_status=$?
dmsetup message "$dm" 0 mark end
look
first="status=$sort_status lost=$lost moved=$((${#board_names[@]} - unmoved - lost)) doubled=$doubled"
umount "$mnt" || fail_job "umount failed"
dmsetup remove "$dm" || fail_job "dmsetup remove failed"
say "sort on $fs ($interpreter, descriptions=$descriptions): $first"
if [ "$sort_status" != 0 ] || [ "$unmoved" != 0 ] || [ "$lost" != 0 ]; then
  sed 's/^/  darvelo: /' "$work/run.log" >>"$result"
  fail_job "the sort itself did not move every upload"
fi

# ---- the crash points: every flush or FUA entry after the mark, and the one before each
"$bin/replay-log" "$log" list >"$work/entries" || fail_job "replay-log could not read the log"
cp "$work/entries" "${result%.txt}.$fs-$interpreter-$descriptions.entries"
if [ "${POWERCUT_KEEP_LOG:-0}" = 1 ]; then
  dd if="$log" of="${result%.txt}.$fs-$interpreter-$descriptions.log" bs=1M count=64 conv=sparse status=none
fi
start=$(awk '$4 == "MARK" && $5 == "start" { print $1; exit }' "$work/entries")
[ -n "$start" ] || fail_job "no start mark in the log"
awk -v s="$start" '$1 > s && $4 ~ /FLUSH|FUA/ { if ($1 - 1 >= s) print $1 - 1; print $1 } END { print $1 }' \
  "$work/entries" | sort -n -u >"$work/points"
# Each command's exit: the last flush or FUA write before its mark (a cut
# there keeps what the command left on the disk, and nothing after it).
declare -A exit_of=()
while read -r entry name; do exit_of[$entry]+=" at $name"; done < <(
  awk -v s="$start" '$1 > s && $4 ~ /FLUSH|FUA/ { last = $1 } $4 == "MARK" && $5 ~ /^exit-/ && last { print last, $5 }' "$work/entries")
total=$(wc -l <"$work/points")
if [ "$sample" -gt 0 ] && [ "$total" -gt "$sample" ]; then
  awk -v n="$sample" -v t="$total" 'NR == 1 || NR == t || int((NR - 1) * (n - 1) / (t - 1)) != int((NR - 2) * (n - 1) / (t - 1))' \
    "$work/points" >"$work/chosen"
  # and every command's exit.
  { cat "$work/chosen"; for entry in "${!exit_of[@]}"; do echo "$entry"; done; } | sort -n -u >"$work/points"
fi
say "log: $(wc -l <"$work/entries") entries, start mark at $start, $total crash points, $(wc -l <"$work/points") replayed"

truncate -s "$(blockdev --getsize64 "$data")" "$work/image"
modes=(gone kept)
[ "$interpreter" = foreign ] && modes=(none)
declare -A next_dup next_left next_records next_lost next_dlost next_ddup next_unmoved
for m in "${modes[@]}"; do next_dup[$m]=0 next_left[$m]=0 next_records[$m]=0 next_lost[$m]=0 next_dlost[$m]=0 next_ddup[$m]=0 next_unmoved[$m]=0; done
points=0 losing_points=0 crash_lost=0 crash_dlost=0 unmountable=0 previous=-1
while read -r point; do
  "$bin/replay-log" "$log" replay "$work/image" "$point" $((previous + 1)) || fail_job "replay to $point failed"
  previous=$point
  points=$((points + 1))
  flags=$(awk -v p="$point" '$1 == p { print $4 }' "$work/entries")
  line="point $point ($flags${exit_of[$point]:-}):"
  for m in "${modes[@]}"; do
    cp --sparse=always "$work/image" "$work/crash.img"
    # The crash image under the device-mapper name and number the sort's
    # device had, as the disk comes back after a reboot.
    loop=$(losetup -f --show "$work/crash.img")
    dmsetup create "$dm" --table "0 $blocks linear $loop 0"
    if ! mount_image "/dev/mapper/$dm"; then
      dmsetup remove "$dm"
      losetup -d "$loop"
      unmountable=$((unmountable + 1))
      line+=" unmountable"
      break
    fi
    if [ "$m" = "${modes[0]}" ]; then
      look
      [ "$lost" -gt 0 ] && losing_points=$((losing_points + 1))
      crash_lost=$((crash_lost + lost))
      crash_dlost=$((crash_dlost + dlost))
      line+=" cut: lost=$lost$lost_names doubled=$doubled unmoved=$unmoved hidden=$leftovers"
      [ "$descriptions" = 1 ] && line+=" lines-lost=$dlost lines-doubled=$ddoubled"
    fi
    # The reboot: darvelo-cmd's records as the disk kept them, or gone.
    [ "$m" = gone ] && find "$state" -mindepth 1 -delete 2>/dev/null
    run_darvelo
    status=$?
    look
    next_lost[$m]=$((next_lost[$m] + lost))
    next_dup[$m]=$((next_dup[$m] + doubled))
    next_left[$m]=$((next_left[$m] + leftovers))
    next_records[$m]=$((next_records[$m] + records))
    next_unmoved[$m]=$((next_unmoved[$m] + unmoved))
    next_dlost[$m]=$((next_dlost[$m] + dlost))
    next_ddup[$m]=$((next_ddup[$m] + ddoubled))
    line+=" | next run, records $m: status=$status lost=$lost$lost_names doubled=$doubled unmoved=$unmoved hidden=$leftovers records=$records"
    [ "$descriptions" = 1 ] && line+=" lines-lost=$dlost lines-doubled=$ddoubled"
    # What darvelo said, when the next run left something in two places or lost it.
    if [ $((lost + doubled + dlost + ddoubled)) -gt 0 ]; then
      line+=" [$(grep -v '^Moving\|^DARVELO\|file(s) copied' "$work/run.log" | tr '\n' ' ' | cut -c1-400)]"
    fi
    umount "$mnt"
    dmsetup remove "$dm"
    losetup -d "$loop"
  done
  say "$line"
done <"$work/points"

summary="SUMMARY fs=$fs interpreter=$interpreter descriptions=$descriptions points=$points of=$total"
summary+=" points-with-loss=$losing_points lost=$crash_lost unmountable=$unmountable lines-lost=$crash_dlost"
for m in "${modes[@]}"; do
  summary+=" next-$m:lost=${next_lost[$m]},doubled=${next_dup[$m]},hidden=${next_left[$m]},records=${next_records[$m]},unmoved=${next_unmoved[$m]}"
  [ "$descriptions" = 1 ] && summary+=",lines-lost=${next_dlost[$m]},lines-doubled=${next_ddup[$m]}"
done
say "$summary"
rm -rf "$work"
