#!/usr/bin/env bash
# Checks zorvik.exe's version resource: a VERSIONINFO (resource type 16) whose
# fixed part holds the project's version as numbers and whose strings give
# the version, the file's name and LICENSE's copyright line, as Explorer's
# Properties and tools that read the resource show them. Exit status 77 (a
# skip for ctest) when mingw-w64's objdump or objcopy is not installed.
#
#   check_version_resource.sh ZORVIK-EXE VERSION LICENSE
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../package/tally.sh"

exe=${1:?usage: check_version_resource.sh ZORVIK-EXE VERSION LICENSE}
version=${2:?}
licence=${3:?}
tools=x86_64-w64-mingw32
for tool in objdump objcopy; do
  if ! command -v $tools-$tool >/dev/null 2>&1; then
    echo "SKIPPED: $tools-$tool is not installed (apt-get install binutils-mingw-w64-x86-64)"
    exit 77
  fi
done
scratch=$(mktemp -d "${TMPDIR:-/tmp}/zorvik-resource.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# The resource directory's first level: one entry of type 16, RT_VERSION.
check "a version resource (type 16) in the resource directory" \
  grep -Eq '^0[0-9a-f]+ +Entry: ID: 0x0*10,' <($tools-objdump -p "$exe" | sed -n '/Resource Directory section/,$p')
$tools-objcopy -O binary --only-section=.rsrc "$exe" "$scratch/rsrc"

# VS_FIXEDFILEINFO: its signature FEEF04BD, the struct's version, then the
# file version as two 32-bit words (major << 16 | minor, patch << 16 | build),
# all little-endian.
bytes=$(od -An -v -tx1 "$scratch/rsrc" | tr -s ' \n' ' ')
fixed=${bytes#* bd 04 ef fe }
words=$(cut -d' ' -f5-12 <<<"$fixed")
IFS=. read -r major minor _ <<<"$version"
expected=$(printf '%02x %02x %02x %02x 00 00 00 00' $((minor & 255)) $((minor >> 8)) \
  $((major & 255)) $((major >> 8)))
check "fixed file version $major.$minor.0.0 (bytes $words)" test "$words" = "$expected"

# The strings, UTF-16: each name is followed by its value.
strings -el "$scratch/rsrc" >"$scratch/strings"
value() { grep -A1 -x "$1" "$scratch/strings" | sed -n 2p; }
copyright=$(grep -m1 '^Copyright ' "$licence")
check "FileVersion $version" test "$(value FileVersion)" = "$version"
check "ProductVersion $version" test "$(value ProductVersion)" = "$version"
check "ProductName zorvik" test "$(value ProductName)" = zorvik
check "OriginalFilename zorvik.exe" test "$(value OriginalFilename)" = zorvik.exe
check "LegalCopyright is LICENSE's line ($copyright)" test "$(value LegalCopyright)" = "$copyright"
finish
