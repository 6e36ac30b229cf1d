# The rows of the Windows build's check scripts, sourced by them: each check
# prints "ok" or "FAIL" and its description, and counts into passed and
# failed for the script's last line, "<what>: N passed, M failed".
passed=0
failed=0
check() {  # description, then a command that succeeds when the check holds
  local what=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
    echo "  ok    $what"
  else
    failed=$((failed + 1))
    echo "  FAIL  $what"
  fi
}
