#!/usr/bin/env bash
# The real program on a virtual display, ended by a signal as a logout, a
# shutdown or kill ends it:
#   tests/linux/signals.sh BIN_DIR FAIL_SYNC_SHIM
# Each row starts a programming run of row 0 and sends a signal at one
# moment; a signal lets what is in flight finish, "Done!" counts as
# dismissed, the profile is written whole, nothing is left half-saved, and
# the program ends by the signal. A signal ignored when it was started
# stays ignored. Waits are for windows and exits, bounded, never fixed
# sleeps.
set -uo pipefail
bin=$(cd "${1:?usage: $0 BIN_DIR FAIL_SYNC_SHIM}" && pwd)
shim=${2:?usage: $0 BIN_DIR FAIL_SYNC_SHIM}

for tool in Xvfb xdotool; do
  command -v $tool >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

scratch=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null; done; rm -rf "$scratch"; }
trap cleanup EXIT

# shellcheck source=../support/x11_windows.sh
. "$(dirname "$0")/../support/x11_windows.sh"
start_xvfb "$scratch" 800x600x24; started=$?
pids+=("$xvfb_pid")
if [ $started != 0 ]; then
  echo "FAIL: the virtual display (Xvfb) did not start: $(cat "$scratch/xvfb.log")"
  exit 1
fi
export QT_QPA_PLATFORM=xcb KORIN_BACKEND=emulated
unset KORIN_EMULATE_FAULT KORIN_TRACE

failed=0
fail() { echo "FAIL: $row: $*"; failed=1; }

# How a program ended as its parent sees it, "exit N" or "signal N": a
# shell's status is 128+N both for a signal and for exit(128+N). Runs
# COMMAND... in a child, writes its pid to FILE.pid and, once it has ended,
# how to FILE.how. The child gets SIGINT and SIGQUIT as a terminal gives
# them, not ignored as a script's background job gets them.
ended_how='my $f = shift; defined(my $c = fork) or die "fork: $!";
  unless ($c) { $SIG{$_} = "DEFAULT" for qw(INT QUIT); exec @ARGV; exit 127 }
  open(my $p, ">", "$f.pid") or die; print $p "$c\n"; close $p; waitpid($c, 0);
  open(my $h, ">", "$f.how") or die; print $h ($? & 127 ? "signal " . ($? & 127) : "exit " . ($? >> 8)), "\n"'
# A core of the SIGQUIT row would be left in the current directory.
ulimit -c 0

wait_exit() {  # dir: waits up to 30 s for the program started there to end; sets status to how
  status=timeout
  for _ in $(seq 300); do
    kill -0 "$watcher" 2>/dev/null || { wait "$watcher"; status=$(cat "$1/run.how" 2>/dev/null); return; }
    sleep 0.1
  done
}

expected_profile=$'[PRODUCTINFO]\r\n0x41=A\r\n0x42=3\r\n0xFC=0\r\n0xFD=1\r\nPRODUCTLINE=1\r\nSoundPath=0\r\nTunerModule=0\r\nTunerStyle=1\r\nTunerBrand=2\r\nTunerSystem=0\r\nSoundType=1\r\nRemote=1\r\n'

# Row 0 programmed, its backup whole, the profile whole, no scratch file of
# a save left anywhere.
check_programmed() {  # dir
  local d=$1 bytes
  bytes=$(od -An -tx1 -j $((0x41)) -N 2 "$d/state/card.bin" | tr -d ' \n'):$(od -An -tx1 -j $((0xFC)) -N 4 "$d/state/card.bin" | tr -d ' \n')
  [ "$bytes" = "0a03:00013a5c" ] || fail "card holds $bytes, not 0a03:00013a5c"
  printf '%s' "$expected_profile" >"$d/expected.ini"
  cmp -s "$d/config/dalcrest/KorinTV2K.ini" "$d/expected.ini" ||
    fail "profile differs: $(cat -A "$d/config/dalcrest/KorinTV2K.ini" 2>&1 | head -20)"
  local backups
  backups=$(find "$d/state" -maxdepth 1 -name 'backup-*.bin' -size 256c | wc -l)
  [ "$backups" = 1 ] || fail "$backups whole backups, not 1: $(ls -a "$d/state")"
  local left
  left=$(find "$d" -name '*.tmp*' | tr '\n' ' ')
  [ -z "$left" ] || fail "left behind: $left"
}

