#!/bin/bash
# In the guest: boards sorted on network shares served by the guest itself
# over loopback: NFS 3 and NFS 4.2 (the kernel's NFS server, exporting a
# local ext4 disk) and SMB 3 (smbd, the kernel's cifs client). For each share
# and interpreter (darvelo-cmd, or the cp/rm interpreter as COMSPEC):
#
#   two nights  a board sorted through the share once its uploads have
#               settled, then sorted again the next night: every upload whole
#               in exactly one place each time, and all in their categories
#               after the second night;
#   a writer    one upload held open by a writer that appends a block every
#               quarter second and syncs it, on the server's own path or
#               through a second mount of the share (a second client),
#               during the sort; then the writer stops and the next night
#               sorts again. No byte may be lost: the upload ends whole (all
#               the writer wrote) in exactly one place.
#
#   shares-guest.sh DISK RESULT
#
# darvelo gets --settle=2 when it has the option. Each case is one line of
# RESULT; the last is the summary.
set -u
source /share/board.sh
disk=$1 result=$2
bin=/share/bin
export=/srv/export
work=$(mktemp -d /tmp/shares.XXXXXX)
say() { echo "$*" | tee -a "$result"; }

settle=()
"$bin/darvelo" --help 2>&1 | grep -q -- --settle && settle=(--settle=2)

# ---- the servers
mkfs.ext4 -q -F "$disk" && mkdir -p "$export" && mount "$disk" "$export" || { say "ERROR no export disk"; exit 1; }
mkdir -p /var/lib/nfs/rpc_pipefs /var/lib/nfs/v4recovery /run/rpcbind
mount -t rpc_pipefs sunrpc /var/lib/nfs/rpc_pipefs 2>/dev/null
mount -t nfsd nfsd /proc/fs/nfsd
rpcbind -w
echo "$export 127.0.0.1(rw,sync,no_root_squash,no_subtree_check,fsid=1)" >/etc/exports
exportfs -ra
rpc.statd --no-notify 2>/dev/null
rpc.mountd
rpc.nfsd 4
mkdir -p /var/lib/samba/private /var/log/samba /run/samba
cat >/etc/samba/smb.conf <<'EOF'
[global]
  server role = standalone server
  server min protocol = SMB3
  smb ports = 445
  interfaces = lo
  bind interfaces only = yes
  disable netbios = yes
  log file = /var/log/samba/log.%m
[board]
  path = /srv/export
  read only = no
EOF
printf 'darvelo\ndarvelo\n' | smbpasswd -s -a root >/dev/null
smbd -D
sleep 1

declare -A mounts
mount_share() {  # NAME FIRST SECOND
  local name=$1 first=/mnt/$1 second=/mnt/$1-second
  mkdir -p "$first" "$second"
  case $name in
    nfs3) mount -t nfs -o vers=3 127.0.0.1:$export "$first" && mount -t nfs -o vers=3,nosharecache 127.0.0.1:$export "$second" ;;
    nfs4.2) mount -t nfs -o vers=4.2 127.0.0.1:$export "$first" && mount -t nfs -o vers=4.2,nosharecache 127.0.0.1:$export "$second" ;;
    smb3) mount -t cifs -o vers=3.1.1,username=root,password=darvelo //127.0.0.1/board "$first" &&
      mount -t cifs -o vers=3.1.1,username=root,password=darvelo,nosharesock //127.0.0.1/board "$second" ;;
  esac
}

run_darvelo() {  # BOARD INTERPRETER LOG
  if [ "$2" = foreign ]; then
    env COMSPEC=$bin/hostile-interpreter "$bin/darvelo" "${settle[@]}" -C "$1" >"$3" 2>&1
  else
    env -u COMSPEC "$bin/darvelo" "${settle[@]}" -C "$1" >"$3" 2>&1
  fi
}

# Where every upload of the board is: "NAME:PLACE ..."; `faults` counts
# those lost (whole in neither place), `doubles` those in both.
where() {
  local board=$1 name place
  faults=0 doubles=0 where_line=""
  for name in "${board_names[@]}"; do
    place=$(places "$board" "$work" "$name")
    where_line+=" $name:$place"
    case $place in both) doubles=$((doubles + 1)) ;; none*) faults=$((faults + 1)) ;; esac
  done
}

cases=0 failures=0
two_nights() {  # SHARE INTERPRETER
  local share=$1 interpreter=$2 dir=$export/$1-$2 board=/mnt/$1/$1-$2 status1 status2 line
  make_board "$dir" "$work"
  sync
  # The night comes after the uploads have settled.
  sleep 3
  run_darvelo "$board" "$interpreter" "$work/night1.log"
  status1=$?
  where "$board"
  line="$share $interpreter two nights: night 1 status=$status1$where_line"
  local first=$faults noted=$doubles
  run_darvelo "$board" "$interpreter" "$work/night2.log"
  status2=$?
  where "$board"
  line+=" | night 2 status=$status2$where_line"
  cases=$((cases + 1))
  [ $((first + faults)) -gt 0 ] && { failures=$((failures + 1)); line+=" LOST"; }
  # Within two nights the board is sorted whole.
  case $where_line in *:up* | *:both*) failures=$((failures + 1)); line+=" UNSORTED" ;; esac
  [ $((first + faults + noted + doubles)) -gt 0 ] && line+=" [night 1: $(grep -v '^Moving\|DARVELO\|file(s) copied' "$work/night1.log" | tr '\n' ' ' | cut -c1-300)]"
  
  say "$line"
}

