#!/usr/bin/env bash
# Fails when a source includes a header of a layer it may not use. The layers,
# lowest first, and what each may include besides itself (docs/ARCHITECTURE.md):
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A may=(
  [base]=""
  [text]="base"
  [textio]="base text"
  [console]="base text"
  [control]="base text textio console"
  [sorter]="base text textio console control"
  [cmd]="base text textio"
  [host/posix]="base text textio console control sorter cmd"
  [host/win32]="base text textio console control sorter cmd"
  [app]="base text textio console control sorter cmd host/posix host/win32"
  [testing]="base text textio console control sorter cmd host/posix host/win32 app"
)
# A layer's own tests (and the demo programs that tests drive) may also use
# the test support and the host they run on.
test_extra="testing host/posix host/win32"

# The folder of an included path: "host/posix" for host/posix/x.h, else the first part.
folder_of() {
  case $1 in
    host/*/*) echo "${1%/*}" ;;
    */*) echo "${1%%/*}" ;;
    *) echo "" ;;
  esac
}

bad=0
for layer in "${!may[@]}"; do
  [ -d "$layer" ] || continue
  while IFS= read -r -d '' file; do
    allowed=" $layer ${may[$layer]} "
    case $file in *_test.cc | *_demo.cc) allowed+="$test_extra " ;; esac
    while IFS= read -r line; do
      included=$(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' <<<"$line")
      [ -n "$included" ] || continue
      target=$(folder_of "$included")
      [ -n "$target" ] || continue
      if [[ $allowed != *" $target "* ]]; then
        echo "$file includes $included: $layer may not use $target" >&2
        bad=1
      fi
    done < "$file"
  done < <(find "$layer" -maxdepth 1 -type f \( -name '*.h' -o -name '*.cc' \) -print0)
done
[ $bad -eq 0 ] && echo "layers: every include goes down"
exit $bad
