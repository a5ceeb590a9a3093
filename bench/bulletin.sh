#!/usr/bin/env bash
# Times a bulletin of a large board: 10,000 areas of 100 lines each (one
# line in ten a continuation, most entries counted, counters in several
# forms), zorvik --bulletin FILE --top-per-area 10 without a log. Target:
# under a second.
#
#   bench/bulletin.sh [AREAS] [LINES] [RUNS]       default: 10000 100 3
#
# Environment: ZORVIK=/path/to/zorvik (default: build/default/src/zorvik,
# built first), TMPDIR=/dir for the scratch board (default /tmp).
set -euo pipefail
areas=${1:-10000}
lines=${2:-100}
runs=${3:-3}
here=$(cd "$(dirname "$0")/.." && pwd)
if [[ -z ${ZORVIK:-} ]]; then
  cmake --preset default >/dev/null && cmake --build --preset default --target zorvik >/dev/null
  ZORVIK=$here/build/default/src/zorvik
fi
board=$(mktemp -d "${TMPDIR:-/tmp}/zorvik-bulletin.XXXXXX")
trap 'rm -rf "$board"' EXIT
awk -v areas="$areas" -v lines="$lines" -v root="$board" 'BEGIN {
  srand(1)
  for (a = 0; a < areas; a++) {
    dir = sprintf("%s/files/a%05d", root, a)
    list = dir "/FILES.BBS"
    system("mkdir -p " dir)
    printf "- Area %d\r\n", a > list
    for (l = 1; l < lines; l++) {
      if (l % 10 == 0) { printf "              more about the file before\r\n" > list; continue }
      r = int(rand() * 10)
      if (r == 0)      field = ""
      else if (r == 1) field = sprintf("<#%X> ", int(rand() * 900))
      else             field = sprintf("<%d> ", int(rand() * 1200))
      printf "F%07d.ZIP  %sA file of area %d, line %d\r\n", l, field, a, l > list
    }
    close(list)
  }
}'
echo "board: $areas areas x $lines lines, $(du -sh "$board" | cut -f1)"
best=
for ((run = 1; run <= runs; run++)); do
  start=$(date +%s%N)
  ZORVIK_DRIVE_C=$board "$ZORVIK" -q --bulletin "$board/BULL.TXT" --top-per-area 10
  end=$(date +%s%N)
  ms=$(( (end - start) / 1000000 ))
  echo "run $run: $ms ms"
  if [[ -z $best || $ms -lt $best ]]; then best=$ms; fi
done
echo "best: $best ms (target: under 1000 ms); bulletin $(wc -c <"$board/BULL.TXT") bytes"
(( best < 1000 ))
