#!/usr/bin/env bash
# The real program, started as a user starts it, on a virtual display:
#   tests/linux/end_to_end.sh BIN_DIR [DRIVER_DIR [DESKTOP_FILE]]
# BIN_DIR holds the program; DRIVER_DIR (default BIN_DIR) the drivers it
# finds, as in the build tree or an installed one; DESKTOP_FILE the menu
# entry that starts it.
# 1. with its drivers where it finds them: Enter programs row 0, "Done!" is
#    dismissed, the card image and the profile hold the expected bytes and
#    entries;
# 2. alone, started from a directory that holds a driver, with empty and
#    relative entries in LD_LIBRARY_PATH, which the dynamic loader would read
#    as that directory: the driver there is not loaded, and the
#    missing-driver box is shown;
# 3. with DESKTOP_FILE: its main command chooses no card, so the program's
#    default, the real card, is what the menu starts; its action "Try on the
#    emulated card", run as the menu runs it with bin/ on PATH, programs the
#    emulated card although the environment chooses a real one (a bus no
#    machine has, so that nothing could reach a real card).
# Waits are for windows to appear, bounded, never fixed sleeps.
set -uo pipefail
bin=$(cd "${1:?usage: $0 BIN_DIR [DRIVER_DIR]}" && pwd)
drivers=$(cd "${2:-$bin}" && pwd)
desktop=${3:-}

for tool in Xvfb xdotool; do
  command -v $tool >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

scratch=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; rm -rf "$scratch"; }
trap cleanup EXIT

# shellcheck source=../support/x11_windows.sh
. "$(dirname "$0")/../support/x11_windows.sh"

start_xvfb "$scratch" 800x600x24; started=$?
pids+=("$xvfb_pid")
if [ $started != 0 ]; then
  echo "FAIL: the virtual display (Xvfb) did not start: $(cat "$scratch/xvfb.log")"
  exit 1
fi
# The real program on the real display, whatever the other suites use.
export QT_QPA_PLATFORM=xcb

export KORIN_STATE_DIR=$scratch/state XDG_CONFIG_HOME=$scratch/config KORIN_BACKEND=emulated
export KORIN_EEPROM_IMAGE=$scratch/state/card.bin
unset KORIN_EMULATE_FAULT
export KORIN_TRACE=$scratch/trace.txt

failed=0
fail() { echo "FAIL: $*"; failed=1; }

wait_exit() {  # pid: waits up to 30 s, prints the exit status
  for _ in $(seq 300); do kill -0 "$1" 2>/dev/null || { wait "$1"; echo $?; return; }; sleep 0.1; done
  echo timeout
}

# 1. Programming row 0 from the keyboard.
"$bin/dalcrest" >"$scratch/run1.log" 2>&1 & pid=$!; pids+=($pid)
dlg=$(wait_window 'Dalcrest Utility Ver. 1.0')
[ -n "$dlg" ] || fail "the dialog did not appear"
box=$([ -n "$dlg" ] && press_until Return "$dlg" window Congratulations)
[ -n "$box" ] || fail "\"Done!\" did not appear; the driver saw: $(grep -v "^# " "$scratch/trace.txt" 2>/dev/null | tr "\n" ";")"
[ -n "$box" ] && press_until Return "$box" exit $pid
status=$(wait_exit $pid)
[ "$status" = 0 ] || fail "the program ended with $status"
bytes=$(od -An -tx1 -j $((0x41)) -N 2 "$scratch/state/card.bin" | tr -d ' \n'):$(od -An -tx1 -j $((0xFC)) -N 4 "$scratch/state/card.bin" | tr -d ' \n')
[ "$bytes" = "0a03:00013a5c" ] || fail "card holds $bytes, not 0a03:00013a5c"
profile=$scratch/config/dalcrest/KorinTV2K.ini
expected=$'[PRODUCTINFO]\r\n0x41=A\r\n0x42=3\r\n0xFC=0\r\n0xFD=1\r\nPRODUCTLINE=1\r\nSoundPath=0\r\nTunerModule=0\r\nTunerStyle=1\r\nTunerBrand=2\r\nTunerSystem=0\r\nSoundType=1\r\nRemote=1\r\n'
printf '%s' "$expected" >"$scratch/expected.ini"
cmp -s "$profile" "$scratch/expected.ini" || fail "profile differs: $(cat -A "$profile" 2>/dev/null | head -20)"
[ $failed = 0 ] && echo "programmed row 0: card and profile as expected"

