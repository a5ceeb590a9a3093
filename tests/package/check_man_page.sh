#!/bin/sh
# Renders a man page as man(1) would and fails on any warning.
#   check_man_page.sh PAGE
set -eu
page=${1:?usage: check_man_page.sh PAGE}
if ! command -v groff >/dev/null 2>&1; then
  echo "groff is not installed (apt-get install groff-base)" >&2
  exit 1
fi
warnings=$(groff -ww -man -Tutf8 "$page" 2>&1 >/dev/null)
if [ -n "$warnings" ]; then
  printf '%s\n' "$warnings" >&2
  exit 1
fi
echo "$page renders without warnings"
