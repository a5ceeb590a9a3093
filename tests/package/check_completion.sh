#!/usr/bin/env bash
# Checks the bash completion file: the completions it offers for command lines
# typed up to the cursor, in a scratch directory with a few files.
#
#   check_completion.sh COMPLETION-FILE
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/tally.sh"

file=${1:?usage: check_completion.sh COMPLETION-FILE}
file=$(cd "$(dirname "$file")" && pwd)/$(basename "$file")

# shellcheck source=/dev/null
source "$file"
# The function that `complete` was told to call for zorvik.
function=$(complete -p zorvik | sed -n 's/.* -F \([^ ]*\) .*/\1/p')
[[ -n $function ]] || { echo "FAILED: no completion function registered for zorvik"; exit 1; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/zorvik-completion.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
touch opus.log state.txt ./-x.log
mkdir stats

# expect 'EXPECTED COMPLETIONS' WORD... : the words as bash splits the line
# (the last one is the word at the cursor, '' for a fresh one).
expect() {
  local expected=$1
  shift
  COMP_WORDS=(zorvik "$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE="${COMP_WORDS[*]}"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  "$function" zorvik "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd ' ')
  if [[ $got == "$expected" ]]; then
    pass "zorvik $* -> $got"
  else
    fail "zorvik $* -> '$got', expected '$expected'"
  fi
}

expect '--diff --dry-run' --d
expect '--diff --dry-run' -n --d
expect '--state --summary' --s
expect '--quiet' --q
expect '--check' --ch
expect 'opus.log' --check op
expect '--version' --help --vers
expect '--check --diff --dry-run --help --quiet --state --summary --version -V -h -n -q' -
expect '--diff --dry-run' opus.log --d  # options may follow the log
expect 'opus.log' op
expect 'opus.log' -n --diff op
expect '-x.log opus.log state.txt stats' ''
expect 'state.txt stats' --state st
expect 'state.txt stats' --state = st   # --state=st where "=" breaks words
expect '-x.log opus.log state.txt stats' --state =
expect '--state=state.txt --state=stats' --state=st
expect '--diff --dry-run' --state --diff --d  # a state file named like an option
expect '-x.log' -- -
expect '' -- --d

finish
