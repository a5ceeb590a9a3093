#!/usr/bin/env bash
# Times zorvik against the I/O floor (bench/floor.cc: the same reads, checks
# and list rewrites with no parsing) on a generated board.
#
#   bench/run.sh [small|medium|large] [RUNS]        default: medium 5
#
#   size     areas x files   download entries   other log lines   lists
#   small        5 x    200             1,000            10,000     0.1 MB
#   medium      20 x  2,000            10,000           100,000     2.8 MB
#   large       50 x 10,000            20,000           200,000    34 MB
#
# Time with 5 runs on a 2-core machine: small under half a minute, medium
# about 5 minutes (building included). Large takes about 10 minutes for each
# run of the pair: its lists are some 0.7 MB, so each program reads, writes
# and fsyncs about 14 GB a run; try "bench/run.sh large 1" first.
#
# Environment:
#   ZORVIK=/path/to/zorvik   time this binary; the program is then not built
#   SEED=N                   board seed (default 1); same seed, same board
#   TMPDIR=/dir              where the scratch boards go (default /tmp)
#
# Builds zorvik with the default preset (release with debug info), builds the
# bench tools (with the project if it includes bench/, else on their own in
# build/bench), generates one board, then runs zorvik and the floor in turn,
# each on a fresh copy of it (copying is not timed). Prints median wall and
# CPU times, peak memory, entries per second and the ratio zorvik/floor, and
# checks that zorvik raised the counters by one per entry (up to 999). Each
# round also times zorvik --state with a fresh state file and prints its
# ratio to the plain run (the target is at most 1.25).
# Exit status: 0 on success, 1 if a build, a run or that check failed.
set -euo pipefail
export LC_ALL=C  # decimal points in figures, plain sorting

size=${1:-medium}
runs=${2:-5}
case $size in
  small) areas=5 files=200 entries=1000 ;;
  medium) areas=20 files=2000 entries=10000 ;;
  large) areas=50 files=10000 entries=20000 ;;
  *) echo "usage: $0 [small|medium|large] [RUNS]" >&2; exit 2 ;;
esac
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "$0: RUNS must be a positive number" >&2; exit 2; }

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
"$tools/bench_make_board" "$board" "$areas" "$files" "$entries" "${SEED:-1}" >&2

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

# Times one program on a fresh copy of the board, with any further options
# given before the log; appends its figures to $tmp/NAME.times ("wall cpu
# rss status").
timed_run() {
  local name=$1 program=$2
  shift 2
  rm -rf "$tmp/run" "$tmp/cwd"
  cp -a "$board" "$tmp/run"
  mkdir "$tmp/cwd"
  sync
  local status=0
  (cd "$tmp/cwd" && ZORVIK_DRIVE_C=$tmp/run "$tools/bench_measure" "$tmp/result" \
     "$program" "$@" "$tmp/run/OPUS.LOG") >"$tmp/$name.out" 2>&1 || status=$?
  if ((status != 0)); then
    tail -n 20 "$tmp/$name.out" >&2
    echo "$0: $name exited with status $status" >&2
    exit 1
  fi
  cat "$tmp/result" >>"$tmp/$name.times"
  if [[ $name == zorvik && -z $raised ]]; then
    raised=$(( $(counter_sum "$tmp/run") - before ))
  fi
  if [[ $name == state && -z $raised_state ]]; then
    raised_state=$(( $(counter_sum "$tmp/run") - before ))
  fi
}
raised_state=

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
column_of() { awk -v c="$2" '{ print $c }' "$tmp/$1.times"; }

for ((i = 1; i <= runs; i++)); do
  timed_run zorvik "$ZORVIK"
  timed_run floor "$tools/bench_floor"
  # The same run with a fresh state file (in the fresh working directory):
  # the whole log is counted, the state written before every rewrite.
  timed_run state "$ZORVIK" --state state
  printf 'run %d/%d: zorvik %.3f s, floor %.3f s, zorvik --state %.3f s\n' "$i" "$runs" \
    "$(tail -n 1 "$tmp/zorvik.times" | cut -d' ' -f1)" "$(tail -n 1 "$tmp/floor.times" | cut -d' ' -f1)" \
    "$(tail -n 1 "$tmp/state.times" | cut -d' ' -f1)" >&2
done

printf '\nzorvik benchmark, %s: %d areas x %d files, %d download entries, runs: %d each\n' \
  "$size" "$areas" "$files" "$entries" "$runs"
printf '%s cores, scratch on %s\n' "$(nproc)" "$(df -PT "$tmp" | awk 'NR == 2 { print $7 " (" $2 ")" }')"
printf '%-8s %12s %12s %10s %11s\n' "" "wall median" "cpu median" "max RSS" "entries/s"
for name in zorvik floor state; do
  wall=$(column_of "$name" 1 | median)
  cpu=$(column_of "$name" 2 | median)
  rss=$(column_of "$name" 3 | sort -n | tail -n 1)
  printf '%-8s %10.3f s %10.3f s %6.1f MiB %11.0f\n' "$name" "$wall" "$cpu" \
    "$(awk -v k="$rss" 'BEGIN { print k / 1024 }')" "$(awk -v e="$entries" -v w="$wall" 'BEGIN { print e / w }')"
  declare "wall_$name=$wall"
done
printf 'ratio zorvik/floor (wall): %.2f\n' "$(awk -v z="$wall_zorvik" -v f="$wall_floor" 'BEGIN { print z / f }')"
state_ratio=$(awk -v s="$wall_state" -v z="$wall_zorvik" 'BEGIN { printf "%.2f", s / z }')
printf 'ratio zorvik --state/zorvik (wall): %s (target: at most 1.25, %s)\n' "$state_ratio" \
  "$(awk -v r="$state_ratio" 'BEGIN { print (r <= 1.25) ? "met" : "NOT met" }')"
if ((raised == expected)); then
  note=
  ((expected < entries)) && note=', some counters at 999'
  printf 'check: zorvik raised the counters by %d as expected (%d entries%s)\n' "$raised" "$entries" "$note"
else
  printf 'check FAILED: zorvik raised the counters by %d, expected %d\n' "$raised" "$expected"
  exit 1
fi
if ((raised_state != expected)); then
  printf 'check FAILED: zorvik --state raised the counters by %d, expected %d\n' "$raised_state" "$expected"
  exit 1
fi
