#!/usr/bin/env bash
# Builds and runs every test: the Linux build (Release, warnings are
# errors) and its suite, which includes an installed copy and the Debian
# package; the README's two commands after each other on that build; then
# the 32-bit Windows build under Wine. The profile fuzz target, the suite
# under the sanitizers, the i2c-dev back-end on a real kernel and the power
# cuts run alongside.
# BUILD_DIR names the Linux build directory (default build), shared with
# scripts/run.sh: both set every cache option they rely on (see
# scripts/linux-build.sh). DALCREST_SKIP_WINDOWS=1 leaves the Windows
# build out.
#
# Every step writes its own log in BUILD_DIR/test-logs; the run always ends
# with one table of the steps (passed, failed or not run, the time each
# took, its log) and fails when any step failed. A step that fails does not
# stop the steps that do not need it, so one failure never hides the results
# of the others. However the run ends (a failure, Ctrl-C, a signal), no
# step it started is left running.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
logs=$build/test-logs
mkdir -p "$logs"
rm -f "$logs"/*.status

# What the steps' tools keep in temporary files and leave there (lintian's,
# a runtime directory Qt makes when there is none) stays in a directory of
# the run's own, removed at the end: nothing of the run is left on the
# machine.
run_tmp=$(mktemp -d)
# Open to every user, as /tmp is: tests run programs as other users, who
# make their own temporary files.
chmod 1777 "$run_tmp"
export TMPDIR=$run_tmp
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  mkdir -m 0700 "$run_tmp/runtime"
  export XDG_RUNTIME_DIR=$run_tmp/runtime
fi
after_steps() { rm -rf --one-file-system "$run_tmp"; }

linux_suite() {
  # Tests never write to the user's own card image, profile or state.
  export KORIN_STATE_DIR="$PWD/$build/test-state"
  [[ $build = /* ]] && KORIN_STATE_DIR=$build/test-state
  # Private, as the driver requires of a state directory, whatever the umask.
  # shellcheck disable=SC2174 # only the state directory itself has to be
  mkdir -p -m 0700 "$KORIN_STATE_DIR"
  cd "$build" && QT_QPA_PLATFORM=offscreen ctest --no-tests=error --output-on-failure --timeout 300 -j"$(nproc)"
}

# The steps, in the order they start (scripts/lib/steps.sh runs them):
#   here   NAME NEEDS COMMAND...   runs now, its output shown and logged
#   beside NAME NEEDS COMMAND...   starts in the background; the table waits for it
# NEEDS is "-" or the steps (comma separated) that must have passed first.
declare -A skipped=()
[ "${DALCREST_SKIP_WINDOWS:-0}" = 1 ] && skipped[windows]="DALCREST_SKIP_WINDOWS=1"
steps() {
  here   setup           -                scripts/setup.sh linux packaging
  # The profile fuzz target, for a minute, in a build directory of its own.
  beside fuzz            setup            env BUILD_DIR="$PWD/build-fuzz" scripts/fuzz.sh 60
  # The VM mostly waits on one emulated CPU, so it runs beside the rest.
  beside kernel-i2c      setup            scripts/test-kernel-i2c.sh
  # Power cuts, in a VM of its own on the same kernel.
  beside power-cut       setup            scripts/test-power-cut.sh
  # The suite under AddressSanitizer and UndefinedBehaviorSanitizer, in
  # its own build directory.
  beside sanitizers      setup            scripts/test-sanitizers.sh
  here   linux-build     setup            scripts/linux-build.sh "$build"
  here   linux-suite     linux-build      linux_suite
  # After the suite: run.sh reconfigures the directory the suite runs in.
  here   readme-commands linux-build      bash tests/scripts/readme_commands.sh "$build"
  here   windows         -                scripts/test-windows.sh
}

# shellcheck source=lib/steps.sh
. scripts/lib/steps.sh
run_steps
