#!/usr/bin/env bash
# Times zorvik against the fair floor (bench/floor.cc: the reads, checks, lock,
# search for the file's entries and list rewrites any download counter must
# do, done as cheaply as a hand-written program can) on a generated board;
# for a log of noise lines only, against grep -c "OPUS DL" on the same log;
# for the batch sizes, against the batch floor (bench/batch_floor.cc: the
# whole log applied to the lists in memory, each touched list written once).
#
#   bench/run.sh [small|medium|large|list|noise|batch|nightly|all] [RUNS]
#                                                           default: medium 3
#
#   size     areas x files   download entries   other log lines   lists
#   small       20 x    200             2,000            20,000   0.3 MB
#   medium      20 x  2,000            10,000           100,000   2.8 MB
#   large       30 x 10,000             5,000            50,000    21 MB
#   list         1 x 100,000              100             1,000   5.5 MB
#   noise        1 x      1                 0         4,000,000      -
#   batch       20 x    200            16,000           160,000   0.3 MB
#   nightly     20 x    200               200             2,000   0.3 MB
#
# all runs small, medium, large, list and noise in turn (about 15 minutes
# with 3 runs on a busy machine) and ends with a table of the ratios and peak
# memory; batch and nightly are run by name.
#
# large is trimmed (30 areas and 5,000 entries) so that one run of each
# program stays under a minute on a busy machine; list is one list of about
# 100,000 lines.
#
# batch and nightly are the sizes of one commit per list: many entries over
# few lists (batch), and a night's log (nightly). For them the other program
# is the batch floor, and each round times zorvik, zorvik --state (fresh state
# file) and the batch floor, interleaved (zorvik and the floor next to each
# other, their order and the place of the --state run swapping every round).
# After the timed rounds: the ratio zorvik/batch floor (target for batch: at
# most 2) and the check that the batch floor left the lists byte for byte as
# zorvik did; one extra run of each program under strace -f -y (write, pwrite,
# writev, fsync, fdatasync, rename calls; from a parse of its output): bytes
# written to the lists and to the state file, flushes (fsync + fdatasync),
# touched lists (renamed over or written in place) and their directories,
# list writes (renames over a list), state records (writes to the state file
# itself or renames over it), with the targets for one commit beside them
# (bytes at most 1.1 x the touched lists' size, flushes at most touched lists
# + directories + 2); and the peak memory of zorvik --state with the log as
# it is and 8 times as long (the same log 8 times over, the same lists),
# against at most 2 x the touched lists' size + 8 MB and flat in the log's
# length (the 8x peak at most 1.1 x the 1x peak). nightly's target is
# zorvik no slower than the zorvik before (ZORVIK_BEFORE). A run of these
# sizes is meant to be one commit; a binary that writes a list more than once
# a run (one that rewrites the list at every entry: once an entry) shows it in
# the list writes, and its figures are the sum over its commits. With such a
# binary batch takes about 10 minutes (the log 8 times over is 128,000
# entries).
#
# Environment:
#   ZORVIK=/path/to/zorvik   time this binary; the program is then not built
#   SEED=N                   board seed (default 1); same seed, same board
#   TMPDIR=/dir              where the scratch boards go (default /tmp)
#   STATE=0                  no --state runs (for a binary without the option)
#   FLOOR_OPTIONS=--no-search  time the floor that writes the lists back as
#                            read, without finding the entries in them (not
#                            for the batch sizes)
#   ZORVIK_BEFORE=/path/to/zorvik  time this older binary too (plain runs, next
#                            to zorvik in every round; traced too at the batch
#                            sizes) and print the ratio zorvik/before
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
# run (the target is at most 1.25). The batch sizes need strace.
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
  batch) areas=20 files=200 entries=16000 ;;
  nightly) areas=20 files=200 entries=200 ;;
  *) echo "usage: $0 [small|medium|large|list|noise|batch|nightly|all] [RUNS]" >&2; exit 2 ;;
