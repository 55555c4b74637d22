# Sourced by the guest's scripts: the test board and what is where on it.
#
# make_board BOARD WORK   a board in BOARD: sort.dat (CR LF), UPLOADS/ with five
#                         uploads of random bytes listed in UPLOADS/FILES.BBS
#                         with their category codes (one with a continuation
#                         line), FILES/GAMES, FILES/TEXT, FILES/UTIL; the
#                         uploads' SHA-256 sums in WORK/sums, the description
#                         lines (without CR) in WORK/descriptions
# places BOARD WORK NAME  where the upload NAME is whole: "up", "cat", "both"
#                         or "none" (then with each place's size, - for none)
board_names=(MAZE.ZIP NOTES.TXT DISKFIX.ARC CHESS.ZIP POEMS.TXT)
board_codes=(GAM TXT UTL GAM TXT)
board_sizes=(3000 70001 250000 9000 409600)

category_of() {
  case $1 in GAM) echo FILES/GAMES ;; TXT) echo FILES/TEXT ;; UTL) echo FILES/UTIL ;; esac
}

code_of() {
  local i
  for i in "${!board_names[@]}"; do [ "${board_names[i]}" = "$1" ] && echo "${board_codes[i]}"; done
}

make_board() {
  local board=$1 work=$2 i
  mkdir -p "$board/UPLOADS" "$board/FILES/GAMES" "$board/FILES/TEXT" "$board/FILES/UTIL"
  printf 'UPLOADS\\\r\nUPLOADS\\FILES.BBS\r\nFILES\\GAMES\\,GAM\r\nFILES\\TEXT\\,TXT\r\nFILES\\UTIL\\,UTL\r\n' >"$board/sort.dat"
  : >"$board/UPLOADS/FILES.BBS"
  for i in "${!board_names[@]}"; do
    head -c "${board_sizes[i]}" /dev/urandom >"$board/UPLOADS/${board_names[i]}"
    printf '%-12s %6d 01-03-27 %-30s%s\r\n' "${board_names[i]}" "${board_sizes[i]}" "Upload number $i" \
      "${board_codes[i]}" >>"$board/UPLOADS/FILES.BBS"
    [ "$i" = 2 ] && printf '             | and its second line\r\n' >>"$board/UPLOADS/FILES.BBS"
  done
  (cd "$board/UPLOADS" && sha256sum "${board_names[@]}") >"$work/sums"
  tr -d '\r' <"$board/UPLOADS/FILES.BBS" >"$work/descriptions"
}

sum_of() { awk -v n="$2" '$2 == n { print $1 }' "$1/sums"; }
bytes_are() { [ -f "$1" ] && [ "$(sha256sum <"$1" | cut -d' ' -f1)" = "$2" ]; }
size_or_dash() { stat -c %s "$1" 2>/dev/null || echo -; }

places() {
  local board=$1 work=$2 name=$3 sum up=0 cat=0 category
  sum=$(sum_of "$work" "$name")
  category=$board/$(category_of "$(code_of "$name")")
  bytes_are "$board/UPLOADS/$name" "$sum" && up=1
  bytes_are "$category/$name" "$sum" && cat=1
  case $up$cat in
    10) echo up ;;
    01) echo cat ;;
    11) echo both ;;
    *) echo "none($(size_or_dash "$board/UPLOADS/$name")/$(size_or_dash "$category/$name"))" ;;
  esac
}
