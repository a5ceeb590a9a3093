#!/usr/bin/env bash
# Checks an installed zorvik against a reference build: the zorvik it installs
# must do on the sample board exactly what the reference does (console bytes,
# standard error, exit status, resulting files), it must be hardened
# (check_hardening.sh), and the man page and the bash completion must be the
# source's. PACKAGE is either a built Debian package, whose metadata and
# contents (the man page gzipped, the copyright file with LICENSE's text, the
# changelog, the conffiles, no maintainer script) are checked too and which is unpacked with dpkg -x into a scratch
# root, or the prefix of a `cmake --install`. Nothing is installed on the
# machine and nothing is built. The nightly setup of examples/ must be
# installed: in the package as it is in the source, under a prefix with the
# prefix's binary and drive map named in it.
#
#   check_package.sh PACKAGE REFERENCE-ZORVIK SOURCE-DIR
set -euo pipefail

usage="usage: check_package.sh DEB-OR-PREFIX REFERENCE-ZORVIK SOURCE-DIR"
package=${1:?$usage}
reference=${2:?$usage}
source_dir=${3:?$usage}
reference=$(cd "$(dirname "$reference")" && pwd)/$(basename "$reference")
board=$source_dir/examples/board

scratch=$(mktemp -d "${TMPDIR:-/tmp}/zorvik-package.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

source "$(dirname "${BASH_SOURCE[0]}")/tally.sh"

if [[ -d $package ]]; then
  root=$(cd "$package" && pwd)
  echo "checking the install under $root"
  manual=$root/share/man/man1/zorvik.1
  etc=$root/etc
  # What the install writes into the files in place of the package's paths.
  expected_text() { sed -e "s|/etc/default/zorvik|$root/etc/default/zorvik|g" \
    -e "s|/usr/bin/zorvik|$root/bin/zorvik|g" "$1"; }
else
  deb=$package
  echo "checking the package $deb"
  field() { dpkg-deb --field "$deb" "$1"; }
  check "Package is zorvik" test "$(field Package)" = zorvik
  check "Section is utils" test "$(field Section)" = utils
  check "Version is set" test -n "$(field Version)"
  check "Maintainer is set" test -n "$(field Maintainer)"
  check "Description is set" test -n "$(field Description)"
  # dpkg-shlibdeps computed the dependencies: the C library at least.
  check "Depends names libc6 ($(field Depends))" grep -q 'libc6' <<<"$(field Depends)"

  dpkg-deb --contents "$deb" | awk '{print $NF}' >"$scratch/contents"
  for shipped in bin/zorvik share/man/man1/zorvik.1.gz share/bash-completion/completions/zorvik \
    share/doc/zorvik/copyright share/doc/zorvik/changelog.Debian.gz; do
    check "ships ./usr/$shipped" grep -qx "./usr/$shipped" "$scratch/contents"
  done
  dpkg -x "$deb" "$scratch/root"
  root=$scratch/root/usr
  etc=$scratch/root/etc
  expected_text() { cat "$1"; }
  for shipped in etc/default/zorvik etc/cron.d/zorvik etc/logrotate.d/zorvik \
    usr/lib/systemd/system/zorvik.service usr/lib/systemd/system/zorvik.timer; do
    check "ships ./$shipped" grep -qx "./$shipped" "$scratch/contents"
  done
  # dpkg keeps the sysop's edits of the files in /etc; nothing is enabled on
  # installing (no maintainer script: no systemctl enable, no cron line).
  dpkg-deb --control "$deb" "$scratch/control"
  check "conffiles are the files in /etc" cmp -s "$scratch/control/conffiles" \
    <(printf '%s\n' /etc/cron.d/zorvik /etc/default/zorvik /etc/logrotate.d/zorvik)
  check "no maintainer script" \
    bash -c '! ls "$1"/{preinst,postinst,prerm,postrm} 2>/dev/null | grep -q .' _ "$scratch/control"

  gzip -dc "$root/share/man/man1/zorvik.1.gz" >"$scratch/zorvik.1"
  manual=$scratch/zorvik.1
  check "changelog names the package's version" \
    grep -q "^zorvik ($(field Version)) " <(gzip -dc "$root/share/doc/zorvik/changelog.Debian.gz")
  # The copyright file's licence field, unfolded, is LICENSE after its
  # copyright line.
  sed -n '/^License: Expat$/,$p' "$root/share/doc/zorvik/copyright" | tail -n +2 |
    sed 's/^ //; s/^\.$//' >"$scratch/licence"
  check "copyright file carries the LICENSE text" \
    cmp "$scratch/licence" <(sed '1,/^Copyright (c)/d' "$source_dir/LICENSE" | tail -n +2)
fi

installed=$root/bin/zorvik
check "installed zorvik is executable" test -x "$installed"
check "installed zorvik is hardened" bash "$source_dir/tests/package/check_hardening.sh" "$installed"
check "installed man page is the source's" cmp -s "$manual" "$source_dir/doc/zorvik.1"
check "installed bash completion is the source's" \
  cmp -s "$root/share/bash-completion/completions/zorvik" "$source_dir/completion/zorvik"
for pair in zorvik.default:default/zorvik zorvik.cron:cron.d/zorvik \
  zorvik.logrotate:logrotate.d/zorvik; do
  check "installed etc/${pair#*:} is examples/${pair%%:*}" \
    cmp -s "$etc/${pair#*:}" <(expected_text "$source_dir/examples/${pair%%:*}")
done
for unit in zorvik.service zorvik.timer; do
  check "installed lib/systemd/system/$unit is examples/$unit" \
    cmp -s "$root/lib/systemd/system/$unit" <(expected_text "$source_dir/examples/$unit")
done
check "the cron line is installed commented out" \
  bash -c '! grep -Eq "^[^#[:space:]]" "$1"' _ "$etc/cron.d/zorvik"

# Runs a zorvik on a fresh copy of the board at the same path each time, so
# that everything it prints or writes can be compared byte for byte.
run_on_board() {  # run_on_board ZORVIK RESULT-DIR
  rm -rf "$scratch/C"
  cp -Rp "$board" "$scratch/C"
  mkdir -p "$2"
  local status=0
  (cd "$scratch" && env -i PATH=/usr/bin:/bin ZORVIK_DRIVE_C="$scratch/C" "$1" 'C:\OPUS\OPUS.LOG') \
    >"$2/stdout" 2>"$2/stderr" || status=$?
  echo "$status" >"$2/status"
  mv "$scratch/C" "$2/board"
}
run_on_board "$reference" "$scratch/reference"
run_on_board "$installed" "$scratch/packaged"

check "same exit status ($(cat "$scratch/reference/status"))" \
  cmp -s "$scratch/reference/status" "$scratch/packaged/status"
check "same console bytes" cmp "$scratch/reference/stdout" "$scratch/packaged/stdout"
check "same standard error" cmp "$scratch/reference/stderr" "$scratch/packaged/stderr"
check "same files on the board afterwards" diff -r "$scratch/reference/board" "$scratch/packaged/board"
# A run that changes nothing would pass the comparisons too.
check "the run raised counters" bash -c '! diff -rq "$1" "$2" >/dev/null' _ "$board" \
  "$scratch/packaged/board"

finish
