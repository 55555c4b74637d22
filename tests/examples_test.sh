#!/usr/bin/env bash
# The example board that the package ships sorts as its README says: TEST
# reads its sort.dat as it is, and a sort moves each upload into its category.
set -euo pipefail
bin=$1
examples=$(realpath "$(dirname "$0")/../docs/examples")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$examples/board" "$work/board"

report=$(env -u COMSPEC "$bin/darvelo" -C "$work/board" TEST </dev/null | tr -d '\r')
for line in 'New uploads go to:                     UPLOADS\' 'FILES\GAMES\............................GAM' \
            'FILES\TEXT\.............................TXT' 'FILES\UTIL\.............................UTL'; do
  grep -qxF "$line" <<<"$report" || { echo "TEST does not show: $line"; echo "$report"; exit 1; }
done

env -u COMSPEC "$bin/darvelo" -C "$work/board" --move-descriptions </dev/null >"$work/log" 2>&1 ||
  { echo "the sort failed:"; cat "$work/log"; exit 1; }
for moved in files/games/maze.zip files/text/notes.txt files/util/diskfix.arc; do
  name=${moved##*/}
  [ -f "$work/board/$moved" ] && [ ! -e "$work/board/uploads/$name" ] || { echo "not moved: $name"; cat "$work/log"; exit 1; }
  cmp -s "$examples/board/uploads/$name" "$work/board/$moved" || { echo "$moved differs from the upload"; exit 1; }
done
# Each description line went with its upload (the maze's second line with it),
# after the category's own lines; the upload description file is left empty.
expect_lines() {
  local file=$1
  shift
  [ "$(cat "$work/board/$file")" = "$(printf '%s\r\n' "$@")" ] || { echo "$file holds:"; cat -A "$work/board/$file"; exit 1; }
}
expect_lines files/games/files.bbs 'CHESS.ZIP    4096 11-02-26 Chess against the computer    GAM' \
  'MAZE.ZIP     1024 12-20-26 A little maze game            GAM' '             | three levels, for two players'
expect_lines files/text/files.bbs 'RULES.TXT     300 10-14-26 The rules of the board        TXT' \
  'NOTES.TXT     512 12-21-26 Notes on the board            TXT'
expect_lines files/util/files.bbs 'UNZIP.EXE   16384 09-30-26 Unpacks .ZIP archives         UTL' \
  'DISKFIX.ARC  2048 12-21-26 A disk utility                UTL'
[ ! -s "$work/board/uploads/files.bbs" ] || { echo "uploads/files.bbs still holds:"; cat "$work/board/uploads/files.bbs"; exit 1; }
# A second night finds nothing to do and ends 0.
env -u COMSPEC "$bin/darvelo" -C "$work/board" --move-descriptions </dev/null >"$work/log" 2>&1 ||
  { echo "the second night failed:"; cat "$work/log"; exit 1; }
# The cron line and the service run the same loop; the shell reads both.
sh -n -c "$(sed -n 's/^15 3 \* \* \* bbs  //p' "$examples/darvelo.cron")"
# The manual shows the same cron line and service command as the files.
manual=$(sed 's/\\-/-/g; s/\\(aq/'"'"'/g' "$examples/../darvelo.1")
for recipe in "$(grep '^STATE_DIRECTORY=' "$examples/darvelo.cron")" "$(grep '^15 3 ' "$examples/darvelo.cron")" \
              "$(grep '^StateDirectory=' "$examples/darvelo-sort.service")" "$(grep '^ExecStart=' "$examples/darvelo-sort.service")"; do
  grep -qxF -- "$recipe" <<<"$manual" || { echo "darvelo.1 does not show: $recipe"; exit 1; }
done
# The cron file as shipped, for a system user: a home of /nonexistent, no
# XDG variables, cron's own environment, the file's STATE_DIRECTORY line and
# its command, with the board's directory where the test keeps it.
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
  chmod 755 "$work"
  mkdir "$work/bin" && cp "$bin/darvelo" "$bin/darvelo-cmd" "$work/bin/"
  rm -rf "$work/board" && cp -r "$examples/board" "$work/board" && chown -R 65534:65534 "$work/board"
  state=$(sed -n 's/^STATE_DIRECTORY=//p' "$examples/darvelo.cron" | sed "s|/srv/bbs|$work/board|")
  job=$(sed -n 's/^15 3 \* \* \* bbs  //p' "$examples/darvelo.cron" | sed "s|/srv/bbs|$work/board|")
  env -i HOME=/nonexistent LOGNAME=nobody SHELL=/bin/sh PATH="$work/bin:/usr/bin:/bin" STATE_DIRECTORY="$state" \
    setpriv --reuid=65534 --regid=65534 --clear-groups sh -c "$job" </dev/null >"$work/log" 2>&1 ||
    { echo "the cron file's job failed as a system user:"; cat "$work/log"; exit 1; }
  [ -f "$work/board/files/games/maze.zip" ] && [ ! -e "$work/board/uploads/maze.zip" ] ||
    { echo "the cron file's job moved nothing as a system user"; cat "$work/log"; exit 1; }
  [ -d "$state" ] && [ -z "$(ls -A "$state")" ] || { echo "records left in $state:"; ls -la "$state"; exit 1; }
fi
echo "the example board sorts as its README says"
