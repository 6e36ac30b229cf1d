#!/bin/sh
# A shipped executable's end on the C++ runtime's errors, under Wine:
# tests/wine/runtime_errors.sh WINE_RUN PROBE (WINE_RUN is the runner CTest
# uses for every Windows test program, PROBE runtime_errors_probe.exe, built
# as the shipped executables are). Out of memory stays an exception the
# program can catch; an error nothing catches ends the program as before,
# after one line saying what it was.
run=${1:?usage: $0 WINE_RUN PROBE} probe=${2:?usage: $0 WINE_RUN PROBE}
passed=0 failed=0
row() {  # name, argument, expected exit (0 or "failure"), expected line
  out=$("$run" "$probe" "$2" 2>&1)
  rc=$?
  out=$(printf '%s\n' "$out" | tr -d '\r')
  ok=1
  if [ "$3" = 0 ]; then [ "$rc" -eq 0 ] || ok=0; else [ "$rc" -ne 0 ] || ok=0; fi
  printf '%s\n' "$out" | grep -qxF "$4" || ok=0
  printf '%s\n' "$out" | grep -q 'still running' && ok=0
  if [ $ok = 1 ]; then
    echo "ok    $1"
    passed=$((passed + 1))
  else
    echo "FAIL  $1: exit status $rc, expected $3 and the line \"$4\""
    printf '%s\n' "$out" | sed 's/^/  | /'
    failed=$((failed + 1))
  fi
}
row "past the allocator's limit: std::bad_alloc, caught" allocator-limit 0 "caught std::bad_alloc"
row "past the array limit: std::bad_array_new_length, caught" array-limit 0 "caught std::bad_array_new_length"
row "a string past its maximum length: stopped, saying so" length failure \
  "runtime_errors_probe: internal error: basic_string::_M_create; stopped"
row "a substring past the end: stopped, saying where" range failure \
  "runtime_errors_probe: internal error: basic_string::substr: __pos (which is 8) > this->size() (which is 2); stopped"
echo "$passed passed, $failed failed"
[ $failed = 0 ]
