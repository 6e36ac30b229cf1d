#!/usr/bin/env bash
# Builds the program and opens its dialog on the emulated card.
# The card's image and the profile live in your state and configuration
# directories (see README.md); nothing touches real hardware.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh linux
# The build directory is shared with scripts/test.sh (see linux-build.sh).
build=${BUILD_DIR:-build}
scripts/linux-build.sh "$build" dalcrest KorinTV2K KorinTV32 korin-eeprom
export KORIN_BACKEND=emulated
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: running on a virtual one (xvfb-run). Start it from a desktop session to see the window." >&2
  exec xvfb-run -a "$build/bin/dalcrest"
fi
exec "$build/bin/dalcrest"
