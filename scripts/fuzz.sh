#!/usr/bin/env bash
# Builds the profile fuzz target with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) in its own build directory and runs it.
#
#   scripts/fuzz.sh [SECONDS]      (default 60; BUILD_DIR, default build-fuzz)
#
# Inputs the run finds interesting go to BUILD_DIR/corpus, next to the seeds
# in tests/fuzz/corpus, which stay as committed. A finding is written to
# BUILD_DIR (crash-*, leak-*, timeout-*) and fails the run.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$repo/build-fuzz}
seconds=${1:-60}

if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz: clang++ is missing (scripts/setup.sh linux installs it)" >&2
  exit 1
fi
cmake -S "$repo/tests/fuzz" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"${FUZZ_JOBS:-4}"
mkdir -p "$build/corpus"
"$build/profile_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$build/" "$build/corpus" "$repo/tests/fuzz/corpus"
