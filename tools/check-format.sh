#!/usr/bin/env bash
# Fails when a C++ source is not in the project's format (.clang-format), and
# names each such file; `bash tools/check-format.sh --fix` formats them.
# The format is that of Debian 12's clang-format (version 14).
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || { echo "check-format.sh: needs clang-format (apt-get install clang-format)" >&2; exit 1; }
files=()
while IFS= read -r -d '' file; do files+=("$file"); done < <(
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z --cached --others --exclude-standard -- '*.cc' '*.h'
  else
    find . \( -name .git -o -name 'build*' -o -name out \) -prune -o -type f \( -name '*.cc' -o -name '*.h' \) -print0
  fi)
if [ "${1:-}" = --fix ]; then
  clang-format -i "${files[@]}"
  exit 0
fi
bad=()
for file in "${files[@]}"; do
  [ -e "$file" ] || continue
  clang-format --dry-run --Werror "$file" >/dev/null 2>&1 || bad+=("$file")
done
if [ ${#bad[@]} -ne 0 ]; then
  printf '%s\n' "${bad[@]}" | sed 's/^/not in format: /' >&2
  echo "check-format.sh: ${#bad[@]} files differ from .clang-format; bash tools/check-format.sh --fix formats them" >&2
  exit 1
fi
echo "format: every source as .clang-format says"
