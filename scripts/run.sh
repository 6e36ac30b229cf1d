#!/usr/bin/env bash
# Builds the program and opens its dialog on the emulated card.
# The card's image and the profile live in your state and configuration
# directories (see README.md); nothing touches real hardware: the program
# and the tool are started with --emulated, whatever the driver library's
# default.
# Without a display (a server, an ssh session) no window could be seen, so
# rather than wait on one it shows the dialog on a virtual display just long
# enough to save a screenshot into the build directory, then programs a row
# on the emulated card with korin-eeprom, prints what the card holds, and
# ends.
# It installs only what building and running need (compiler, CMake, Qt,
# and, without a display, a virtual one and what takes the screenshot); the
# tests install the rest themselves.
set -euo pipefail
cd "$(dirname "$0")/.."
display=1
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then display=0; fi
if [ $display = 1 ]; then scripts/setup.sh build; else scripts/setup.sh build display; fi
# The build directory is shared with scripts/test.sh (see linux-build.sh).
build=${BUILD_DIR:-build}
scripts/linux-build.sh --program "$build" dalcrest KorinTV2K KorinTV32 korin-eeprom
[ $display = 1 ] && exec "$build/bin/dalcrest" --emulated

# The code programmed without a display: BG, catalogue row 7.
code=BG
shot=$build/run-screenshot.png
title='Dalcrest Utility Ver. 1.0'
echo "No display: showing the dialog on a virtual one for a screenshot." >&2
scratch=$(mktemp -d "$build/run-display.XXXXXX")
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
# shellcheck source=../tests/support/x11_windows.sh
. tests/support/x11_windows.sh
started=0
start_xvfb "$scratch" 800x600x24 || started=$?
pids+=("$xvfb_pid")
[ $started = 0 ] || { echo "the virtual display did not start: $(cat "$scratch/xvfb.log")" >&2; exit 1; }
unset WAYLAND_DISPLAY QT_QPA_PLATFORM
"$build/bin/dalcrest" --emulated >"$scratch/dalcrest.log" 2>&1 & dialog=$!
pids+=("$dialog")
dlg=$(wait_window "$title")
[ -n "$dlg" ] || { echo "the dialog did not appear: $(cat "$scratch/dalcrest.log")" >&2; exit 1; }
# Shown is not yet drawn: give the toolkit a moment to paint.
sleep 1
import -window "$dlg" "$shot"
press_until Escape "$dlg" exit "$dialog" || true
echo "Saved a screenshot of the dialog: $shot"

echo
echo "Programming $code on the emulated card, as OK in the dialog would:"
"$build/bin/korin-eeprom" --emulated program "$code" --yes
echo
echo "The emulated card now holds:"
"$build/bin/korin-eeprom" --emulated read
echo
echo "To use the dialog itself, run scripts/run.sh where there is a display: in a"
echo "desktop session, or over ssh -X; the program alone is $build/bin/dalcrest --emulated."
