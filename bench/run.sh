#!/usr/bin/env bash
# Times zorvik against the fair floor (bench/floor.cc: the reads, checks, lock,
# search for the file's entries and list rewrites any download counter must
# do, done as cheaply as a hand-written program can) on a generated board;
# for a log of noise lines only, against grep -c "OPUS DL" on the same log.
#
#   bench/run.sh [small|medium|large|list|noise|all] [RUNS]     default: medium 3
#
#   size     areas x files   download entries   other log lines   lists
#   small       20 x    200             2,000            20,000   0.3 MB
#   medium      20 x  2,000            10,000           100,000   2.8 MB
#   large       30 x 10,000             5,000            50,000    21 MB
#   list         1 x 100,000              100             1,000   5.5 MB
#   noise        1 x      1                 0         4,000,000      -
#
# all runs each of them in turn (about 15 minutes with 3 runs on a busy
# machine) and ends with a table of the ratios and peak memory.
#
# large is trimmed (30 areas and 5,000 entries) so that one run of each
# program stays under a minute on a busy machine; list is one list of about
# 100,000 lines.
#
# Environment:
#   ZORVIK=/path/to/zorvik   time this binary; the program is then not built
#   SEED=N                   board seed (default 1); same seed, same board
#   TMPDIR=/dir              where the scratch boards go (default /tmp)
#   STATE=0                  no --state runs (for a binary without the option)
#   FLOOR_OPTIONS=--no-search  time the floor that writes the lists back as
#                            read, without finding the entries in them
#
# Builds zorvik with the default preset (release with debug info), builds the
# bench tools (with the project if it includes bench/, else on their own in
# build/bench), generates one board, then runs zorvik and the floor RUNS times
# each (an odd RUNS above 1 is taken one higher), interleaved (the order swaps
# every run, so that a slow spell of a shared machine hits both and each
# program runs first in half the pairs), each on a fresh copy of the board
# (copying is not timed). Prints wall time (median, min-max), CPU time, peak
# memory (max RSS), entries per second and the ratio zorvik/floor (median and
# min-max of the ratios of the runs paired in time, and the median by which
# ran first), checks that zorvik raised the counters by one per entry (up to
# 999) and that the floor left the lists as zorvik did. Each round also times
# zorvik --state with a fresh state file (not for the noise log, nor with
# STATE=0, for a binary without the option) and prints its ratio to the plain
# run (the target is at most 1.25).
# Exit status: 0 on success, 1 if a build, a run or a check failed.
set -euo pipefail
export LC_ALL=C  # decimal points in figures, plain sorting

size=${1:-medium}
runs=${2:-3}
if [[ $size == all ]]; then
  summary=$(mktemp)
  trap 'rm -f "$summary"' EXIT
  status=0
  for each in small medium large list noise; do
    echo "== $each" >&2
    "${BASH_SOURCE[0]}" "$each" "$runs" | tee -a "$summary" || status=1
    # Built once is enough.
    export ZORVIK=${ZORVIK:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build/default/src/zorvik}
  done
  printf '\n%-8s %-44s %s\n' size ratio "max RSS zorvik / other"
  awk '/^zorvik benchmark, / { size = $3; sub(":", "", size) }
       /^zorvik / && NF > 3 { rss = $(NF - 2) " " $(NF - 1) }
       /^(floor|grep) / && NF > 3 { other = $(NF - 2) " " $(NF - 1) }
       /^ratio / { sub(/^ratio /, ""); printf "%-8s %-44s %s / %s\n", size, $0, rss, other }
       /^cpu ratio / { printf "%-8s %s\n", "", $0 }' "$summary"
  exit $status
fi
others=
case $size in
  small) areas=20 files=200 entries=2000 ;;
  medium) areas=20 files=2000 entries=10000 ;;
  large) areas=30 files=10000 entries=5000 ;;
  list) areas=1 files=100000 entries=100 others=1000 ;;
  noise) areas=1 files=1 entries=0 others=4000000 ;;
  *) echo "usage: $0 [small|medium|large|list|noise|all] [RUNS]" >&2; exit 2 ;;
