#!/usr/bin/env bash
# Runs zorvik on a copy of the sample board and shows what it changed.
#
#   examples/demo.sh PATH-OF-ZORVIK
#
# examples/board is drive C: of a small Opus system: its log is
# C:\OPUS\OPUS.LOG and its file areas are C:\FILES\GAMES, \UTILS, \TEXT and
# \UPLOADS. The demo copies the board to a temporary directory, maps drive C:
# there, runs zorvik on the log, prints its console output and a diff of every
# file that changed, and removes the copy. The repository's board is never
# written. Exit status: zorvik's own (0 for a run that reached the log's end).
set -euo pipefail

zorvik=${1:?usage: demo.sh PATH-OF-ZORVIK}
# The run happens in the scratch directory, so a relative path must be fixed.
[[ $zorvik == */* ]] && zorvik=$(cd "$(dirname "$zorvik")" && pwd)/$(basename "$zorvik")
board=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/board
scratch=$(mktemp -d "${TMPDIR:-/tmp}/zorvik-demo.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

cp -Rp "$board" "$scratch/before"
cp -Rp "$board" "$scratch/C"

# Shows a file's bytes as `cat -A` does: ^M$ is a CR LF line end, ^Z a
# Ctrl-Z, and a line's trailing blanks stand before its ^M$.
show_bytes() { cat -A "$1"; }

echo "== The log's download entries (C:\\OPUS\\OPUS.LOG, $(grep -c . "$board/OPUS/OPUS.LOG") lines in all)"
grep -a 'OPUS DL' "$board/OPUS/OPUS.LOG" | sed 's/\r$//'
echo
echo "== Running, with drive C: mapped to a copy of examples/board:"
echo "\$ ZORVIK_DRIVE_C=$scratch/C zorvik 'C:\\OPUS\\OPUS.LOG'"
status=0
(cd "$scratch" && ZORVIK_DRIVE_C="$scratch/C" "$zorvik" 'C:\OPUS\OPUS.LOG') \
  >"$scratch/console" 2>"$scratch/errors" || status=$?
sed 's/\r$//' "$scratch/console"
if [[ -s $scratch/errors ]]; then
  echo "-- standard error:"
  sed 's/\r$//' "$scratch/errors"
fi
echo "-- exit status: $status"
echo

echo "== What changed on drive C: (shown as by cat -A: ^M\$ ends a CR LF line, ^Z is a Ctrl-Z)"
changed=0
while IFS= read -r -d '' file; do
  name=${file#"$scratch/before/"}
  if ! cmp -s "$file" "$scratch/C/$name"; then
    changed=$((changed + 1))
    diff -u --label "before/$name" --label "after/$name" \
      <(show_bytes "$file") <(show_bytes "$scratch/C/$name") || true
  fi
done < <(find "$scratch/before" -type f -print0 | sort -z)
# Anything zorvik left that was not on the board before (it never should).
(cd "$scratch/C" && find . -type f) | sed 's|^\./||' | sort >"$scratch/after-names"
(cd "$scratch/before" && find . -type f) | sed 's|^\./||' | sort >"$scratch/before-names"
comm -13 "$scratch/before-names" "$scratch/after-names" | sed 's/^/new file: /'
echo "-- $changed of $(wc -l <"$scratch/before-names") files changed; all others, the log among them, are byte for byte as they were."

exit "$status"
