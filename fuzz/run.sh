#!/usr/bin/env bash
# Builds the fuzz targets (preset "fuzz": clang, libFuzzer, AddressSanitizer
# and UndefinedBehaviorSanitizer) and runs each for SECONDS seconds, all at
# once, starting from fuzz/corpus/<target> and fuzz/regressions/<target>.
#
#   fuzz/run.sh [SECONDS]            bounded smoke, 60 seconds per target by default
#   JOBS=4 fuzz/run.sh 3600          the longer campaign: 4 processes per target
#
# Environment:
#   BUILD_DIR  build directory (default: the preset's, build/fuzz)
#   JOBS       fuzzing processes per target (default 1)
#   WORK       grown corpora, logs and crash inputs (default BUILD_DIR/fuzz-work);
#              kept between runs, so a campaign goes on where the last one ended
# Exit status: 0 when no target found anything; 1 otherwise, with each
# target's log and reproducer named. A reproducer goes to
# fuzz/regressions/<target>/, where the reliability tests replay it.
set -euo pipefail

seconds=${1:-60}
jobs=${JOBS:-1}
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${BUILD_DIR:-$source_dir/build/fuzz}
work=${WORK:-$build_dir/fuzz-work}
targets=(line_reader number_field whole_run)
declare -A max_len=([line_reader]=8192 [number_field]=64 [whole_run]=4096)

cmake --preset fuzz -S "$source_dir" -B "$build_dir" >/dev/null
cmake --build "$build_dir" --target "${targets[@]/#/fuzz_}"

marker=$work/started
mkdir -p "$work" && touch "$marker"
declare -A pids
for target in "${targets[@]}"; do
  mkdir -p "$work/corpus/$target" "$work/artifacts"
  fork=()
  # A target without regressions has no folder for them in a clone.
  seeds=()
  for folder in "$source_dir/fuzz/corpus/$target" "$source_dir/fuzz/regressions/$target"; do
    [[ -d $folder ]] && seeds+=("$folder")
  done
  ((jobs > 1)) && fork=(-fork="$jobs")
  "$build_dir/fuzz/fuzz_$target" "${fork[@]}" \
    -max_total_time="$seconds" -max_len="${max_len[$target]}" -timeout=10 \
    -dict="$source_dir/fuzz/$target.dict" -print_final_stats=1 \
    -artifact_prefix="$work/artifacts/$target-" \
    "$work/corpus/$target" "${seeds[@]}" \
    >"$work/$target.log" 2>&1 &
  pids[$target]=$!
done

failed=0
for target in "${targets[@]}"; do
  if wait "${pids[$target]}"; then
    echo "fuzz_$target: ${seconds}s, nothing found; $(grep -Eo 'cov: [0-9]+ ft: [0-9]+ corp: [0-9]+' "$work/$target.log" | tail -n 1)"
  else
    failed=1
    echo "fuzz_$target: FOUND a problem; log $work/$target.log"
    grep -E "^$target: |ERROR: |SUMMARY: " "$work/$target.log" | head -n 5 || true
    find "$work/artifacts" -name "$target-*" -newer "$marker" | sed 's/^/  reproducer: /'
    echo "  (replay one: $build_dir/fuzz/fuzz_$target FILE)"
  fi
done
exit "$failed"
