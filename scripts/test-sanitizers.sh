#!/usr/bin/env bash
# The Linux test suite built with AddressSanitizer and UndefinedBehaviorSanitizer,
# leak detection on, in its own build directory:
#   scripts/test-sanitizers.sh [BUILD_DIR]     (default: build-asan in the repo)
# Any report fails the run: the sanitizers end the reporting process with an
# error, which fails its test. Only reports from inside system libraries are
# suppressed, in tests/sanitizers/lsan.supp, each with its reason.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build-asan}
cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DDALCREST_WERROR=ON -DDALCREST_TESTS=ON \
  -DDALCREST_BENCH=OFF -DDALCREST_SANITIZE=ON >/dev/null
cmake --build "$build" -j"$(nproc)"
export KORIN_STATE_DIR="$build/test-state"
mkdir -p -m 0700 "$KORIN_STATE_DIR"
export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:detect_stack_use_after_return=1
export LSAN_OPTIONS=suppressions=$repo/tests/sanitizers/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cd "$build" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure --no-tests=error --timeout 300 -j"$(nproc)"
