#!/usr/bin/env bash
# Builds the benchmarks (Release) and runs both, printing their figures.
#   bench/run.sh [STARTUP_RUNS [SEQUENCE_RUNS]]     defaults 30 and 20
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
         --target dalcrest_startup_probe bare_dialog_probe bench_startup bench_sequence; } >"$log" 2>&1; then
  tail -n 30 "$log" >&2
  exit 1
fi
echo "== $(date -u '+%Y-%m-%d %H:%M UTC'), nproc $(nproc), Qt $(qtpaths6 --qt-version 2>/dev/null || echo '?')"
"$build/bin/bench_startup" -n "${1:-30}"
echo
"$build/bin/bench_sequence" -n "${2:-20}" 2> >(grep -v XDG_RUNTIME_DIR >&2)
