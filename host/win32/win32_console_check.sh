#!/usr/bin/env bash
# The Windows console display and keyboard in a real console: wine's console
# in a tmux pane of its own (plain `wine`, not wineconsole), read back with
# capture-pane, keys sent with send-keys.
#
#   win32_console_check.sh TEST.EXE DEMO.EXE
#
# TEST.EXE is win32_console_test.cc built with GoogleTest, DEMO.EXE is
# testing/win32_console_demo.cc. Uses $WINEPREFIX when set, else a prefix of its own
# that it removes at the end. Exit status 0 when every check held.
set -u

if [ $# -ne 2 ]; then
  echo "usage: $0 TEST.EXE DEMO.EXE" >&2
  exit 2
fi
test_exe=$(realpath "$1")
demo_exe=$(realpath "$2")
work=$(mktemp -d "${TMPDIR:-/tmp}/darvelo-wincon.XXXXXX")
# Each start gets a server on a socket of its own: a new server on the socket
# of one just killed may find it still going away and exit at once.
starts=0
socket="$work/tmux.0"
if [ -z "${WINEPREFIX:-}" ]; then
  export WINEPREFIX="$work/wine"
  own_prefix=1
else
  own_prefix=0
fi
export WINEDEBUG=-all
failures=0

tmux_() { LANG=C.UTF-8 tmux -S "$socket" -f /dev/null "$@"; }
finish() {
  tmux_ kill-server >/dev/null 2>&1
  if [ "$own_prefix" = 1 ]; then wineserver -k >/dev/null 2>&1; fi
  rm -rf "$work"
}
trap finish EXIT

fail() {
  echo "FAIL: $*" >&2
  echo "--- screen:" >&2
  tmux_ capture-pane -p >&2
  failures=$((failures + 1))
}
pass() { echo "ok: $*"; }

# start WIDTH HEIGHT COMMAND...: the command in a new pane; its exit status
# goes to $work/status when it ends, and the pane then stays as it was left.
start() {
  local width=$1 height=$2
  shift 2
  rm -f "$work/status"
  tmux_ kill-server >/dev/null 2>&1
  starts=$((starts + 1))
  socket="$work/tmux.$starts"
  local command
  printf -v command '%q ' "$@"
  tmux_ new-session -d -x "$width" -y "$height" -c "$work" \
    "$command; echo \$? > $(printf %q "$work/status"); exec sleep 600"
}
row() { tmux_ capture-pane -p | sed -n "${1}p" | sed 's/ *$//'; }
cursor() { tmux_ display-message -p '#{cursor_y},#{cursor_x},#{cursor_flag}'; }
# wait_for SECONDS CONDITION...: polls until CONDITION holds.
wait_for() {
  local limit=$1
  shift
  local deadline=$((SECONDS + limit))
  until "$@"; do
    [ $SECONDS -ge $deadline ] && return 1
    sleep 0.1
  done
}
row_is() { [ "$(row "$1")" = "$2" ]; }
row_matches() { [[ "$(row "$1")" =~ $2 ]]; }
ended() { [ -s "$work/status" ]; }
pass_count() { row 1 | sed -n 's/^pass \([0-9]*\)$/\1/p'; }
# Whether the pass count moves within a second.
counting() {
  local before after
  before=$(pass_count)
  sleep 0.6
  after=$(pass_count)
  [ -n "$before" ] && [ -n "$after" ] && [ "$after" -gt "$before" ]
}

if [ "$own_prefix" = 1 ]; then wineboot -i >/dev/null 2>&1; fi

# 1. The tests that need a console, in a pane larger than 80 x 25 so that the
# window of 90 x 30 fits.
start 100 30 wine "$test_exe" --gtest_brief=1 --gtest_output=xml:tests.xml  # a path inside the pane's directory, as wine reads it
if wait_for 120 ended && [ "$(cat "$work/status")" = 0 ]; then
  skipped=$(grep -c '<skipped' "$work/tests.xml")
  if [ "$skipped" = 0 ]; then pass "tests in the console, none skipped"; else fail "$skipped tests skipped in a console"; fi
else
  fail "tests in the console"
  grep -A3 '<failure' "$work/tests.xml" >&2
fi

# 2. The fixed screen in an 80 x 25 pane: what the terminal's console_demo shows.
start 80 25 wine "$demo_exe" screen "$work/done"
if wait_for 60 test -s "$work/done" && [ "$(cat "$work/done")" = display ]; then
  expected=()
  for i in $(seq 11 30); do expected+=("line $i"); done
  expected+=("$(printf 'a%.0s' $(seq 80))" "bbbbb" "☺♥⌂░█child+back" "" "          BANNER ROW STAYS")
  shown=()
  wait_for 10 row_is 25 "          BANNER ROW STAYS"
  for r in $(seq 1 25); do shown+=("$(row "$r")"); done
  if [ "${shown[*]}" = "${expected[*]}" ] && [ ${#shown[@]} = 25 ]; then
    pass "the screen, row 25 kept while rows 1 to 24 scrolled, PC glyphs"
  else
    fail "the screen differs"
  fi
  if [ "$(cursor)" = "23,0,1" ]; then pass "the cursor shown at row 24, column 1 at the end"; else fail "cursor $(cursor)"; fi
  tmux_ send-keys x
  if wait_for 20 ended && [ "$(cat "$work/status")" = 0 ]; then pass "screen demo ended at a key"; else fail "screen demo did not end"; fi
else
  fail "the screen demo did not draw: $(cat "$work/done" 2>/dev/null)"
fi

# The failure report written straight to standard output from the window's
# bottom: the whole window scrolls, as on the terminal with its scrolling
# region set to rows 1 to 25.
start 80 25 wine "$demo_exe" failure "$work/failed"
if wait_for 60 test -s "$work/failed" && [ "$(cat "$work/failed")" = display ]; then
  expected=()
  for i in $(seq 11 30); do expected+=("line $i"); done
  expected+=("last" "Illegal function call in line No line number in module DARVELO3 at address 0F6A:" "00E7"
    "Hit any key to return to system" "")
  wait_for 10 row_is 24 "Hit any key to return to system"
  shown=()
  for r in $(seq 1 25); do shown+=("$(row "$r")"); done
  if [ "${shown[*]}" = "${expected[*]}" ]; then pass "the failure report scrolls the whole window"; else fail "the failure report"; fi
  # The cursor stays where the report and the prompt left it: a row of its own
  # below them, where the next program starts.
  [ "$(cursor)" = "24,0,1" ] && pass "the cursor shown on a row of its own below the report" || fail "cursor $(cursor) after the report"
  tmux_ send-keys x
  wait_for 20 ended || fail "failure demo did not end"
else
  fail "the failure demo did not draw: $(cat "$work/failed" 2>/dev/null)"
fi

# 3. The keys, in an 80 x 25 pane.
: >"$work/printer.out"
start 80 25 wine "$demo_exe" keys "$work/keys.log" "$work/printer.out"
if ! wait_for 60 row_matches 1 '^pass [0-9]+$'; then
  fail "the keys demo did not start"
  exit 1
fi
[ "$(cursor | cut -d, -f3)" = 0 ] && pass "the cursor hidden while the program runs" || fail "cursor shown while running"

tmux_ send-keys a b
wait_for 5 row_is 2 "keys 61 62" && pass "typed keys kept in the keyboard buffer" || fail "typed keys"

tmux_ send-keys C-s
sleep 0.5
counting && fail "Ctrl+S did not pause" || pass "Ctrl+S pauses"
tmux_ send-keys x
sleep 0.3
counting && row_is 2 "keys 61 62" && pass "another key leaves the pause and is used up" || fail "leaving the pause"

tmux_ send-keys C-p
wait_for 5 row_is 3 "echo on" && pass "Ctrl+P switches printer echo on" || fail "printer echo on"
sleep 0.5
tmux_ send-keys C-p
wait_for 5 row_is 3 "echo off" || fail "printer echo off"
size=$(stat -c %s "$work/printer.out")
sleep 0.5
if [ "$size" -gt 0 ] && [ "$(stat -c %s "$work/printer.out")" = "$size" ] && grep -q 'pass [0-9]* keys 61 62 echo on' "$work/printer.out"; then
  pass "the echo reached the printer while on, and only then"
else
  fail "printer echo: $size bytes"
fi

tmux_ send-keys C-s
sleep 0.5
tmux_ send-keys C-c
sleep 0.5
counting && [ ! -e "$work/keys.log" ] && pass "a break while paused only leaves the pause" || fail "break while paused"

tmux_ send-keys C-c
if wait_for 10 ended && [ "$(cat "$work/status")" = 130 ] && [ "$(cat "$work/keys.log")" = break ]; then
  pass "Ctrl+C is the break"
else
  fail "the break: status $(cat "$work/status" 2>/dev/null), log $(cat "$work/keys.log" 2>/dev/null)"
fi
wait_for 5 row_is 6 "stopped" || fail "the run's end was not drawn"
[ "$(cursor | cut -d, -f3)" = 1 ] && pass "the cursor shown again at the end" || fail "cursor hidden at the end"

# 4. Ctrl+C while a command runs goes to the command, and stops the run once
# the command has ended, whatever the command made of it (cmd.exe's copy
# takes the break and ends 0): exit 130, as for a break between commands.
rm -f "$work/keys.log"
start 80 25 wine "$demo_exe" keys "$work/keys.log" "$work/printer.out"
if wait_for 60 row_matches 1 '^pass [0-9]+$'; then
  tmux_ send-keys c
  if wait_for 10 row_matches 4 '^child [0-9]+$'; then
    sleep 0.3
    tmux_ send-keys C-c
    if wait_for 20 ended && [ "$(cat "$work/status")" = 130 ] && [ "$(cat "$work/keys.log")" = break ]; then
      pass "Ctrl+C while a command runs ends the command and then the run"
    else
      fail "Ctrl+C during a command: status $(cat "$work/status" 2>/dev/null), log $(cat "$work/keys.log" 2>/dev/null)"
    fi
  else
    fail "the command did not start"
  fi
else
  fail "the keys demo did not start again"
fi

if [ "$failures" = 0 ]; then
  echo "all console checks held"
else
  echo "$failures console checks failed" >&2
fi
exit $((failures > 0))
