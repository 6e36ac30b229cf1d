#!/usr/bin/env bash
# Builds the benchmarks (Release) and runs them, printing their figures.
#   bench/run.sh [STARTUP_RUNS [SEQUENCE_RUNS [KEYPRESS_RUNS]]]   defaults 30, 20, 20
# The key-press benchmark runs on a private Xvfb that this script starts.
# BUILD_DIR picks the build directory (default build-bench in the checkout).
# QT_QPA_PLATFORM and DISPLAY are passed on to the start-up probes: with
# neither set they run offscreen; under xvfb-run they use its X server.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-bench}
# Warnings are not made errors here: a benchmark run should not stop over
# an optimiser's warning in code the benchmarks only call.
mkdir -p "$build"
log=$build/bench-build.log
if ! { cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DDALCREST_TESTS=OFF -DDALCREST_BENCH=ON -DDALCREST_WERROR=OFF &&
       cmake --build "$build" -j"$(nproc)" \
         --target dalcrest_startup_probe bare_dialog_probe bench_startup bench_sequence bench_keypress; } >"$log" 2>&1; then
  tail -n 30 "$log" >&2
  exit 1
fi
echo "== $(date -u '+%Y-%m-%d %H:%M UTC'), nproc $(nproc), Qt $(qtpaths6 --qt-version 2>/dev/null || echo '?')"
"$build/bin/bench_startup" -n "${1:-30}"
echo
"$build/bin/bench_sequence" -n "${2:-20}" 2> >(grep -v XDG_RUNTIME_DIR >&2)
echo

# A private X server: the benchmark types into it, so it must be ours.
# shellcheck source=../tests/support/x11_windows.sh
. tests/support/x11_windows.sh
started=0
start_xvfb "$build" 1024x768x24 || started=$?
trap 'kill "$xvfb_pid" 2>/dev/null || true' EXIT
if [ $started != 0 ]; then
  echo "Xvfb did not start: $(cat "$build/xvfb.log")" >&2
  exit 1
fi
"$build/bin/bench_keypress" -n "${3:-20}" 2> >(grep -v XDG_RUNTIME_DIR >&2)