esac
# The batch sizes: one commit per list, against the batch floor.
batch=0
[[ $size == batch || $size == nightly ]] && batch=1
if ((batch)) && ! command -v strace >/dev/null; then
  echo "$0: the $size size needs strace" >&2
  exit 1
fi
before_binary=${ZORVIK_BEFORE:-}
if [[ -n $before_binary ]]; then
  [[ -x $before_binary ]] || { echo "$0: no zorvik binary at ZORVIK_BEFORE=$before_binary" >&2; exit 1; }
  before_binary=$(cd "$(dirname "$before_binary")" && pwd)/$(basename "$before_binary")
fi
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "$0: RUNS must be a positive number" >&2; exit 2; }
# Each program runs first in as many pairs as the other (an odd count above
# 1 gets one pair more): the place in a pair can favour one of them (it did
# in some sets on a journaled file system), and an odd count would give one
# program the first place once more.
if ((runs > 1 && runs % 2 == 1)) && [[ $size != noise ]]; then runs=$((runs + 1)); fi

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
tmp=$(mktemp -d "${TMPDIR:-/tmp}/zorvik-bench.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
# Without links in it: the traces name files by their real paths.
tmp=$(cd -P "$tmp" && pwd)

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
tool_targets=(bench_make_board bench_floor bench_batch_floor bench_measure)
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
elif ((batch)); then
  other=batch
  other_program=$tools/bench_batch_floor
else
  other=floor
  other_program=$tools/bench_floor
  read -r -a other_options <<<"${FLOOR_OPTIONS:-}"
fi

# The same run as zorvik's with a fresh state file (in the fresh working
# directory): the whole log is counted. It comes after the pair, or at the
# batch sizes first and last by turns.
state_run() { timed_run state "$ZORVIK" --state state; }
for ((i = 1; i <= runs; i++)); do
  if ((i % 2)); then
    if [[ -n $before_binary ]]; then timed_run before "$before_binary"; fi
    timed_run zorvik "$ZORVIK"
    timed_run "$other" "$other_program" "${other_options[@]}"
    if ((state)); then state_run; fi
  else
    if ((state && batch)); then state_run; fi
    timed_run "$other" "$other_program" "${other_options[@]}"
    timed_run zorvik "$ZORVIK"
    if [[ -n $before_binary ]]; then timed_run before "$before_binary"; fi
    if ((state && !batch)); then state_run; fi
  fi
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
[[ -n $before_binary ]] && names+=(before)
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
printf 'ratio zorvik/%s (wall): median %.2f, min-max %.2f-%.2f over %d pairs' "$other" \
  "$(median <"$tmp/ratios")" "$(sort -g "$tmp/ratios" | head -n 1)" "$(sort -g "$tmp/ratios" | tail -n 1)" "$runs"
if [[ $size == batch ]]; then
  printf ' (target: at most 2, %s)' "$(awk -v r="$(median <"$tmp/ratios")" 'BEGIN { print (r <= 2) ? "met" : "NOT met" }')"
fi
printf '\n'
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
if ((batch && state)); then
  paste -d' ' <(column_of state 1) <(column_of "$other" 1) | awk '{ print $1 / $2 }' >"$tmp/state-ratios"
  printf 'ratio zorvik --state/%s (wall): median %.2f, min-max %.2f-%.2f\n' "$other" "$(median <"$tmp/state-ratios")" \
    "$(sort -g "$tmp/state-ratios" | head -n 1)" "$(sort -g "$tmp/state-ratios" | tail -n 1)"
fi
# zorvik against the binary before it, run next to it in every round.
if [[ -n $before_binary ]]; then
  paste -d' ' <(column_of zorvik 1) <(column_of before 1) | awk '{ print $1 / $2 }' >"$tmp/before-ratios"
  printf 'ratio zorvik/before (wall): median %.2f, min-max %.2f-%.2f over %d pairs' "$(median <"$tmp/before-ratios")" \
    "$(sort -g "$tmp/before-ratios" | head -n 1)" "$(sort -g "$tmp/before-ratios" | tail -n 1)" "$runs"
  if [[ $size == nightly ]]; then
    printf ' (target: at most 1.00, %s)' \
      "$(awk -v r="$(median <"$tmp/before-ratios")" 'BEGIN { print (r <= 1) ? "met" : "NOT met" }')"
  fi
  printf '\n'
elif [[ $size == nightly ]]; then
  printf 'ratio zorvik/before: not timed (target: at most 1.00; ZORVIK_BEFORE=/path/to/zorvik times an older binary)\n'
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
if ((batch)) || [[ ${FLOOR_OPTIONS:-} != *--no-search* ]]; then
  floor_name=floor
  ((batch)) && floor_name="batch floor"
  if cmp -s "$tmp/zorvik.lists" "$tmp/$other.lists"; then
    printf 'check: the %s left the lists byte for byte as zorvik did\n' "$floor_name"
  else
    printf 'check FAILED: the %s left other lists than zorvik\n' "$floor_name"
    exit 1
  fi
fi
if [[ -n $before_binary ]] && ! cmp -s "$tmp/zorvik.lists" "$tmp/before.lists"; then
  printf 'note: the binary before left other lists than zorvik\n'
fi
if ((state && raised_state != expected)); then
  printf 'check FAILED: zorvik --state raised the counters by %d, expected %d\n' "$raised_state" "$expected"
  exit 1
fi
((batch)) || exit 0

# One run of a program under strace on a fresh copy of the board, with any
# further options before the log. Leaves in $tmp/NAME.traced one line: lists
# touched, their directories, list writes, bytes to the lists, bytes to the
# state file, state records, fsync calls, fdatasync calls, the touched lists'
# size after the run (bytes).
strace_options=(-f -qq -y)
if strace --seccomp-bpf -f -qq -o /dev/null -e trace=write true 2>/dev/null; then
  strace_options+=(--seccomp-bpf)  # stops only at the traced calls
fi
traced_run() {
  local name=$1 program=$2
  shift 2
  rm -rf "$tmp/run" "$tmp/cwd"
  cp -a "$board" "$tmp/run"
  mkdir "$tmp/cwd"
  sync
  local status=0
  (cd "$tmp/cwd" && ZORVIK_DRIVE_C=$tmp/run strace "${strace_options[@]}" -o "$tmp/$name.trace" \
     -e trace=write,pwrite64,writev,pwritev,pwritev2,fsync,fdatasync,rename,renameat,renameat2 \
     "$program" "$@" "$tmp/run/OPUS.LOG") >"$tmp/$name.traced-out" 2>&1 || status=$?
  if ((status != 0)); then
    tail -n 20 "$tmp/$name.traced-out" >&2
    echo "$0: $name exited with status $status under strace" >&2
    exit 1
  fi
  # Every write is put to the file its descriptor names (strace -y): under
  # the board's FILES/ a list or its temporary, in the working directory
  # the state file or its temporary (the lock file is never written), else
  # the console. A list write is a rename over a FILES.BBS; a state record a
  # write to the state file itself or a rename over it.
  awk -v lists="$tmp/run/FILES/" -v cwd="$tmp/cwd" -v touched_file="$tmp/$name.touched" '
    function under(path, dir) { return substr(path, 1, length(dir)) == dir }
    # The path in "N</path>" or "AT_FDCWD</path>"; the working directory
    # for a bare AT_FDCWD.
    function fd_path(arg) {
      if (arg !~ /</) return arg == "AT_FDCWD" ? cwd : ""
      sub(/^[^<]*</, "", arg)
      sub(/>$/, "", arg)
      return arg
    }
    {
      pid = $1
      line = $0
      sub(/^[0-9]+ +/, "", line)
      # A call cut in two by another thread: put together at its end.
      if (line ~ / <unfinished \.\.\.>$/) {
        sub(/ <unfinished \.\.\.>$/, "", line)
        pending[pid] = line
        next
      }
      if (line ~ /^<\.\.\. [a-z0-9_]+ resumed>/) {
        sub(/^<\.\.\. [a-z0-9_]+ resumed>/, "", line)
        line = pending[pid] line
        delete pending[pid]
      }
      if (line !~ /^[a-z0-9_]+\(/) next  # an exit or a signal
      call = line
      sub(/\(.*/, "", call)
      n = split(line, parts, /[)] += /)
      if (n < 2) next
      ret = parts[n] + 0
      args = substr(line, length(call) + 2)
      if (call ~ /^(write|pwrite64|writev|pwritev|pwritev2)$/) {
        if (ret <= 0) next
        split(args, arg, ", ")
        path = fd_path(arg[1])
        if (under(path, lists)) {
          list_bytes += ret
          if (path ~ /\/FILES\.BBS$/) touched[path] = 1  # written in place
        } else if (under(path, cwd "/")) {
          state_bytes += ret
          if (path == cwd "/state") ++records
        }
      } else if (call == "fsync") {
        ++fsyncs
      } else if (call == "fdatasync") {
        ++fdatasyncs
      } else if (call ~ /^rename/ && ret == 0) {
        # rename("OLD", "NEW"), renameat(DIR, "OLD", DIR, "NEW"[, FLAGS])
        split(parts[1], arg, ", ")
        if (call == "rename") { dir = cwd; new = arg[2] }
        else { dir = fd_path(arg[3]); new = arg[4] }
        gsub(/"/, "", new)
        target = new ~ /^\// ? new : dir "/" new
        if (under(target, lists)) { touched[target] = 1; ++list_writes }
        else if (target == cwd "/state") ++records
      }
    }
    END {
      for (path in touched) {
        ++lists_touched
        print path >touched_file
        dir = path
        sub(/\/[^\/]*$/, "", dir)
        if (!(dir in dirs)) { dirs[dir] = 1; ++dirs_touched }
      }
      printf "%d %d %d %d %d %d %d %d", lists_touched, dirs_touched, list_writes, list_bytes,
        state_bytes, records, fsyncs, fdatasyncs
    }' "$tmp/$name.trace" >"$tmp/$name.traced"
  local held_bytes=0 list
  if [[ -e $tmp/$name.touched ]]; then
    while IFS= read -r list; do held_bytes=$((held_bytes + $(stat -c %s "$list"))); done <"$tmp/$name.touched"
  fi
  printf ' %d\n' "$held_bytes" >>"$tmp/$name.traced"
  rm -f "$tmp/$name.trace"
}

echo "traced runs..." >&2
traced=(zorvik "$other")
traced_run zorvik "$ZORVIK"
traced_run "$other" "$other_program"
if ((state)); then
  traced_run state "$ZORVIK" --state state
  traced+=(state)
fi
if [[ -n $before_binary ]]; then
  traced_run before "$before_binary"
  traced+=(before)
fi
read -r _ _ _ _ _ _ _ _ held <"$tmp/zorvik.traced"  # the touched lists' size: the lists held
printf '\ntraced runs (one each, strace -f -y; targets for each commit):\n'
printf '%-8s %5s %5s %7s %7s %13s %8s %10s %8s %8s %16s %9s %9s\n' "" lists dirs writes commits "to lists" \
  "x size" "to state" records flushes "fsync+fdatasync" "bytes tgt" "flush tgt"
for name in "${traced[@]}"; do
  read -r lists dirs writes list_bytes state_bytes records fsyncs fdatasyncs touched_size <"$tmp/$name.traced"
  flushes=$((fsyncs + fdatasyncs))
  # A commit writes each touched list once: the run's figures are the sum
  # over its commits, and the targets hold for each.
  commits=$(((writes + lists / 2) / (lists > 0 ? lists : 1)))
  ((commits > 0)) || commits=1
  factor=$(awk -v b="$list_bytes" -v s="$touched_size" -v c="$commits" 'BEGIN { printf "%.2f", (s > 0) ? b / s / c : 0 }')
  bytes_target=$(awk -v t="$factor" 'BEGIN { print (t <= 1.1) ? "met" : "NOT met" }')
  # A state file that the run makes costs one flush more, once: its
  # directory's (the --state runs here start from a fresh state file).
  made=0
  [[ $name == state ]] && made=1
  flush_target=NOT\ met
  ((flushes <= commits * (lists + dirs + 2) + made)) && flush_target=met
  if [[ $name == before ]]; then
    # An older zorvik that rewrites a list at every entry: each rewrite is a
    # commit of its own, and the targets for a commit of all lists say nothing.
    commits=$writes
    bytes_target=-
    flush_target=-
  fi
  printf '%-8s %5d %5d %7d %7d %10.3f MB %8s %7.1f KB %8d %8d %16s %9s %9s\n' "$name" "$lists" "$dirs" "$writes" \
    "$commits" "$(awk -v b="$list_bytes" 'BEGIN { print b / 1e6 }')" "$factor" "$(awk -v b="$state_bytes" 'BEGIN { print b / 1e3 }')" \
    "$records" "$flushes" "$fsyncs+$fdatasyncs" "$bytes_target" "$flush_target"
done
printf 'targets: bytes to lists at most 1.1 x the touched lists'"'"' size (%.3f MB) a commit (x size is per commit),\n' \
  "$(awk -v b="$held" 'BEGIN { print b / 1e6 }')"
printf '  flushes at most lists + dirs + 2 a commit, +1 once for a state file the run makes\n'

# Memory: zorvik's peak, and zorvik --state's with the log 8 times as long
# (the same log over again, the same lists), against 2 x the lists held + 8 MB.
memory_name=zorvik memory_options=()
if ((state)); then memory_name=state memory_options=(--state state); fi
echo "the log 8 times over..." >&2
rm -rf "$tmp/board8"
cp -a "$board" "$tmp/board8"
for ((i = 0; i < 8; i++)); do cat "$board/OPUS.LOG"; done >"$tmp/board8/OPUS.LOG"
board=$tmp/board8 timed_run "${memory_name}8" "$ZORVIK" "${memory_options[@]}"
rm -rf "$tmp/board8"
bound=$(awk -v h="$held" 'BEGIN { print (2 * h + 8e6) / 1024 }')  # KiB
rss_of() { column_of "$1" 3 | sort -n | tail -n 1; }
rss=$(rss_of zorvik)
rss1=$(rss_of "$memory_name")
rss8=$(rss_of "${memory_name}8")
verdict() { awk -v k="$1" -v b="$bound" 'BEGIN { print (k <= b) ? "met" : "NOT met" }'; }
printf 'max RSS zorvik %.1f MiB (target: at most 2 x the lists held + 8 MB = %.1f MiB, %s)\n' \
  "$(awk -v k="$rss" 'BEGIN { print k / 1024 }')" "$(awk -v b="$bound" 'BEGIN { print b / 1024 }')" "$(verdict "$rss")"
label=zorvik
((state)) && label="zorvik --state"
printf 'max RSS %s, log 1x / 8x: %.1f / %.1f MiB (target: both at most %.1f MiB, %s; flat, 8x at most 1.1 x 1x, %s)\n' \
  "$label" "$(awk -v k="$rss1" 'BEGIN { print k / 1024 }')" "$(awk -v k="$rss8" 'BEGIN { print k / 1024 }')" \
  "$(awk -v b="$bound" 'BEGIN { print b / 1024 }')" \
  "$(awk -v a="$rss1" -v b="$rss8" -v c="$bound" 'BEGIN { print (a <= c && b <= c) ? "met" : "NOT met" }')" \
  "$(awk -v a="$rss1" -v b="$rss8" 'BEGIN { print (b <= 1.1 * a) ? "met" : "NOT met" }')"
