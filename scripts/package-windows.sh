#!/usr/bin/env bash
# The Windows release zip in one command: cross-builds the program, its tool
# and the stand-in drivers for 32-bit Windows (Release), and packs them with
# a README.txt. Prints the zip's path.
#
#   scripts/package-windows.sh [BUILD_DIR]   (default: build-win32-release in the repo)
#
# The zip holds dalcrest.exe, korin-eeprom.exe and README.txt at the top and
# the stand-in drivers in emulated-card\ (packaging/windows/).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build-win32-release}

"$repo/scripts/setup.sh" windows

cmake -S "$repo" -B "$build" \
  -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-i686.cmake" \
  -DCMAKE_BUILD_TYPE=Release \
  -DDALCREST_TESTS=OFF \
  -DDALCREST_BENCH=OFF \
  -DDALCREST_WERROR=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target windows-zip >/dev/null

zip=$(ls "$build"/dalcrest-*-win32.zip)
echo "$zip"
