#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for FUZZ_SECONDS seconds (60
# unless set) from a copy of its seed corpus. Fails on any finding; the
# crashing input is left in the scratch directory named at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh --all

seconds=${FUZZ_SECONDS:-60}
jobs=$(nproc 2>/dev/null || echo 2)
# fuzz/targets.txt lists each target with the longest input it is given.
targets=()
declare -A max_len=()
while read -r name _ longest; do
  case $name in '' | '#'*) continue ;; esac
  targets+=("fuzz_$name")
  max_len[fuzz_$name]=$longest
done < fuzz/targets.txt

cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DDARVELO_FUZZ=ON -DDARVELO_TESTS=OFF -DDARVELO_WERROR=ON >/dev/null
cmake --build build-fuzz -j "$jobs" --target "${targets[@]}"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/darvelo-fuzz.XXXXXX")

failed=()
for target in "${targets[@]}"; do
  name=${target#fuzz_}
  corpus="$scratch/$name/corpus"
  artifacts="$scratch/$name/artifacts/"
  mkdir -p "$corpus" "$artifacts"
  cp fuzz/corpus/"$name"/* "$corpus"/
  extra=()
  [ -f "fuzz/$name.dict" ] && extra+=("-dict=fuzz/$name.dict")
  echo "== $target for ${seconds}s"
  if ! ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      "build-fuzz/bin/$target" "${extra[@]}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -max_len="${max_len[$target]}" -artifact_prefix="$artifacts" -print_final_stats=1 "$corpus" \
      >"$scratch/$name/log" 2>&1; then
    failed+=("$target")
    tail -n 40 "$scratch/$name/log"
  fi
  grep -E '^(Done|stat::number_of_executed_units)' "$scratch/$name/log" | head -1 || true
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "findings in: ${failed[*]} (inputs and logs under $scratch)" >&2
  exit 1
fi
rm -rf "$scratch"
echo "no findings"
