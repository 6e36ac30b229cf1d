#!/bin/sh
# Runs one Windows program under Wine for CTest: wine-run.sh PROGRAM [ARGS...]
#
# Wine may start its background processes (the server, services, the
# desktop window) from inside a test's run. They would inherit CTest's
# output pipe and hold it open long after the test ended, and CTest waits
# for the pipe. So the program's output goes through a file instead.
#
# A program that crashes fails, with a last line that says so and how: Wine
# reports an exception nothing handled as "wine: Unhandled ...", and the
# exit status alone (the exception code's low byte) could pass for an
# ordinary one. scripts/test-windows.sh turns the prefix's debugger off, so
# that no crash dialog keeps the program waiting.
out=$(mktemp) || exit 1
wine "$@" </dev/null >"$out" 2>&1
rc=$?
cat "$out"
crash=$(grep -m1 -a '^wine: Unhandled ' "$out" | sed -e 's/^wine: Unhandled //' -e 's/, starting debugger.*//')
rm -f "$out"
if [ -n "$crash" ]; then
  echo "CRASHED: $1: $crash (exit status $rc)"
  [ "$rc" -ne 0 ] || rc=1
fi
exit $rc
