#!/usr/bin/env bash
# Builds the program and opens its dialog on the emulated card.
# The card's image and the profile live in your state and configuration
# directories (see README.md); nothing touches real hardware.
# It installs only what building and running need (compiler, CMake, Qt,
# and a virtual display when there is no display); the tests install the
# rest themselves.
set -euo pipefail
cd "$(dirname "$0")/.."
display=1
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then display=0; fi
if [ $display = 1 ]; then scripts/setup.sh build; else scripts/setup.sh build display; fi
# The build directory is shared with scripts/test.sh (see linux-build.sh).
build=${BUILD_DIR:-build}
scripts/linux-build.sh --program "$build" dalcrest KorinTV2K KorinTV32 korin-eeprom
if [ $display = 0 ]; then
  echo "No display: running on a virtual one (xvfb-run). Start it from a desktop session to see the window." >&2
  exec xvfb-run -a "$build/bin/dalcrest" --emulated
fi
exec "$build/bin/dalcrest" --emulated
