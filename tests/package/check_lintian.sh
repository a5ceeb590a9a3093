#!/usr/bin/env bash
# Runs lintian on a built Debian package and fails on any error or warning.
# Info and pedantic tags are shown but pass; the ones left are listed with
# their reasons in cmake/Packaging.cmake. Exit status 77 (a skip for ctest)
# when lintian is not installed.
#
#   check_lintian.sh DEB
set -euo pipefail

deb=${1:?usage: check_lintian.sh DEB}
if ! command -v lintian >/dev/null 2>&1; then
  echo "SKIPPED: lintian is not installed (apt-get install lintian)"
  exit 77
fi
[[ -f $deb ]] || { echo "no such file: $deb" >&2; exit 1; }

echo "lintian $(lintian --print-version) on $deb"
# Overridden tags are shown (as O:) but are not failures; lintian's own
# --fail-on would count them once they are shown, so the tags are read here.
report=$(lintian --fail-on none --display-info --pedantic --show-overrides "$deb") || {
  printf '%s\n' "$report"
  echo "FAILED: lintian did not run through"
  exit 1
}
printf '%s\n' "$report"
if grep -Eq '^[EW]: ' <<<"$report"; then
  echo "FAILED: lintian found errors or warnings"
  exit 1
fi
echo "ok: no lintian error or warning"
