#!/usr/bin/env bash
# The README's two commands in one clone, each after the other, on the build
# directory scripts/test.sh has just built and tested (the Windows half is
# left out):
#   tests/scripts/readme_commands.sh BUILD_DIR
# - test.sh, then run.sh, twice: run.sh builds in the same directory, opens
#   the dialog, and Escape ends it with status 0;
# - run.sh, then test.sh: what run.sh leaves behind is the configuration
#   test.sh needs: ctest finds the same tests as before run.sh;
# - run.sh with no display: it saves a screenshot of the dialog into the
#   build directory and says where, programs BG on the emulated card with
#   korin-eeprom, prints what the card holds, and ends with status 0;
# - run.sh with WAYLAND_DISPLAY alone: the dialog is started for it.
# The dialog runs on a private virtual display with scratch state, so the
# user's own card image and profile are not touched.
set -uo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)

for tool in Xvfb xdotool; do
  command -v $tool >/dev/null || { echo "FAIL: $tool is missing (scripts/setup.sh linux installs it)"; exit 1; }
done
scratch=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; rm -rf "$scratch"; }
trap cleanup EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

tests_listed() { (cd "$build" && ctest -N --no-tests=error) | grep -E '^ *Test +#' | sed 's/.*: //'; }
if ! tests_listed >"$scratch/before"; then
  echo "README commands: FAILED (the build directory has no tests)"
  exit 1
fi

# shellcheck source=../support/x11_windows.sh
. "$repo/tests/support/x11_windows.sh"
start_xvfb "$scratch" 800x600x24; started=$?
pids+=("$xvfb_pid")
[ $started = 0 ] || { echo "FAIL: Xvfb did not start: $(cat "$scratch/xvfb.log")"; exit 1; }
unset WAYLAND_DISPLAY QT_QPA_PLATFORM
export KORIN_STATE_DIR=$scratch/state XDG_CONFIG_HOME=$scratch/config

for round in 1 2; do
  BUILD_DIR=$build "$repo/scripts/run.sh" >"$scratch/run.log" 2>&1 & pid=$!; pids+=($pid)
  # run.sh first brings its build up to date: allow for a rebuild.
  dlg=$(window_wait=240 wait_window 'Dalcrest Utility Ver. 1.0')
  if [ -z "$dlg" ]; then
    fail "run.sh (round $round) did not open the dialog: $(tail -n 20 "$scratch/run.log")"
    break
  fi
  press_until Escape "$dlg" exit $pid
  if kill -0 $pid 2>/dev/null; then
    fail "Escape did not end the dialog (round $round)"
    break
  fi
  wait $pid; status=$?
  [ $status = 0 ] || fail "run.sh (round $round) ended with status $status: $(tail -n 20 "$scratch/run.log")"
done

# A Wayland session has a display though DISPLAY is unset: run.sh opens
# the dialog there, and it is the dialog that says when it cannot.
(unset DISPLAY; export WAYLAND_DISPLAY=no-compositor-$$; BUILD_DIR=$build exec timeout 300 "$repo/scripts/run.sh") \
  >"$scratch/wayland.log" 2>&1
status=$?
if grep -q '^No display' "$scratch/wayland.log" || ! grep -q '^dalcrest: cannot open the display no-compositor' "$scratch/wayland.log"; then
  fail "run.sh with WAYLAND_DISPLAY alone did not open the dialog there (status $status): $(tail -n 20 "$scratch/wayland.log")"
fi

# No display at all: nothing may wait on a window nobody can see. A
# platform left in the environment (offscreen, as tests set it) would hide
# the dialog from the virtual display.
shot=$build/run-screenshot.png
rm -f "$shot"
(unset DISPLAY WAYLAND_DISPLAY; export QT_QPA_PLATFORM=offscreen; BUILD_DIR=$build exec timeout 300 "$repo/scripts/run.sh") \
  >"$scratch/headless.log" 2>&1
status=$?
headless() { echo "run.sh without a display $*: $(tail -n 20 "$scratch/headless.log")"; }
[ $status = 0 ] || fail "$(headless "ended with status $status")"
grep -qxF "Saved a screenshot of the dialog: $shot" "$scratch/headless.log" || fail "$(headless "did not say where the screenshot is")"
[ "$(head -c 8 "$shot" 2>/dev/null | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] ||
  fail "$(headless "saved no PNG at $shot")"
rm -f "$shot"
card=$(od -An -tx1 -j $((0x41)) -N 2 "$KORIN_STATE_DIR/card-eeprom.bin" 2>/dev/null | tr -d ' \n'):$(od -An -tx1 -j $((0xFC)) -N 4 "$KORIN_STATE_DIR/card-eeprom.bin" 2>/dev/null | tr -d ' \n')
[ "$card" = 0a97:00013a5c ] || fail "$(headless "left the emulated card holding $card, not BG's 0a97:00013a5c")"
grep -qF "0x41=0A 0x42=97 0xFC=00 0xFD=01 0xFE=3A 0xFF=5C" "$scratch/headless.log" ||
  fail "$(headless "did not print the card as read gives it")"
grep -q '^0x42=97' "$XDG_CONFIG_HOME/dalcrest/KorinTV2K.ini" 2>/dev/null || fail "$(headless "wrote no profile entries")"

if ! tests_listed >"$scratch/after"; then
  fail "after run.sh, ctest finds no tests in $build"
elif ! diff -u "$scratch/before" "$scratch/after" >"$scratch/tests.diff"; then
  fail "after run.sh, ctest finds other tests than before: $(cat "$scratch/tests.diff")"
fi

[ $failed = 0 ] && echo "README commands, both orders: passed" || echo "README commands: FAILED"
exit $failed