# Starts the program for a row in DIR with the environment given after it;
# sets pid (the program's), watcher (its parent's) and dlg.
start() {  # dir, then NAME=VALUE...
  local d=$1; shift
  mkdir -p "$d/state" "$d/config"
  perl -e "$ended_how" "$d/run" \
    env KORIN_STATE_DIR="$d/state" KORIN_EEPROM_IMAGE="$d/state/card.bin" XDG_CONFIG_HOME="$d/config" "$@" \
    "$bin/dalcrest" >"$d/log" 2>&1 &
  watcher=$!; pids+=($watcher)
  dlg=$(wait_window 'Dalcrest Utility Ver. 1.0')
  [ -n "$dlg" ] || fail "the dialog did not appear: $(cat "$d/log")"
  pid=$(cat "$d/run.pid" 2>/dev/null)
  pids+=($pid)
}

# Programs and waits for "Done!"; prints its window.
until_done() { [ -n "$dlg" ] && press_until Return "$dlg" window Congratulations; }

# 1. SIGTERM to the whole process while the backup is being flushed.
row="SIGTERM during the backup's save"
# A sanitizer build wants its runtime first; the shim comes first here.
start "$scratch/save" LD_PRELOAD="$shim" DALCREST_TEST_FAIL=kill-in-fsync DALCREST_TEST_FAIL_NAME=/.backup- \
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
[ -n "$dlg" ] && press_key Return "$dlg"
wait_exit "$scratch/save"
[ "$status" = "signal 15" ] || fail "ended with $status, not by SIGTERM: $(cat "$scratch/save/log")"
check_programmed "$scratch/save"
[ $failed = 0 ] && echo "ok: $row"

# 2. SIGTERM while "Done!" is shown: it counts as the box's dismissal; and
# 2b. SIGQUIT at "Done!" is taken as SIGTERM is.
signal_at_done() {  # signal's name without SIG, its number, folder
  row="SIG$1 at \"Done!\""
  start "$scratch/$3"
  box=$(until_done)
  [ -n "$box" ] || fail "\"Done!\" did not appear: $(cat "$scratch/$3/log")"
  kill -"$1" $pid
  wait_exit "$scratch/$3"
  [ "$status" = "signal $2" ] || fail "ended with $status, not by SIG$1: $(cat "$scratch/$3/log")"
  check_programmed "$scratch/$3"
  [ $failed = 0 ] && echo "ok: $row"
}
signal_at_done TERM 15 done
signal_at_done QUIT 3 quit

# 3. Started with SIGHUP ignored (nohup): a hangup at "Done!" changes
# nothing, and the SIGTERM after it is what ends the program.
row="an ignored SIGHUP stays ignored"
start "$scratch/nohup" bash -c 'trap "" HUP; exec "$0"'
box=$(until_done)
[ -n "$box" ] || fail "\"Done!\" did not appear: $(cat "$scratch/nohup/log")"
kill -HUP $pid
kill -TERM $pid
wait_exit "$scratch/nohup"
[ "$status" = "signal 15" ] || fail "ended with $status, not by the SIGTERM: $(cat "$scratch/nohup/log")"
check_programmed "$scratch/nohup"
[ $failed = 0 ] && echo "ok: $row"

# 4. A hangup while the dialog waits: it closes, nothing is written. (Not
# SIGINT: a background job of a script starts with it ignored.)
row="SIGHUP while the dialog waits"
start "$scratch/idle"
kill -HUP $pid
wait_exit "$scratch/idle"
[ "$status" = "signal 1" ] || fail "ended with $status, not by SIGHUP: $(cat "$scratch/idle/log")"
left=$(find "$scratch/idle/state" "$scratch/idle/config" -mindepth 1 | tr '\n' ' ')
[ -z "$left" ] || fail "wrote $left"
[ $failed = 0 ] && echo "ok: $row"

[ $failed = 0 ] && echo "signals: passed" || echo "signals: FAILED"
exit $failed
