# Sourced by the check scripts beside it: counts their checks and ends with
# the closing line "N passed, N failed".
passed=0
failed=0
pass() {  # pass DESCRIPTION
  passed=$((passed + 1))
  echo "ok: $1"
}
fail() {  # fail DESCRIPTION
  failed=$((failed + 1))
  echo "FAILED: $1"
}
check() {  # check DESCRIPTION COMMAND...: the check holds when the command succeeds
  local description=$1
  shift
  if "$@"; then pass "$description"; else fail "$description"; fi
}
finish() {  # the closing line; succeeds when no check failed
  echo "$passed passed, $failed failed"
  [[ $failed -eq 0 ]]
}
