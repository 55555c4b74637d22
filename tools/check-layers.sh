#!/usr/bin/env bash
# Fails when a source includes a header of a layer it may not use, or lies in
# a folder that no rule covers (docs/ARCHITECTURE.md).
#
#   bash tools/check-layers.sh [ROOT]      (default: this repository)
#
# Every .h and .cc under ROOT is read, in every subfolder, and both forms of
# include: "sorter/x.h" and <sorter/x.h>. An include whose first part is not a
# folder of ROOT's sources is a system header and is not checked. A file
# belongs to the layer of its top folder (host/NAME for a host), whatever
# subfolder it lies in. The hosts are the folders host/*/; the files at the
# top of host/ (host/host.h) are what every host gives the programs.
set -euo pipefail
root=${1:-"$(dirname "$0")/.."}
cd "$root"

# The layers, lowest first, and what each may include besides itself.
declare -A may=(
  [base]=""
  [text]="base"
  [textio]="base text"
  [console]="base text"
  [control]="base text textio console"
  [sorter]="base text textio console control"
  [cmd]="base text textio"
)
hosts=()
for dir in host/*/; do
  [ -d "$dir" ] && hosts+=("${dir%/}")
done
below_hosts="base text textio console control sorter cmd"
# What every host gives the programs (host/host.h) knows of no host.
may[host]=$below_hosts
# A host implements the interfaces of the layers below it and what every
# host gives, and knows of no program and of no other host but those its
# host.cmake says it is built of (Linux's of the portable POSIX parts).
for h in "${hosts[@]}"; do
  built_of=""
  if [ -f "$h/host.cmake" ]; then
    for folder in $(sed -n 's/^[[:space:]]*set(DARVELO_HOST_FOLDERS[[:space:]]\+\([^)]*\)).*/\1/p' "$h/host.cmake"); do
      [ "host/$folder" != "$h" ] && built_of+=" host/$folder"
    done
  fi
  may[$h]="$below_hosts host$built_of"
done
# The programs' entry points take the host built through host/host.h and name none.
may[app]="$below_hosts host"
# What tests share, and the tests, benchmarks and fuzz targets: everything
# the programs are made of, and their own folder; none includes another's.
may[testing]="$below_hosts host ${hosts[*]} app"
for aside in tests fuzz bench; do may[$aside]="$below_hosts host ${hosts[*]} app testing"; done
# A layer's own tests may also use the test support and the hosts; a program
# that tests drive lives beside the tests (testing/, tests/).
test_extra="testing host ${hosts[*]}"

# The layer of a file or of an included path: host/NAME for host/NAME/..., else its first part.
layer_of() {
  case $1 in
    host/*/*) local rest=${1#host/}; echo "host/${rest%%/*}" ;;
    */*) echo "${1%%/*}" ;;
    *) echo "" ;;
  esac
}

# The top folders that hold sources: an include that starts with one of them is the project's own.
declare -A project=()
sources=()
while IFS= read -r -d '' file; do
  file=${file#./}
  sources+=("$file")
  top=${file%%/*}
  [ "$top" != "$file" ] && project[$top]=1
done < <(find . \( -name .git -o -name 'build*' -o -name out \) -prune -o -type f \( -name '*.h' -o -name '*.cc' \) -print0)

bad=0
for file in "${sources[@]}"; do
  layer=$(layer_of "$file")
  if [ -z "$layer" ] || [ -z "${may[$layer]+known}" ]; then
    echo "$file: the folder ${layer:-.} is not a layer the rules know: add it to tools/check-layers.sh and docs/ARCHITECTURE.md" >&2
    bad=1
    continue
  fi
  allowed=" $layer ${may[$layer]} "
  case $file in *_test.cc) allowed+="$test_extra " ;; esac
  while IFS= read -r included; do
    top=${included%%/*}
    [ "$top" != "$included" ] && [ -n "${project[$top]:-}" ] || continue
    target=$(layer_of "$included")
    if [[ $allowed != *" $target "* ]]; then
      echo "$file includes $included: $layer may not use $target" >&2
      bad=1
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]\([^">]*\)[">].*/\1/p' "$file")
done
[ $bad -eq 0 ] && echo "layers: every include goes down, every folder is known"
exit $bad
