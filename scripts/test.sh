#!/usr/bin/env bash
# Builds and runs every test: the Linux build (Release, warnings are
# errors) and its suite, which includes an installed copy and the Debian
# package; the README's two commands after each other on that build; then
# the 32-bit Windows build under Wine. The profile fuzz target, the suite
# under the sanitizers and the i2c-dev back-end on a real kernel run
# alongside.
# BUILD_DIR names the Linux build directory (default build), shared with
# scripts/run.sh: both set every cache option they rely on (see
# scripts/linux-build.sh). DALCREST_SKIP_WINDOWS=1 leaves the Windows
# build out.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh linux packaging
build=${BUILD_DIR:-build}
mkdir -p "$build"
# The profile fuzz target runs for a minute alongside the build and tests,
# in a build directory of its own.
fuzz_pid=
if command -v clang++ >/dev/null 2>&1; then
  BUILD_DIR="$PWD/build-fuzz" scripts/fuzz.sh 60 >"$build/fuzz.log" 2>&1 &
  fuzz_pid=$!
fi
# The VM mostly waits on one emulated CPU, so it runs beside the rest; its
# result is read at the end and fails the run like any other.
kernel_log="$build/test-kernel-i2c.log"
scripts/test-kernel-i2c.sh >"$kernel_log" 2>&1 &
kernel_pid=$!
# The sanitizer build of the suite has its own build directory; it runs
# beside the plain one and, like the VM, fails the run at the end.
sanitizer_log="$build/test-sanitizers.log"
scripts/test-sanitizers.sh >"$sanitizer_log" 2>&1 &
sanitizer_pid=$!
trap 'kill "$kernel_pid" "$sanitizer_pid" 2>/dev/null || true' EXIT
scripts/linux-build.sh "$build"
# Tests never write to the user's own card image, profile or state.
export KORIN_STATE_DIR="$PWD/$build/test-state"
# Private, as the driver requires of a state directory, whatever the umask.
mkdir -p -m 0700 "$KORIN_STATE_DIR"
(cd "$build" && QT_QPA_PLATFORM=offscreen ctest --no-tests=error --output-on-failure --timeout 300 -j"$(nproc)")
# After the suite: run.sh reconfigures the directory the suite runs in.
bash tests/scripts/readme_commands.sh "$build"
kernel_status=0
wait "$kernel_pid" || kernel_status=$?
sanitizer_status=0
wait "$sanitizer_pid" || sanitizer_status=$?
trap - EXIT
echo "--- the i2c-dev back-end on a real kernel (scripts/test-kernel-i2c.sh)"
cat "$kernel_log"
echo "--- the suite under AddressSanitizer and UndefinedBehaviorSanitizer (scripts/test-sanitizers.sh)"
tail -n 40 "$sanitizer_log"
[ "$sanitizer_status" = 0 ] || echo "the sanitizer run FAILED; its whole log: $sanitizer_log"
[ "$kernel_status" = 0 ] && [ "$sanitizer_status" = 0 ]
if [ -n "$fuzz_pid" ]; then
  echo "--- the profile fuzz target (scripts/fuzz.sh)"
  if wait "$fuzz_pid"; then
    grep -E '^(Done|stat::number_of_executed_units)' "$build/fuzz.log" || true
    echo "fuzz: no finding"
  else
    tail -n 60 "$build/fuzz.log"
    echo "fuzz: FAILED (the input is in build-fuzz/, the log in $build/fuzz.log)"
    exit 1
  fi
fi
if [ "${DALCREST_SKIP_WINDOWS:-0}" != 1 ]; then
  scripts/test-windows.sh
fi
