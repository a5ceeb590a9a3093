#!/usr/bin/env bash
# Checks the Windows package: the ZIP holds zorvik.exe, the README, the
# licence (when the tree has one) and the man page as text; zorvik.exe needs
# no DLL beside it (it imports system DLLs only) and runs under wine.
#
#   check_zip.sh ZIP WINE-RUN SOURCE-DIR
set -euo pipefail

zip=$(realpath "${1:?usage: check_zip.sh ZIP WINE-RUN SOURCE-DIR}")
wine_run=$(realpath "${2:?}")
source_dir=${3:?}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/zorvik-zip.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
(cd "$scratch" && cmake -E tar xf "$zip")
top=$(find "$scratch" -mindepth 1 -maxdepth 1 -type d)
[[ -n $top ]] || { echo "no top folder in $zip"; exit 1; }

expected=(README.md zorvik.exe zorvik.txt)
[[ -f $source_dir/LICENSE ]] && expected+=(LICENSE.txt)
for name in "${expected[@]}"; do
  [[ -s $top/$name ]] || { echo "missing from the package: $name"; exit 1; }
done

imports=$(x86_64-w64-mingw32-objdump -p "$top/zorvik.exe" | sed -n 's/^\s*DLL Name: //p' | sort -u)
for dll in $imports; do
  case ${dll,,} in
    kernel32.dll | msvcrt.dll | advapi32.dll | ntdll.dll | user32.dll) ;;
    *) echo "zorvik.exe needs $dll beside it"; exit 1 ;;
  esac
done

grep -q $'\r$' "$top/zorvik.txt" || { echo "zorvik.txt has no CR LF line ends"; exit 1; }
grep -q 'ZORVIK_DRIVE' "$top/zorvik.txt" || { echo "zorvik.txt is not the man page"; exit 1; }

# Without an argument: the banner, the usage text and status 2.
status=0
(cd "$scratch" && env -i "$wine_run" "$top/zorvik.exe") >"$scratch/out" 2>&1 || status=$?
[[ $status == 2 ]] || { echo "zorvik.exe without an argument: status $status"; cat "$scratch/out"; exit 1; }
grep -q '^ZORVIK - ' "$scratch/out" || { echo "zorvik.exe printed no banner"; exit 1; }
echo "package ok: ${expected[*]}; imports: $(echo $imports)"
