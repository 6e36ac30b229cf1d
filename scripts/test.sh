#!/usr/bin/env bash
# Builds and runs every test: the Linux build (warnings are errors), then
# the 32-bit Windows build under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh linux
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DDALCREST_WERROR=ON >/dev/null
cmake --build "$build" -j"$(nproc)"
# Tests never write to the user's own card image, profile or state.
export KORIN_STATE_DIR="$PWD/$build/test-state"
mkdir -p "$KORIN_STATE_DIR"
(cd "$build" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure --timeout 300 -j"$(nproc)")
if [ "${DALCREST_SKIP_WINDOWS:-0}" != 1 ]; then
  scripts/test-windows.sh
fi
