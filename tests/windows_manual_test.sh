#!/usr/bin/env bash
# The zip's darvelo.txt is the manual page rendered for Windows: it speaks of
# ComSpec, PRN and /?, the descriptions' moving and where the companion's
# records are, and of none of the Linux things a Windows sysop does
# not have; the page as man shows it is still the Linux manual.
set -euo pipefail
root=$(realpath "$(dirname "$0")/..")
page=$root/docs/darvelo.1
windows=$(bash "$root/tools/windows-manual.sh" "$page")
linux=$(LC_ALL=C MANWIDTH=80 man -l "$page" 2>/dev/null)
linux_off=$(LC_ALL=C MANWIDTH=80 MANROFFOPT=-rwindows=0 man -l "$page" 2>/dev/null)

fail() { echo "$1"; exit 1; }
[ -n "$windows" ] || fail "the Windows rendering is empty"
for want in 'darvelo.exe -h | --help | /? | --version' 'ComSpec' 'Echo the screen output to the printer, PRN.' \
            'cd /d D:\BBS' 'if errorlevel 3 goto again' 'if errorlevel 64 goto end' 'schtasks /create' \
            'MOVING THE DESCRIPTIONS' 'darvelo.exe --move-descriptions' 'darvelo-cmd.txt' \
            '%LOCALAPPDATA%\darvelo-cmd\' 'attrib -r UPLOADS\NAME' 'Every later run'; do
  grep -qF -- "$want" <<<"$windows" || fail "the Windows manual does not show: $want"
done
for linux_only in /dev/lp0 /dev/tty CAP_LEASE F_SETLEASE setcap systemd systemctl cron /run/darvelo-cmd \
                  XDG_ '~/.local' /srv/bbs SIGTERM SIGINT signal 'symbolic link with one' 'through a symbolic link' \
                  renameat2 'Only an entry named exactly'; do
  if grep -qF -- "$linux_only" <<<"$windows"; then
    fail "the Windows manual speaks of $linux_only: $(grep -F -- "$linux_only" <<<"$windows" | head -1)"
  fi
done
# The batch file's loop tests the statuses above 3 before it runs again.
batch=$(sed -n '/@echo off/,/exit \/b/p' <<<"$windows")
[ "$(grep -n 'errorlevel 64' <<<"$batch" | cut -d: -f1)" -lt "$(grep -n 'errorlevel 3 ' <<<"$batch" | cut -d: -f1)" ] ||
  fail "the batch file runs again before it stops at status 64 and above: $batch"

# Without the register the page is the Linux manual, the one man shows.
[ "$linux" = "$linux_off" ] || fail "the page rendered with the windows register at 0 is not what man shows"
for want in 'COMSPEC' '/dev/lp0' 'CAP_LEASE' 'systemctl enable --now darvelo-sort.timer' 'darvelo -h | --help | --version'; do
  grep -qF -- "$want" <<<"$linux" || fail "the Linux manual does not show: $want"
done
grep -qF -- 'ComSpec' <<<"$linux" && fail "the Linux manual speaks of ComSpec"
[ "$linux" != "$windows" ] || fail "the two renderings are the same"

# Both render without a warning.
for register in 0 1; do
  warnings=$(MANROFFOPT=-rwindows=$register man --warnings -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "darvelo.1 with windows=$register: $warnings"
done
echo "the Windows manual names ComSpec, PRN and /? and none of the Linux things"