esac
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "$0: RUNS must be a positive number" >&2; exit 2; }
# Each program runs first in as many pairs as the other (an odd count above
# 1 gets one pair more): the place in a pair can favour one of them (it did
# in some sets on a journaled file system), and an odd count would give one
# program the first place once more.
if ((runs > 1 && runs % 2 == 1)) && [[ $size != noise ]]; then runs=$((runs + 1)); fi

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
tmp=$(mktemp -d "${TMPDIR:-/tmp}/zorvik-bench.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

# Runs a build step in the source tree (presets are found from there),
# quietly; shows its output only if it fails.
build() {
  if ! (cd "$repo" && "$@") >"$tmp/build.log" 2>&1; then
    tail -n 30 "$tmp/build.log" >&2
    echo "$0: build step failed: $*" >&2
    exit 1
  fi
}

# The bench tools come with the preset build when the project includes
# bench/ (it does unless ZORVIK_BUILD_BENCHMARKS is off); else on their own.
tool_targets=(bench_make_board bench_floor bench_measure)
tools=$repo/build/default/bench
hooked=0
if [[ -z ${ZORVIK:-} ]]; then
  echo "building zorvik (preset default)..." >&2
  build cmake --preset default
  targets=(zorvik)
  if grep -q 'bench_floor' "$repo/build/default/build.ninja"; then
    hooked=1
    targets+=("${tool_targets[@]}")
  fi
  build cmake --build --preset default --target "${targets[@]}"
  ZORVIK=$repo/build/default/src/zorvik
fi
[[ -x $ZORVIK ]] || { echo "$0: no zorvik binary at $ZORVIK" >&2; exit 1; }
ZORVIK=$(cd "$(dirname "$ZORVIK")" && pwd)/$(basename "$ZORVIK")

if ! ((hooked)); then
  echo "building bench tools (build/bench)..." >&2
  tools=$repo/build/bench
  build cmake -S "$repo/bench" -B "$tools" -DCMAKE_BUILD_TYPE=Release
  build cmake --build "$tools" --target "${tool_targets[@]}"
fi

board=$tmp/board
"$tools/bench_make_board" "$board" "$areas" "$files" "$entries" "${SEED:-1}" $others >&2

# Sum of the "<n>" counters in all lists of a board.
counter_sum() {
  cat "$1"/FILES/*/FILES.BBS |
    awk '/^[^- \r]/ && $2 ~ /^<[0-9]+>$/ { s += substr($2, 2, length($2) - 2) } END { printf "%d\n", s }'
}
before=$(counter_sum "$board")

# How much one zorvik run must add to that sum: one per entry, except that a
# counter stops at 999.
expected=$(awk -v ceiling=999 '
  FILENAME ~ /OPUS\.LOG$/ {
    at = index($0, "OPUS DL")
    if (at == 0 || at + 6 > 80) next
    path = substr($0, at + 10); sub(/[ \r].*/, "", path)
    split(path, part, "\\"); downloads[part[3] "/" part[4]]++
    next
  }
  FNR == 1 { n = split(FILENAME, dir, "/"); area = dir[n - 1] }
  /^[^- \r]/ { start[area "/" toupper($1)] = ($2 ~ /^<[0-9]+>$/) ? substr($2, 2, length($2) - 2) : 0 }
  END {
    for (f in downloads) {
      to = start[f] + downloads[f]
      sum += (to > ceiling ? ceiling : to) - start[f]
    }
    printf "%d\n", sum
  }' "$board/OPUS.LOG" "$board"/FILES/*/FILES.BBS)
raised=

