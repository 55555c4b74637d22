#!/usr/bin/env bash
# The screens and the log that README.md shows, made by the program itself on
# a sample board, so that they stay true: `darvelo TEST` and a sort in an 80x25
# terminal (tmux), a failure's screen, and a sort with its output redirected
# in which one move is not made, all on the example board of docs/examples.
#
#   bash tools/readme-screens.sh [--check | --update] [BUILD_DIR]   (default: build)
#
# Without an option it prints each block. --update writes them into README.md
# between its "<!-- screen: NAME -->" and "<!-- end screen -->" lines;
# --check fails when README.md shows anything else (the test command runs it).
set -euo pipefail
cd "$(dirname "$0")/.."
mode=print
case ${1:-} in --check | --update) mode=${1#--}; shift ;; esac
build=${1:-build}
bin=$(realpath "$build/bin")
[ -x "$bin/darvelo" ] && [ -x "$bin/darvelo-cmd" ] || { echo "readme-screens.sh: build $build first" >&2; exit 1; }
command -v tmux >/dev/null || { echo "readme-screens.sh: needs tmux (apt-get install tmux)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/darvelo-screens.XXXXXX")
socket="$work/tmux"
# The board lies in /tmp/bbs, a path that is the same on every machine, since
# the screens show it; one run of this script at a time has it.
bbs=/tmp/bbs
exec 9>"$bbs.lock"
flock 9
trap 'tmux -S "$socket" kill-server >/dev/null 2>&1 || true; rm -rf "$work" "$bbs"' EXIT

# The example board that the package ships, copied afresh to `$1`.
board() {
  rm -rf "$1" && cp -r docs/examples/board "$1"
}

# screen NAME DIRECTORY ARGS...: darvelo in an 80x25 terminal; the rows once it has ended.
screen() {
  local name=$1 dir=$2
  shift 2
  local status="$work/$name.status" line
  printf -v line '%q ' "$bin/darvelo" "$@"
  tmux -S "$socket" kill-server >/dev/null 2>&1 || true
  socket="$work/tmux.$name"
  tmux -S "$socket" -f /dev/null new-session -d -x 80 -y 25 -c "$dir" \
    "env -u COMSPEC LANG=C.UTF-8 TERM=screen $line; echo \$? >$status.tmp; mv $status.tmp $status; exec sleep 600"
  tmux -S "$socket" set -g status off >/dev/null
  local deadline=$((SECONDS + 30))
  # A failure ends at the key prompt: answer it once it shows.
  until [ -s "$status" ]; do
    if tmux -S "$socket" capture-pane -p | grep -q 'Hit any key to return to system'; then
      tmux -S "$socket" send-keys x
    fi
    [ $SECONDS -lt $deadline ] || { echo "readme-screens.sh: $name did not end" >&2; exit 1; }
    sleep 0.1
  done
  sleep 0.2
  tmux -S "$socket" capture-pane -p | sed -e 's/[[:space:]]*$//' -e 's/^/    /' -e 's/^ *$//'
}

blocks="$work/blocks"
mkdir -p "$blocks"
board "$bbs"
screen test "$bbs" TEST >"$blocks/test"
screen sort "$bbs" >"$blocks/sort"
board "$bbs"
rm "$bbs/uploads/files.bbs"
screen failure "$bbs" >"$blocks/failure"
board "$bbs"
# A category whose directory is missing: that move is not made, and says why.
rm -r "$bbs/files/util"
(cd "$bbs" && env -u COMSPEC "$bin/darvelo" >"$work/sort.log" 2>&1 </dev/null) || true
{
  printf '    $ darvelo >sort.log 2>&1; cat sort.log\n'
  tr -d '\r' <"$work/sort.log" | sed -e 's/^/    /' -e 's/^ *$//'
} >"$blocks/log"

case $mode in
  print)
    for name in test sort failure log; do
      echo "<!-- screen: $name -->"
      cat "$blocks/$name"
      echo "<!-- end screen -->"
    done
    ;;
  update | check)
    # Each block between its markers, indented as code, a blank line either side.
    awk -v dir="$blocks" '
      /^<!-- screen: [a-z]+ -->$/ {
        print; name = $3; skipping = 1
        print ""
        while ((getline line < (dir "/" name)) > 0) print line
        close(dir "/" name)
        print ""
        next
      }
      /^<!-- end screen -->$/ { skipping = 0 }
      !skipping { print }
    ' README.md >"$work/README.md"
    if [ "$mode" = update ]; then
      cp "$work/README.md" README.md
    elif ! diff -u README.md "$work/README.md" >&2; then
      echo "README.md does not show what the program shows: run bash tools/readme-screens.sh --update" >&2
      exit 1
    fi
    ;;
esac
