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
# Hardened as Debian's own packages are, with the flags dpkg-buildflags
# gives on this release where it exists (the project's own otherwise, see
# cmake/linux-hardening.cmake).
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
cflags= cxxflags= ldflags=
if command -v dpkg-buildflags >/dev/null 2>&1; then
  # The build type keeps its own optimisation and debugging level.
  export DEB_BUILD_MAINT_OPTIONS=hardening=+all
  export DEB_CFLAGS_MAINT_STRIP="-g -O2" DEB_CXXFLAGS_MAINT_STRIP="-g -O2"
  cppflags=$(dpkg-buildflags --get CPPFLAGS)
  cflags="$(dpkg-buildflags --get CFLAGS) $cppflags"
  cxxflags="$(dpkg-buildflags --get CXXFLAGS) $cppflags"
  ldflags=$(dpkg-buildflags --get LDFLAGS)
fi
cmake -S . -B "$build" \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_FLAGS="$cflags" \
  -DCMAKE_CXX_FLAGS="$cxxflags" \
  -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
  -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" \
  -DCMAKE_MODULE_LINKER_FLAGS="$ldflags" \
  -DDALCREST_HARDEN=ON \
  -DDALCREST_SANITIZE=OFF \
  -DDALCREST_WERROR=ON \
  -DDALCREST_TESTS="$tests" \
  -DDALCREST_BENCH=OFF >/dev/null
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build "$build" -j"$(nproc)" "${targets[@]}"