with_writer() {  # SHARE INTERPRETER WRITER(server|client)
  local share=$1 interpreter=$2 writer=$3 dir=$export/$1-$2-$3 board=/mnt/$1/$1-$2-$3
  local target status1 status2 line expected sum place
  make_board "$dir" "$work"
  sync
  # The writer appends to NOTES.TXT, through the server's path or the second mount.
  if [ "$writer" = server ]; then target=$dir/UPLOADS/NOTES.TXT; else target=/mnt/$share-second/$share-$interpreter-$writer/UPLOADS/NOTES.TXT; fi
  cp "$dir/UPLOADS/NOTES.TXT" "$work/expected"
  (
    exec 3>>"$target"
    for _ in $(seq 1 32); do
      head -c 4096 /dev/urandom >"$work/block"
      cat "$work/block" >&3
      cat "$work/block" >>"$work/expected"
      sync /proc/self/fd/3  # the upload open, wherever its name went
      sleep 0.25
    done
    exec 3>&-
  ) &
  local writer_pid=$!
  sleep 1
  run_darvelo "$board" "$interpreter" "$work/night1.log"
  status1=$?
  local during
  during="upload $(size_or_dash "$board/UPLOADS/NOTES.TXT") bytes, category $(size_or_dash "$board/FILES/TEXT/NOTES.TXT") bytes"
  wait "$writer_pid"
  sleep 3
  run_darvelo "$board" "$interpreter" "$work/night2.log"
  status2=$?
  sum=$(sha256sum <"$work/expected" | cut -d' ' -f1)
  # The other uploads as always; NOTES.TXT must hold every byte written.
  awk -v s="$sum" '$2 == "NOTES.TXT" { $1 = s } { print }' "$work/sums" >"$work/sums.new" && mv "$work/sums.new" "$work/sums"
  where "$board"
  place=$(places "$board" "$work" NOTES.TXT)
  line="$share $interpreter writer on the $writer: night 1 status=$status1 (as night 1 ended, the writer still writing: $during)"
  line+=" | after the writer, night 2 status=$status2: NOTES.TXT $place ($(stat -c %s "$work/expected") bytes written)$where_line"
  grep -h 'NOTES.TXT' "$work/night1.log" | head -n 3 | sed 's/^/ [night 1: /; s/$/]/' | tr -d '\n' >"$work/told"
  line+=$(cat "$work/told")
  cases=$((cases + 1))
  [ "$faults" -gt 0 ] && { failures=$((failures + 1)); line+=" LOST"; }
  say "$line"
}

# A big copy within one share, by darvelo-cmd and by cp: where the share
# copies on the server (NFS 4.2 COPY, SMB's server-side copy through
# copy_file_range), the bytes need not cross the network twice. Timed, not
# judged: one line for the benchmark's notes.
big_copy() {  # SHARE
  local share=$1 dir=/mnt/$1/big start took_cmd took_cp
  mkdir -p "$dir/out"
  head -c $((256 << 20)) /dev/urandom >"$dir/BIG.BIN"
  sync
  start=$(date +%s.%N)
  (cd "$dir" && "$bin/darvelo-cmd" /C 'copy BIG.BIN OUT\') 2>"$work/big.err" ||
    say "$share big copy: darvelo-cmd failed: $(head -c 300 "$work/big.err")"
  took_cmd=$(awk -v a="$(date +%s.%N)" -v b="$start" 'BEGIN { printf "%.3f", a - b }')
  start=$(date +%s.%N)
  cp "$dir/BIG.BIN" "$dir/CP.BIN" && sync "$dir/CP.BIN"
  took_cp=$(awk -v a="$(date +%s.%N)" -v b="$start" 'BEGIN { printf "%.3f", a - b }')
  cmp -s "$dir/BIG.BIN" "$dir/out/BIG.BIN" || say "$share big copy: the copy differs"
  say "$share big copy of 256 MiB within the share: darvelo-cmd ${took_cmd} s, cp and sync ${took_cp} s, ratio $(awk -v a="$took_cmd" -v b="$took_cp" 'BEGIN { printf "%.3f", a / b }')"
  rm -rf "$dir"
}

for share in nfs3 nfs4.2 smb3; do
  if ! mount_share "$share"; then
    say "ERROR $share could not be mounted"
    failures=$((failures + 1))
    continue
  fi
  say "$share: $(findmnt -n -o FSTYPE,OPTIONS "/mnt/$share" | cut -c1-160)"
  for interpreter in cmd foreign; do
    two_nights "$share" "$interpreter"
    with_writer "$share" "$interpreter" server
    with_writer "$share" "$interpreter" client
  done
  [ "$share" = nfs4.2 ] && big_copy "$share"
  umount "/mnt/$share-second" "/mnt/$share"
done
say "SUMMARY shares cases=$cases failed=$failures settle=${settle[*]:-none}"
[ "$failures" = 0 ]
