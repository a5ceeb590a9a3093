#!/usr/bin/env bash
# Checks that a built zorvik carries the hardening it was built with, from its
# ELF headers: a position-independent executable, relocations read-only and
# bound at start-up (RELRO, BIND_NOW), a stack that is not executable, the
# stack protector (__stack_chk_fail) and, unless --no-fortify, checked libc
# calls (_FORTIFY_SOURCE: __*_chk, __open_2). Works on stripped binaries too:
# it reads the dynamic symbols.
# Exit status 77 (a skip for ctest) when readelf is not installed.
#
#   check_hardening.sh [--no-fortify] BINARY
set -euo pipefail

fortify=yes
if [[ ${1-} == --no-fortify ]]; then
  fortify=no
  shift
fi
binary=${1:?usage: check_hardening.sh [--no-fortify] BINARY}

if ! command -v readelf >/dev/null 2>&1; then
  echo "SKIPPED: readelf is not installed (apt-get install binutils)"
  exit 77
fi
[[ -f $binary ]] || { echo "no such file: $binary" >&2; exit 1; }

header=$(readelf -W --file-header "$binary")
segments=$(readelf -W --program-headers "$binary")
dynamic=$(readelf -W --dynamic "$binary")
symbols=$(readelf -W --dyn-syms "$binary" | awk '$8 != "" {print $8}' | sed 's/@.*//' | sort -u)

source "$(dirname "${BASH_SOURCE[0]}")/tally.sh"
has() { grep -Eq -- "$1" <<<"$2"; }
# A PIE is a shared object (type DYN) that asks for a program interpreter.
is_pie() { has "Type: +DYN" "$header" && has "^ +INTERP " "$segments"; }

echo "checking the hardening of $binary"
check "position-independent executable (type DYN with an interpreter)" is_pie
check "relocations read-only after start-up (GNU_RELRO)" has "^ +GNU_RELRO " "$segments"
check "symbols bound at start-up (BIND_NOW)" \
  has '\(BIND_NOW\)|\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*[: ]NOW' "$dynamic"
check "stack not executable (GNU_STACK without E)" has "^ +GNU_STACK( +[^ ]+){5} +RW " "$segments"
check "stack protector (__stack_chk_fail)" has '^__stack_chk_fail$' "$symbols"
if [[ $fortify == yes ]]; then
  # glibc's checked variants: __NAME_chk, and __open_2 and its kin, which check
  # that a file created gets a mode. A call gets one where the compiler sees
  # the buffer's size or the flags; the others stay plain.
  fortified=$(grep -E '^__[a-z0-9_]+_chk$|^__(open|open64|openat|openat64|mq_open)_2$' \
    <<<"$symbols" | grep -vx '__stack_chk_fail' | xargs || true)
  check "checked libc calls (${fortified:-none})" test -n "$fortified"
fi

finish
