#!/usr/bin/env bash
# The Linux build that scripts/run.sh, scripts/screenshot.sh and
# scripts/test.sh share: one directory, configured with every cache option
# they rely on, set on every run, so the scripts can follow each other in
# any order without one leaving a setting behind that breaks the next.
#   scripts/linux-build.sh BUILD_DIR [TARGET...]     (no target: all)
# Release with warnings as errors, the test suite included, no benchmarks
# (bench/run.sh builds those in a directory of its own).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: $0 BUILD_DIR [TARGET...]}
shift
cmake -S . -B "$build" \
  -DCMAKE_BUILD_TYPE=Release \
  -DDALCREST_WERROR=ON \
  -DDALCREST_TESTS=ON \
  -DDALCREST_BENCH=OFF >/dev/null
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build "$build" -j"$(nproc)" "${targets[@]}"
