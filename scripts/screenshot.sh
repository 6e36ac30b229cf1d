#!/usr/bin/env bash
# Takes a screenshot of the real dialog, as a small window manager frames it
# on a virtual display, into docs/dialog.png (or the file given as $1).
# The dialog runs on the emulated card with scratch state; nothing is
# programmed.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-docs/dialog.png}
scripts/setup.sh linux
if ! command -v twm >/dev/null || ! command -v xdotool >/dev/null || ! dpkg-query -W xfonts-base >/dev/null 2>&1; then
  if [ "$(id -u)" -eq 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends twm xdotool xfonts-base >/dev/null
  else
    echo "needs twm, xdotool and xfonts-base: sudo apt-get install twm xdotool xfonts-base" >&2; exit 1
  fi
fi
build=${BUILD_DIR:-build}
scripts/linux-build.sh "$build" dalcrest KorinTV2K KorinTV32 >/dev/null

scratch=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$scratch"; }
trap cleanup EXIT

# shellcheck source=../tests/support/x11_windows.sh
. tests/support/x11_windows.sh
started=0
start_xvfb "$scratch" 640x480x24 5 || started=$?
pids+=("$xvfb_pid")
[ $started = 0 ] || { echo "Xvfb did not start: $(cat "$scratch/xvfb.log")" >&2; exit 1; }
# Place windows without asking, and frame them with a title bar.
printf 'RandomPlacement\nNoGrabServer\nBorderWidth 1\n' > "$scratch/twmrc"
twm -f "$scratch/twmrc" >/dev/null 2>&1 & pids+=($!)
export KORIN_STATE_DIR=$scratch/state XDG_CONFIG_HOME=$scratch/config
"$build/bin/dalcrest" --emulated >/dev/null 2>&1 & pids+=($!)
timeout 30 xdotool search --sync --name "Dalcrest Utility Ver. 1.0" >/dev/null || { echo "the dialog did not appear" >&2; exit 1; }
sleep 1.5
mkdir -p "$(dirname "$out")"
import -window root "$scratch/root.png"
convert "$scratch/root.png" -trim +repage "$out"
echo "wrote $out"
