#!/bin/bash
# darvelo-cmd carries out one command and ends: it links no code of
# terminals, keyboards or serial lines. The same names are looked for in
# darvelo, which must have them, so that a renamed class cannot make the
# check pass by finding nothing anywhere.
set -euo pipefail
bin=${1:?usage: companion_symbols_test.sh BIN_DIR}
pattern='TerminalModeHold|TerminalSession|PosixTerminal|PosixKeyboard|\btc[gs]etattr\b|\bcfmakeraw\b'

symbols() { { nm -C "$1"; nm -D "$1"; } 2>/dev/null; }

# grep reads all (no -q): under pipefail, nm cut short would fail the pipe.
if ! symbols "$bin/darvelo" | grep -E "$pattern" >/dev/null; then
  echo "darvelo shows none of the terminal's names; the pattern is out of date" >&2
  exit 1
fi
if found=$(symbols "$bin/darvelo-cmd" | grep -E "$pattern"); then
  echo "darvelo-cmd links terminal code:" >&2
  echo "$found" | head -20 >&2
  exit 1
fi
echo "darvelo-cmd links no terminal code"
