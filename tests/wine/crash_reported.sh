#!/bin/sh
# A test program that crashes under Wine fails at once, and says that it
# crashed and how: tests/wine/crash_reported.sh WINE_RUN CRASH_PROBE
# (WINE_RUN is the runner CTest uses for every Windows test program).
# CTest's time limit on this test is what a crash dialog waiting on the
# display would run into.
run=${1:?usage: $0 WINE_RUN CRASH_PROBE} probe=${2:?usage: $0 WINE_RUN CRASH_PROBE}
out=$("$run" "$probe" 2>&1)
rc=$?
echo "$out" | sed 's/^/  | /'
failed=0
if [ "$rc" -eq 0 ]; then
  echo "FAIL  the crashed program's run exited 0"
  failed=1
else
  echo "ok    the crashed program's run failed (exit status $rc)"
fi
if echo "$out" | grep -q '^CRASHED: .*crash_probe.exe: page fault on write access'; then
  echo "ok    its last words name the crash"
else
  echo "FAIL  no line \"CRASHED: ...crash_probe.exe: page fault on write access ...\""
  failed=1
fi
if echo "$out" | grep -q 'still running'; then
  echo "FAIL  the program went on after the fault"
  failed=1
fi
[ $failed = 0 ] && echo "1 passed, 0 failed" || echo "0 passed, 1 failed"
exit $failed
