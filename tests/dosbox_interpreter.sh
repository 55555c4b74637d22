#!/usr/bin/env bash
# A DOS-era command interpreter for the tests, never installed: COMSPEC may
# name it. It runs one command text, given as "/C TEXT", in the shell of
# Debian's DOSBox, headless, with the board's root as drive C: and C:\ its
# current directory, so that relative DOS paths mean to it what they mean to
# darvelo in that directory. The board's root is DARVELO_DOS_ROOT, else the
# working directory. What the command prints reaches DOSBox's second drive,
# D:, through a redirection, and from there this program's standard output.
# Like the real shell, it exits 0 whatever the command did; 1 for a
# command text it cannot pass on (no /C, a line break), 124 when the command
# has not ended after DARVELO_DOS_TIMEOUT seconds (30 unless set; a DOS
# device such as CON waits for ever), 125 when DOSBox cannot run.
set -u

if [ "$#" -lt 1 ] || [ "${1^^}" != "/C" ]; then
  echo "dosbox-interpreter: runs only /C TEXT" >&2
  exit 1
fi
shift
text="$*"
case "$text" in
  *$'\n'* | *$'\r'*)
    echo "dosbox-interpreter: a command text holds a line break" >&2
    exit 1
    ;;
esac
root="${DARVELO_DOS_ROOT:-$PWD}"
limit="${DARVELO_DOS_TIMEOUT:-30}"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/dosbox-interpreter.XXXXXX") || exit 125
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/out" "$scratch/home"

# Nothing but the drives and the command: no sound, no joystick, as fast as
# the host allows; DOSBox ends after its autoexec (-exit).
cat >"$scratch/dosbox.conf" <<CONF
[sdl]
fullscreen=false
output=surface
[dosbox]
memsize=16
[cpu]
cycles=max
[mixer]
nosound=true
[speaker]
pcspeaker=false
tandy=off
disney=false
[sblaster]
sbtype=none
[gus]
gus=false
[midi]
mpu401=none
mididevice=none
[joystick]
joysticktype=none
[dos]
keyboardlayout=none
[autoexec]
mount c "$root"
mount d "$scratch/out"
c:
cd \\
$text > D:\\OUT.TXT
exit
CONF

HOME="$scratch/home" SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
  timeout --kill-after=2 "$limit" dosbox -conf "$scratch/dosbox.conf" -exit >"$scratch/dosbox.log" 2>&1 </dev/null
status=$?
if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
  echo "dosbox-interpreter: $text: did not end within $limit seconds" >&2
  exit 124
fi
if [ "$status" -ne 0 ]; then
  echo "dosbox-interpreter: dosbox ended with status $status:" >&2
  cat "$scratch/dosbox.log" >&2
  exit 125
fi
[ -f "$scratch/out/OUT.TXT" ] && cat "$scratch/out/OUT.TXT"
exit 0
