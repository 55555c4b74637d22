#!/usr/bin/env bash
# Checks the README's promise on a machine that has nothing installed: makes a
# minimal Debian 12 root (mmdebstrap, variant minbase, plus git and
# ca-certificates, from the package archive this machine's apt-get uses),
# clones this repository's HEAD into it, and runs the README's two quick-start
# commands there as root, each from a fresh clone, reporting each one's status
# and time. Needs root: the root is entered in a private mount namespace with
# / made a mount point and /proc, /sys, /dev and /dev/pts bound, as on a real
# machine.
#
#   bash tools/fresh-check.sh [--keep] [--suite SUITE]
#
#   --keep         leave the root (its path is printed) instead of removing it
#   --suite SUITE  the Debian release (default bookworm)
#
# FRESH_COMMANDS, when set, replaces the two commands (one per line), e.g. to
# try a single step by hand. Exit status 0 when every command passed.
set -euo pipefail
cd "$(dirname "$0")/.."
repository=$PWD

keep=0
suite=bookworm
while [ $# -gt 0 ]; do
  case $1 in
    --keep) keep=1 ;;
    --suite) suite=$2; shift ;;
    *) sed -n '11,17s/^# \{0,1\}//p' "$0" >&2; exit 64 ;;
  esac
  shift
done

if [ "$(id -u)" -ne 0 ]; then
  echo "fresh-check.sh needs root: it makes a Debian root and mounts inside it" >&2
  exit 1
fi
bash tools/deps.sh --fresh-check

default_commands=$'bash tools/demo.sh\nbash tools/test.sh'
commands=${FRESH_COMMANDS:-$default_commands}

root=$(mktemp -d "${FRESH_ROOT_PARENT:-/var/tmp}/darvelo-fresh.XXXXXX")
cleanup() {
  if [ "$keep" = 1 ]; then
    echo "fresh-check: the root is kept in $root"
  else
    rm -rf --one-file-system "$root"
  fi
}
trap cleanup EXIT

# The archive as this machine's apt-get reaches it.
source tools/archive.sh

echo "== a minimal Debian root ($suite, minbase, git, ca-certificates) in $root"
started=$SECONDS
mmdebstrap --quiet --variant=minbase --include=git,ca-certificates "${apt_options[@]}" \
  "$suite" "$root" "${mirrors[@]}"
echo "made in $((SECONDS - started)) s"
# Names resolve inside as outside; mmdebstrap leaves no resolv.conf behind.
cp -L /etc/resolv.conf "$root/etc/resolv.conf"

# One command in the root, from a fresh clone of HEAD, in a private mount
# namespace where / is a mount point of its own. The power-cut set in a
# virtual machine is skipped there (DARVELO_SKIP_VM=1): it would make its
# guest again inside the root, and the test command outside has run it.
run_in_root() {
  local command=$1 clone=/root/darvelo
  rm -rf "$root$clone"
  git clone --quiet --no-hardlinks "$repository" "$root$clone"
  unshare --mount --propagation private -- bash -euc '
    root=$1 clone=$2 command=$3
    mount --bind "$root" "$root"
    mount --bind /proc "$root/proc"
    mount --rbind /sys "$root/sys"
    mount --bind /dev "$root/dev"
    mount --bind /dev/pts "$root/dev/pts"
    [ -d /dev/shm ] && mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
    exec chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 DARVELO_SKIP_VM=1 \
      PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
      ${TERM:+TERM=$TERM} /bin/bash -c "cd $clone && $command"
  ' fresh-root "$root" "$clone" "$command"
}

failed=0
report=()
while IFS= read -r command; do
  [ -z "$command" ] && continue
  echo "== $command (in the fresh root)"
  started=$SECONDS
  if run_in_root "$command"; then status=0; else status=$?; fi
  line="$command: exit $status in $((SECONDS - started)) s"
  echo "== $line"
  report+=("$line")
  [ "$status" = 0 ] || failed=1
done <<<"$commands"

echo "== fresh-check"
printf '%s\n' "${report[@]}"
exit $failed
