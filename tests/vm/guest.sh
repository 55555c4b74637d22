#!/usr/bin/env bash
# Makes the virtual machine's guest once and keeps it: a Debian 12 root
# (mmdebstrap) with the kernel, the file systems' tools and the share servers,
# as an ext4 image, and the kernel and initrd beside it. The guest is kept
# under /var/cache/darvelo-vm (else $XDG_CACHE_HOME/darvelo-vm, else
# ~/.cache/darvelo-vm) in a folder named by a hash of this script and the
# guest's init, so that a change to either makes a new one (and the old one
# goes); about 1 GB.
#
#   bash tests/vm/guest.sh
#
# Prints the guest's folder. Exit 77 when it cannot be made here (no
# mmdebstrap, not root, the mirror not reached), with the reason on standard
# error.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
skip() { echo "guest: $*" >&2; exit 77; }

# What the guest holds. udev is left out: the guest's init makes what it needs.
packages=(linux-image-amd64 kmod e2fsprogs xfsprogs btrfs-progs dosfstools dmsetup util-linux coreutils
  mount acl attr nfs-kernel-server rpcbind samba cifs-utils smbclient procps iproute2 psmisc)

cache_root() {
  if [ -d /var/cache/darvelo-vm ] || { [ "$(id -u)" -eq 0 ] && mkdir -p /var/cache/darvelo-vm 2>/dev/null; }; then
    [ -w /var/cache/darvelo-vm ] && { echo /var/cache/darvelo-vm; return; }
  fi
  echo "${XDG_CACHE_HOME:-$HOME/.cache}/darvelo-vm"
}
key=$( { cat "$0" "$here/guest-init.sh"; printf '%s\n' "${packages[@]}"; } | sha256sum | cut -c1-16)
guest=$(cache_root)/guest-$key

if [ -f "$guest/ready" ]; then
  echo "$guest"
  exit 0
fi

command -v mmdebstrap >/dev/null || skip "mmdebstrap is not installed (bash tools/deps.sh --vm)"
command -v mke2fs >/dev/null || skip "mke2fs is not installed"
[ "$(id -u)" -eq 0 ] || skip "making the guest needs root (mmdebstrap, files of every owner)"

mkdir -p "$(dirname "$guest")"
# One maker at a time; a second one waits and then finds the guest made.
exec 9>"$(dirname "$guest")/.lock"
flock 9
if [ -f "$guest/ready" ]; then echo "$guest"; exit 0; fi

work=$(mktemp -d "$(dirname "$guest")/making.XXXXXX")
trap 'rm -rf --one-file-system "$work"' EXIT
# The archive as this machine's apt-get reaches it.
source "$here/../../tools/archive.sh"
started=$SECONDS
echo "guest: making a Debian 12 root in $work (once; a few minutes)" >&2
include=$(IFS=,; echo "${packages[*]}")
if ! mmdebstrap --quiet --variant=apt --include="$include" "${apt_options[@]}" \
  --customize-hook='rm -f "$1"/etc/machine-id; : >"$1"/etc/machine-id' \
  bookworm "$work/root" "${mirrors[@]}" >"$work/mmdebstrap.log" 2>&1; then
  tail -n 20 "$work/mmdebstrap.log" >&2
  skip "mmdebstrap could not make the guest (is the Debian mirror reachable?)"
fi
install -m 0755 "$here/guest-init.sh" "$work/root/sbin/darvelo-vm-init"
mkdir -p "$work/root/share" "$work/root/scratch"
echo darvelo-vm >"$work/root/etc/hostname"
kernel=$(ls "$work"/root/boot/vmlinuz-* | sort -V | tail -n 1)
initrd=$(ls "$work"/root/boot/initrd.img-* | sort -V | tail -n 1)
mkdir -p "$work/out"
cp "$kernel" "$work/out/vmlinuz"
cp "$initrd" "$work/out/initrd.img"
# The root as an ext4 image made from the folder itself (no loop device), with
# room for what the tests write into it (the guest runs it as a snapshot).
size_mb=$(( $(du -sm "$work/root" | cut -f1) + 768 ))
mke2fs -q -t ext4 -L darvelo-vm -d "$work/root" "$work/out/root.img" "${size_mb}M" >&2
rm -rf --one-file-system "$work/root"
: >"$work/out/ready"
rm -rf "$guest"
mv "$work/out" "$guest"
# Guests of earlier versions of this script are of no more use.
for old in "$(dirname "$guest")"/guest-*; do
  [ "$old" = "$guest" ] || rm -rf --one-file-system "$old"
done
echo "guest: made in $((SECONDS - started)) s: $guest ($(du -sh "$guest" | cut -f1))" >&2
echo "$guest"