# 2. A lone copy, started where a driver lies: the driver is not loaded.
mkdir -p "$scratch/alone" "$scratch/cwd/sub"
cp "$bin/dalcrest" "$scratch/alone/"
cp "$drivers/KorinTV2K.dll" "$scratch/cwd/"
cp "$drivers/KorinTV2K.dll" "$scratch/cwd/sub/"
(cd "$scratch/cwd" && LD_LIBRARY_PATH="/usr/lib::sub:.:" exec "$scratch/alone/dalcrest") >"$scratch/run2.log" 2>&1 &
pid=$!; pids+=($pid)
box=$(wait_window 'Dalcrest Error Message')
[ -n "$box" ] || fail "the missing-driver box did not appear"
[ -n "$box" ] && press_until Return "$box" exit $pid
status=$(wait_exit $pid)
[ "$status" = 0 ] || fail "the program ended with $status"
[ -n "$box" ] && [ "$status" = 0 ] && echo "a driver in the current directory was not loaded"

# 3. The menu entry's commands.
desktop_value() {  # group, key: the key's value in that group of the desktop file
  awk -v group="[$1]" -v key="$2" '
    /^\[/ { in_group = ($0 == group); next }
    in_group && index($0, key "=") == 1 { print substr($0, length(key) + 2); exit }' "$desktop"
}
if [ -n "$desktop" ]; then
  main=$(desktop_value "Desktop Entry" Exec)
  [ "$main" = dalcrest ] || fail "the menu entry runs \"$main\", not the program on its default card"
  action=
  for id in $(desktop_value "Desktop Entry" Actions | tr ';' ' '); do
    [ "$(desktop_value "Desktop Action $id" Name)" = "Try on the emulated card" ] && action=$id
  done
  if [ -z "$action" ]; then
    fail "the menu entry has no action \"Try on the emulated card\""
  else
    command=$(desktop_value "Desktop Action $action" Exec)
    rm -f "$scratch/state/card.bin"
    # shellcheck disable=SC2086 # the Exec value is split into words as the menu splits it
    (export PATH="$bin:$PATH" KORIN_BACKEND=i2c-dev KORIN_I2C_BUS=no-such-adapter; exec $command) \
      >"$scratch/run3.log" 2>&1 & pid=$!; pids+=($pid)
    dlg=$(wait_window 'Dalcrest Utility Ver. 1.0')
    [ -n "$dlg" ] || fail "the action \"$command\" opened no dialog: $(cat "$scratch/run3.log")"
    box=$([ -n "$dlg" ] && press_until Return "$dlg" window Congratulations)
    [ -n "$box" ] || fail "the action \"$command\" did not program the emulated card: $(tail -n 3 "$scratch/trace.txt" | tr "\n" ";")"
    [ -n "$box" ] && press_until Return "$box" exit $pid
    status=$(wait_exit $pid)
    [ "$status" = 0 ] || fail "the action's program ended with $status"
    bytes=$(od -An -tx1 -j $((0x41)) -N 2 "$scratch/state/card.bin" 2>/dev/null | tr -d ' \n')
    [ "$bytes" = 0a03 ] || fail "after the action the emulated card holds \"$bytes\" at 0x41, not 0a03"
    [ -n "$box" ] && [ "$bytes" = 0a03 ] && echo "the menu entry's action programmed the emulated card"
  fi
fi

[ $failed = 0 ] && echo "end to end: passed" || echo "end to end: FAILED"
exit $failed
