#!/usr/bin/env bash
# zorvik.exe under wine against the Linux zorvik on the sample board: each
# runs on its own copy with drive C: mapped there, and the console output,
# standard error, exit status and every file afterwards must be the same,
# byte for byte.
#
#   board_matches_linux.sh LINUX-ZORVIK WINE-RUN ZORVIK-EXE BOARD
set -euo pipefail

linux=${1:?usage: board_matches_linux.sh LINUX-ZORVIK WINE-RUN ZORVIK-EXE BOARD}
wine_run=${2:?}
exe=${3:?}
board=${4:?}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/zorvik-board.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

for side in linux windows; do
  mkdir -p "$scratch/$side"
  cp -Rp "$board" "$scratch/$side/C"
done

status_linux=0
(cd "$scratch/linux" && env -i ZORVIK_DRIVE_C="$scratch/linux/C" "$linux" 'C:\OPUS\OPUS.LOG') \
  >"$scratch/linux.out" 2>"$scratch/linux.err" || status_linux=$?
status_windows=0
windows_c="Z:${scratch//\//\\}\\windows\\C"
(cd "$scratch/windows" && env -i ZORVIK_DRIVE_C="$windows_c" "$wine_run" "$exe" 'C:\OPUS\OPUS.LOG') \
  >"$scratch/windows.out" 2>"$scratch/windows.err" || status_windows=$?

failed=0
if [[ $status_linux != "$status_windows" ]]; then
  echo "exit status: Linux $status_linux, Windows $status_windows"
  failed=1
fi
for stream in out err; do
  if ! cmp "$scratch/linux.$stream" "$scratch/windows.$stream"; then
    diff <(od -c "$scratch/linux.$stream") <(od -c "$scratch/windows.$stream") | head -20
    failed=1
  fi
done
if ! diff -r "$scratch/linux/C" "$scratch/windows/C"; then failed=1; fi
# Names (their case included) and permission bits as well as contents.
listing() { (cd "$1" && find . -printf '%p %m %y\n' | LC_ALL=C sort); }
if ! diff <(listing "$scratch/linux/C") <(listing "$scratch/windows/C"); then failed=1; fi
if ! [[ -s $scratch/linux.out ]] || [[ $status_linux != 0 ]]; then
  echo "the Linux run did not go through the board (status $status_linux)"
  failed=1
fi
if ((failed)); then
  exit 1
fi
echo "same console output ($(wc -c <"$scratch/linux.out") bytes), standard error, status $status_linux and files"
