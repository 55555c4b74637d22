# Sourced by the host's scripts of the virtual-machine sets (powercut.sh,
# shares.sh) after they set `set_name` and `here`: the skip, what a set needs
# before it boots a guest, and the share folder a guest gets.

# Ends the set as skipped (ctest's skip code), saying why.
vm_skip() {
  echo "$set_name skipped: $*"
  exit 77
}
[ "${DARVELO_SKIP_VM:-0}" = 1 ] && vm_skip "DARVELO_SKIP_VM=1 (the virtual-machine sets run outside this environment)"

# Root, qemu and the guest (made now when it is not yet), or skipped.
vm_needs() {
  local made status
  [ "$(id -u)" -eq 0 ] || vm_skip "the guest is made and booted as root"
  command -v qemu-system-x86_64 >/dev/null || vm_skip "qemu-system-x86_64 is not installed (bash tools/deps.sh --vm)"
  if ! made=$(bash "$here/guest.sh" 2>&1 >/dev/null); then
    status=$?
    [ "$status" = 77 ] && vm_skip "$(tail -n 1 <<<"$made")"
    echo "$made" >&2
    exit 1
  fi
}

# vm_share FOLDER PROGRAMS FILE...: FOLDER made anew with darvelo, darvelo-cmd
# and hostile-interpreter of the folder PROGRAMS in its bin/, and each FILE
# (a path) beside them.
vm_share() {
  local share=$1 programs=$2
  shift 2
  rm -rf "$share"
  mkdir -p "$share/bin"
  cp "$programs/darvelo" "$programs/darvelo-cmd" "$programs/hostile-interpreter" "$share/bin/"
  cp "$@" "$share/"
}
