#!/bin/sh
# Runs one Windows program under Wine for CTest: wine-run.sh PROGRAM [ARGS...]
#
# Wine may start its background processes (the server, services, the
# desktop window) from inside a test's run. They would inherit CTest's
# output pipe and hold it open long after the test ended, and CTest waits
# for the pipe. So the program's output goes through a file instead.
out=$(mktemp) || exit 1
wine "$@" </dev/null >"$out" 2>&1
rc=$?
cat "$out"
rm -f "$out"
exit $rc
