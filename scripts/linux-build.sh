#!/usr/bin/env bash
# The Linux build that scripts/run.sh, scripts/screenshot.sh and
# scripts/test.sh share: one directory, configured with every cache option
# they rely on, set on every run, so the scripts can follow each other in
# any order without one leaving a setting behind that breaks the next.
#   scripts/linux-build.sh [--program] BUILD_DIR [TARGET...]   (no target: all)
# Release with warnings as errors, the test suite included, no benchmarks
# (bench/run.sh builds those in a directory of its own). With --program
# (scripts/run.sh) the suite stays as the directory has it, and a new
# directory is made without it: building the suite needs GoogleTest, which
# only the tests install.
set -euo pipefail
cd "$(dirname "$0")/.."
program_only=0
if [ "${1:-}" = --program ]; then program_only=1; shift; fi
build=${1:?usage: $0 [--program] BUILD_DIR [TARGET...]}
shift
tests=ON
if [ $program_only = 1 ]; then
  tests=$(sed -n 's/^DALCREST_TESTS:BOOL=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
  tests=${tests:-OFF}
fi
cmake -S . -B "$build" \
  -DCMAKE_BUILD_TYPE=Release \
  -DDALCREST_WERROR=ON \
  -DDALCREST_TESTS="$tests" \
  -DDALCREST_BENCH=OFF >/dev/null
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build "$build" -j"$(nproc)" "${targets[@]}"