# Times one program on a fresh copy of the board (the noise log is only
# read: no copy), with any further options given before the log; appends its
# figures to $tmp/NAME.times ("wall cpu rss status").
timed_run() {
  local name=$1 program=$2 dir=$board
  shift 2
  rm -rf "$tmp/run" "$tmp/cwd"
  if [[ $size != noise ]]; then
    cp -a "$board" "$tmp/run"
    dir=$tmp/run
  fi
  mkdir "$tmp/cwd"
  sync
  local status=0
  (cd "$tmp/cwd" && ZORVIK_DRIVE_C=$dir "$tools/bench_measure" "$tmp/result" \
     "$program" "$@" "$dir/OPUS.LOG") >"$tmp/$name.out" 2>&1 || status=$?
  # grep -c answers 1 when it counted nothing.
  if ((status != 0)) && ! [[ $name == grep && $status == 1 ]]; then
    tail -n 20 "$tmp/$name.out" >&2
    echo "$0: $name exited with status $status" >&2
    exit 1
  fi
  cat "$tmp/result" >>"$tmp/$name.times"
  # What the first run of each program left in the lists, to compare.
  if [[ $size != noise && ! -e $tmp/$name.lists ]]; then
    cat "$dir"/FILES/*/FILES.BBS | cksum >"$tmp/$name.lists"
  fi
  if [[ $name == zorvik && -z $raised && $size != noise ]]; then
    raised=$(( $(counter_sum "$tmp/run") - before ))
  fi
  if [[ $name == state && -z $raised_state ]]; then
    raised_state=$(( $(counter_sum "$tmp/run") - before ))
  fi
}
raised_state=
state=${STATE:-1}
[[ $size == noise ]] && state=0

# The other program of the pair: the floor, or grep for the noise log.
other_options=()
if [[ $size == noise ]]; then
  other=grep
  printf '#!/bin/sh\nexec grep -c "OPUS DL" "$@"\n' >"$tmp/grep-c"
  chmod +x "$tmp/grep-c"
  other_program=$tmp/grep-c
else
  other=floor
  other_program=$tools/bench_floor
  read -r -a other_options <<<"${FLOOR_OPTIONS:-}"
fi

for ((i = 1; i <= runs; i++)); do
  if ((i % 2)); then
    timed_run zorvik "$ZORVIK"
    timed_run "$other" "$other_program" "${other_options[@]}"
  else
    timed_run "$other" "$other_program" "${other_options[@]}"
    timed_run zorvik "$ZORVIK"
  fi
  # The same run with a fresh state file (in the fresh working directory):
  # the whole log is counted, the state written before every rewrite.
  ((state)) && timed_run state "$ZORVIK" --state state
  printf 'run %d/%d: zorvik %.3f s, %s %.3f s\n' "$i" "$runs" \
    "$(tail -n 1 "$tmp/zorvik.times" | cut -d' ' -f1)" "$other" "$(tail -n 1 "$tmp/$other.times" | cut -d' ' -f1)" >&2
done

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
column_of() { awk -v c="$2" '{ print $c }' "$tmp/$1.times"; }

printf '\nzorvik benchmark, %s: %d areas x %d files, %d download entries, %s other log lines, runs: %d each, interleaved\n' \
  "$size" "$areas" "$files" "$entries" "${others:-$((10 * entries))}" "$runs"
printf '%s cores, load %s, scratch on %s\n' "$(nproc)" "$(cut -d' ' -f1-3 /proc/loadavg)" \
  "$(df -PT "$tmp" | awk 'NR == 2 { print $7 " (" $2 ")" }')"
printf '%-8s %12s %17s %12s %10s %11s\n' "" "wall median" "wall min-max" "cpu median" "max RSS" "entries/s"
names=(zorvik "$other")
((state)) && names+=(state)
for name in "${names[@]}"; do
  wall=$(column_of "$name" 1 | median)
  lo=$(column_of "$name" 1 | sort -g | head -n 1)
  hi=$(column_of "$name" 1 | sort -g | tail -n 1)
  cpu=$(column_of "$name" 2 | median)
  rss=$(column_of "$name" 3 | sort -n | tail -n 1)
  printf '%-8s %10.3f s %7.3f-%7.3f s %10.3f s %6.1f MiB %11.0f\n' "$name" "$wall" "$lo" "$hi" "$cpu" \
    "$(awk -v k="$rss" 'BEGIN { print k / 1024 }')" "$(awk -v e="$entries" -v w="$wall" 'BEGIN { print e / w }')"
  declare "wall_$name=$wall"
done
# The ratio of each pair of runs made one after the other.
paste -d' ' <(column_of zorvik 1) <(column_of "$other" 1) |
  awk '{ print $1 / $2 }' >"$tmp/ratios"
printf 'ratio zorvik/%s (wall): median %.2f, min-max %.2f-%.2f over %d pairs\n' "$other" \
  "$(median <"$tmp/ratios")" "$(sort -g "$tmp/ratios" | head -n 1)" "$(sort -g "$tmp/ratios" | tail -n 1)" "$runs"
# The same by which program ran first in the pair (odd pairs: zorvik).
if ((runs > 1)); then
  printf 'by order: median %.2f with zorvik first, %.2f with %s first\n' \
    "$(awk 'NR % 2 == 1' "$tmp/ratios" | median)" "$(awk 'NR % 2 == 0' "$tmp/ratios" | median)" "$other"
fi
# CPU time (user and system) varies less than wall time on a shared machine,
# where the disk's fsync dominates the wall time.
paste -d' ' <(column_of zorvik 2) <(column_of "$other" 2) |
  awk '$2 > 0 { print $1 / $2 }' >"$tmp/cpu-ratios"
if [[ -s $tmp/cpu-ratios ]]; then
  printf 'cpu ratio zorvik/%s: median %.2f, min-max %.2f-%.2f\n' "$other" "$(median <"$tmp/cpu-ratios")" \
    "$(sort -g "$tmp/cpu-ratios" | head -n 1)" "$(sort -g "$tmp/cpu-ratios" | tail -n 1)"
fi
if ((state)); then
  state_ratio=$(awk -v s="$wall_state" -v z="$wall_zorvik" 'BEGIN { printf "%.2f", s / z }')
  printf 'ratio zorvik --state/zorvik (wall): %s (target: at most 1.25, %s)\n' "$state_ratio" \
    "$(awk -v r="$state_ratio" 'BEGIN { print (r <= 1.25) ? "met" : "NOT met" }')"
fi
if [[ $size == noise ]]; then
  printf 'check: %s\n' "$(tail -n 1 "$tmp/grep.out") lines hold OPUS DL"
  exit 0
fi
if ((raised == expected)); then
  note=
  ((expected < entries)) && note=', some counters at 999'
  printf 'check: zorvik raised the counters by %d as expected (%d entries%s)\n' "$raised" "$entries" "$note"
else
  printf 'check FAILED: zorvik raised the counters by %d, expected %d\n' "$raised" "$expected"
  exit 1
fi
# The floor does the same work as zorvik only if it leaves the same lists.
if [[ ${FLOOR_OPTIONS:-} != *--no-search* ]]; then
  if cmp -s "$tmp/zorvik.lists" "$tmp/floor.lists"; then
    printf 'check: the floor left the lists byte for byte as zorvik did\n'
  else
    printf 'check FAILED: the floor left other lists than zorvik\n'
    exit 1
  fi
fi
if ((state && raised_state != expected)); then
  printf 'check FAILED: zorvik --state raised the counters by %d, expected %d\n' "$raised_state" "$expected"
  exit 1
fi
