#!/usr/bin/env bash
# The real dalcrest.exe under Wine, driven through X as a user would drive
# it: keys go to the window that has the X input focus.
#
#   tests/wine/end_to_end.sh BUILD_DIR [RELEASE_ZIP]
#
# With the release zip it also runs the program as a user unpacks it, with
# the stand-in driver copied beside it from its folder, and then on prefixes
# that report Windows XP and Windows 7.
#
# Needs an initialised WINEPREFIX of its own (the profile file lands in its
# Windows directory, and the runs replace it there), an X server in DISPLAY
# (Xvfb will do; no window manager is needed), wine and xdotool.
# scripts/test-windows.sh provides all of that.
#
# Each step that needs a window waits for the window to be visible on the
# display (xdotool search --sync), never for a fixed time: the dialog is
# shown only once its message queue first empties, long after WM_INITDIALOG.
# The waits are bounded so that a broken build fails instead of hanging.
#
# The program runs with Wine's error messages on, shown when a case fails;
# E2E_WINEDEBUG replaces that setting (e.g. "+loaddll,+msgbox").
set -uo pipefail

build=${1:?usage: $0 BUILD_DIR [RELEASE_ZIP]}
release_zip=${2:-}
bin=$(cd "$build/bin" && pwd)
: "${WINEPREFIX:?WINEPREFIX must name an initialised prefix}"
: "${DISPLAY:?DISPLAY must name an X server}"
export WINEDEBUG=${WINEDEBUG:--all}  # for winepath; the program's own runs keep errors

readonly kDialog='Dalcrest Utility Ver. 1.0'
readonly kMissingDriver='Dalcrest Error Message'
readonly kDone='Congratulations'
# A cold Wine start on a slow machine takes several seconds; nothing here
# waits this long when things work.
window_wait=60
readonly kExitWait=60
# shellcheck source=../support/x11_windows.sh
. "$(dirname "$0")/../support/x11_windows.sh"

scratch=$(mktemp -d)
program_pid=
cleanup() {
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT

passed=0
failed=0
case_failed=0
fail() {
  echo "  FAIL: $*"
  # What the display showed when the case first went wrong.
  if [ $case_failed = 0 ]; then
    echo "    windows shown:"
    for w in $(xdotool search --onlyvisible --name . 2>/dev/null); do
      echo "      \"$(xdotool getwindowname "$w" 2>/dev/null)\""
    done
  fi
  case_failed=1
}

start_program() {  # exe, working directory
  # Wine's error messages are kept: they are shown when a case fails.
  (cd "$2" && WINEDEBUG=${E2E_WINEDEBUG:-fixme-all} exec wine "$1") >"$scratch/wine.log" 2>&1 &
  program_pid=$!
}

# Sets status to the program's exit status, or "timeout". Not run in a
# subshell: only this shell can wait for its child.
wait_program() {
  local waited=0
  while kill -0 "$program_pid" 2>/dev/null; do
    if [ $waited -ge $((kExitWait * 10)) ]; then
      kill "$program_pid" 2>/dev/null
      wait "$program_pid" 2>/dev/null
      program_pid=
      status=timeout
      return
    fi
    sleep 0.1
    waited=$((waited + 1))
  done
  wait "$program_pid"
  status=$?
  program_pid=
}

finish_case() {
  if [ -n "$program_pid" ]; then
    kill "$program_pid" 2>/dev/null
    wait "$program_pid" 2>/dev/null
    program_pid=
  fi
  if [ $case_failed = 0 ]; then
    passed=$((passed + 1))
    echo "  ok"
  else
    failed=$((failed + 1))
    [ -s "$scratch/wine.log" ] && sed 's/^/  wine: /' "$scratch/wine.log" | tail -n 20
  fi
  case_failed=0
}

# Byte at offset of a file, as two upper-case hex digits.
byte_at() { od -An -tx1 -v -j "$2" -N1 "$1" | tr -d ' \n' | tr a-f A-F; }

# A card image whose byte i is i XOR 0x5A, so every byte is distinguishable
# and none equals what the program writes by accident.
seed_card() {
  local i out=
  for ((i = 0; i < 256; i++)); do out+=$(printf '\\x%02x' $((i ^ 0x5A))); done
  printf "$out" >"$1"
}

unix_windir() { echo "$WINEPREFIX/drive_c/windows"; }

# Driver state for one run, in scratch, named as Windows paths: the driver
# reads them inside the Windows process.
use_scratch_driver_state() {
  mkdir -p "$scratch/state"
  export KORIN_BACKEND=emulated
  export KORIN_STATE_DIR=$(winepath -w "$scratch/state" 2>/dev/null)
  export KORIN_EEPROM_IMAGE=$(winepath -w "$scratch/state/card.bin" 2>/dev/null)
  export KORIN_TRACE=$(winepath -w "$scratch/trace.txt" 2>/dev/null)
  unset KORIN_EMULATE_FAULT
}

# ---------------------------------------------------------------------------
# Runs the program (exe) from an unrelated directory and presses Enter on
# row 0 "AB"; the emulated card must then hold its bytes and the profile its
# entries, and nothing else may change.
programs_row_0() {
  local card profile dlg box off got want i want_profile got_profile
  use_scratch_driver_state
  card="$scratch/state/card.bin"
  profile="$(unix_windir)/KorinTV2K.ini"
  seed_card "$card"
  rm -f "$profile" "$(unix_windir)/KorinData.ini"
  mkdir -p "$scratch/elsewhere"
  # Started from an unrelated directory: the drivers are found where the
  # program looks, not in the current directory.
  start_program "$1" "$scratch/elsewhere"

  dlg=$(wait_window "$kDialog")
  if [ -z "$dlg" ]; then
    fail "the dialog \"$kDialog\" did not appear"
    visible "$kMissingDriver" && fail "the missing-driver box appeared instead"
  else
    press_enter "$dlg"
    box=$(wait_window "$kDone")
    if [ -z "$box" ]; then
      fail "no \"$kDone\" box after Enter"
    else
      # "Done!" comes after the six writes and before any profile entry.
      [ "$(byte_at "$card" 0xFF)" = 5C ] || fail "the last EEPROM write had not happened while \"Done!\" was shown"
      [ -e "$profile" ] && fail "the profile was written before \"Done!\" was dismissed"
      press_enter "$box"
    fi
  fi
  wait_program
  [ "$status" = 0 ] || fail "the program ended with status $status"

  declare -A expected=([0x41]=0A [0x42]=03 [0xFC]=00 [0xFD]=01 [0xFE]=3A [0xFF]=5C)
  for off in 0x41 0x42 0xFC 0xFD 0xFE 0xFF; do
    got=$(byte_at "$card" "$off")
    [ "$got" = "${expected[$off]}" ] || fail "EEPROM offset $off holds ${got:-nothing}, expected ${expected[$off]}"
  done
  # Every other byte keeps its seed.
  for ((i = 0; i < 256; i++)); do
    case $i in 65 | 66 | 252 | 253 | 254 | 255) continue ;; esac
    want=$(printf '%02X' $((i ^ 0x5A)))
    got=$(byte_at "$card" $i)
    if [ "$got" != "$want" ]; then
      fail "EEPROM offset $(printf '0x%02X' $i) changed from $want to ${got:-nothing}"
      break
    fi
  done

  # A new file holds the section in the order of the writes, in the form
  # Wine writes it.
  want_profile=$'[PRODUCTINFO]\r\n0x41=A\r\n0x42=3\r\n0xFC=0\r\n0xFD=1\r\nPRODUCTLINE=1\r\nSoundPath=0\r\nTunerModule=0\r\nTunerStyle=1\r\nTunerBrand=2\r\nTunerSystem=0\r\nSoundType=1\r\nRemote=1\r\n'
  if [ ! -e "$profile" ]; then
    fail "no profile file C:\\windows\\KorinTV2K.ini"
  else
    got_profile=$(cat "$profile"; printf x)
    got_profile=${got_profile%x}
    if [ "$got_profile" != "$want_profile" ]; then
      fail "the profile differs from what was expected:"
      diff <(printf '%s' "$want_profile" | tr -d '\r') <(printf '%s' "$got_profile" | tr -d '\r') | sed 's/^/    /'
      [ "$(printf '%s' "$got_profile" | tr -d '\r\n' | wc -c)" -gt 0 ] &&
        ! printf '%s' "$got_profile" | grep -q $'\r' && echo "    (and it has no CR LF line ends)"
    fi
  fi
  [ -e "$(unix_windir)/KorinData.ini" ] && fail "the VxD profile KorinData.ini was written too"
}

echo "end-to-end: Enter programs row 0 \"AB\" on the emulated card"
programs_row_0 "$bin/dalcrest.exe"
finish_case

# ---------------------------------------------------------------------------
echo "end-to-end: a driver library in the current directory is never loaded"
use_scratch_driver_state
rm -f "$scratch/state/card.bin" "$scratch/trace.txt"
mkdir -p "$scratch/lonely" "$scratch/planted"
# The program's directory holds the program only; the current directory
# holds both driver libraries. The same files load when they sit beside the
# program (the first case), so only the search order can keep them out.
cp "$bin/dalcrest.exe" "$scratch/lonely/"
cp "$bin/KorinTV2K.dll" "$bin/KorinTV32.dll" "$scratch/planted/"
start_program "$scratch/lonely/dalcrest.exe" "$scratch/planted"
box=$(wait_window "$kMissingDriver")
if [ -z "$box" ]; then
  fail "no missing-driver box: a library from the current directory was loaded"
  visible "$kDialog" && fail "the dialog opened, so a planted driver was accepted"
else
  visible "$kDialog" && fail "the dialog is shown together with the missing-driver box"
  press_enter "$box"
fi
wait_program
[ "$status" = 0 ] || fail "the program ended with status $status"
[ -e "$scratch/state/card.bin" ] && fail "the emulated card was touched"
finish_case

# ---------------------------------------------------------------------------
echo "end-to-end: korin-eeprom.exe restore puts an image back on the emulated card"
use_scratch_driver_state
rm -f "$scratch/state"/backup-*.bin
card="$scratch/state/card.bin"
seed_card "$card"
# The seed with offset 0x41 changed: one byte to write back.
cp "$card" "$scratch/wanted.bin"
printf '\x0a' | dd of="$scratch/wanted.bin" bs=1 seek=$((0x41)) conv=notrunc status=none
wanted=$(winepath -w "$scratch/wanted.bin" 2>/dev/null)
restore() {  # extra arguments; sets status
  WINEDEBUG=${E2E_WINEDEBUG:-fixme-all} wine "$bin/korin-eeprom.exe" restore "$wanted" "$@" \
    </dev/null >"$scratch/tool.out" 2>"$scratch/tool.err"
  status=$?
}
# No console to ask on: without --yes nothing is written.
restore
[ "$status" = 2 ] || fail "without --yes and a terminal the tool ended with $status, not 2"
grep -q "add --yes" "$scratch/tool.err" || fail "no word of --yes: $(cat "$scratch/tool.err")"
[ "$(byte_at "$card" 0x41)" = "$(printf '%02X' $((0x41 ^ 0x5A)))" ] || fail "the card was written without --yes"
restore --yes
[ "$status" = 0 ] || fail "restore --yes ended with $status: $(cat "$scratch/tool.err")"
grep -q "0x41: card 1B, file 0A" "$scratch/tool.out" || fail "the differing byte was not shown: $(cat "$scratch/tool.out")"
grep -q "Wrote 1 byte; the card now holds" "$scratch/tool.out" || fail "no word of the write: $(cat "$scratch/tool.out")"
cmp -s "$card" "$scratch/wanted.bin" || fail "the card does not hold the image"
backups=("$scratch/state"/backup-*.bin)
if [ ${#backups[@]} != 1 ] || [ ! -e "${backups[0]}" ]; then
  fail "not one backup but ${#backups[@]}"
else
  seed_card "$scratch/seed.bin"
  cmp -s "${backups[0]}" "$scratch/seed.bin" || fail "the backup is not the card as it was"
fi
finish_case

# ---------------------------------------------------------------------------
echo "end-to-end: korin-eeprom.exe counts its writes only where standard error is a console"
use_scratch_driver_state
# Wine gives a program a console where it was started on a terminal; each
# run has one of its two outputs on the terminal and the other in a file.
on_terminal() {  # redirection of the tool's other output; the terminal's log goes to term.out
  rm -f "$scratch/state"/backup-*.bin
  seed_card "$card"
  script -qec "WINEDEBUG=-all wine '$bin/korin-eeprom.exe' restore '$wanted' --yes $1" /dev/null \
    </dev/null >"$scratch/term.out" 2>&1
  status=$?
}
on_terminal "2>'$scratch/tool.err'"
[ "$status" = 0 ] || fail "restore --yes with standard error in a file ended with $status: $(cat "$scratch/tool.err")"
grep -q "Writing to the card" "$scratch/tool.err" && fail "the count of the writes went into the file standard error was sent to"
on_terminal ">'$scratch/tool.out'"
[ "$status" = 0 ] || fail "restore --yes with standard output in a file ended with $status: $(cat "$scratch/term.out")"
# Wine's console draws with cursor controls, and moves over a space rather
# than write it: the letters in order, without either, are the line.
drawn=$(sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' "$scratch/term.out" | tr -d ' \r\n')
[[ $drawn == *"Writingtothecard:1of1bytes"* ]] || fail "no count of the writes on the terminal: $(cat -A "$scratch/term.out")"
grep -q "Writing to the card" "$scratch/tool.out" && fail "the count of the writes went into standard output's file"
cmp -s "$card" "$scratch/wanted.bin" || fail "the card does not hold the image"
finish_case

# ---------------------------------------------------------------------------
echo "end-to-end: a driver installed in the Windows directory is found, by the program and by korin-eeprom.exe program"
# The program's directory holds no driver: only the standard order's later
# places, the system and Windows directories and PATH, can supply one.
cp "$bin/KorinTV2K.dll" "$(unix_windir)/KorinTV2K.dll"
programs_row_0 "$scratch/lonely/dalcrest.exe"
# korin-eeprom.exe program loads the driver the dialog loads, by the same
# search: the one in the Windows directory.
cp "$bin/korin-eeprom.exe" "$scratch/lonely/"
use_scratch_driver_state
seed_card "$scratch/state/card.bin"
rm -f "$(unix_windir)/KorinTV2K.ini"
(cd "$scratch/planted" && WINEDEBUG=${E2E_WINEDEBUG:-fixme-all} wine "$scratch/lonely/korin-eeprom.exe" program BG --yes) \
  >"$scratch/tool.out" 2>"$scratch/wine.log" </dev/null
status=$?
[ "$status" = 0 ] || fail "korin-eeprom.exe program BG --yes ended with $status: $(tr -d '\r' <"$scratch/tool.out")"
got=$(byte_at "$scratch/state/card.bin" $((0x41)))$(byte_at "$scratch/state/card.bin" $((0x42)))
[ "$got" = 0A97 ] || fail "after korin-eeprom.exe program BG the card holds $got at 0x41, 0x42, not 0A97"
grep -q '^0x42=97' <(tr -d '\r' <"$(unix_windir)/KorinTV2K.ini" 2>/dev/null) ||
  fail "korin-eeprom.exe program BG did not record 0x42=97 in the Windows directory's KorinTV2K.ini"
grep -q 'load KorinTV2K' "$scratch/trace.txt" || fail "the driver in the Windows directory was not loaded"
rm -f "$(unix_windir)/KorinTV2K.dll" "$(unix_windir)/KorinTV2K.ini"
finish_case

if [ -n "$release_zip" ]; then
  # -------------------------------------------------------------------------
  echo "end-to-end: the release, unpacked, with the stand-in driver copied beside the program"
  release="$scratch/release"
  if ! unzip -q "$release_zip" -d "$release"; then
    fail "cannot unpack $release_zip"
  else
    want_files=$'LICENSE.txt\nREADME.txt\ndalcrest.exe\nemulated-card/KorinTV2K.dll\nemulated-card/KorinTV32.dll\nkorin-eeprom.exe'
    got_files=$(cd "$release" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
    [ "$got_files" = "$want_files" ] || fail "the release holds:" $got_files
    for text in README.txt LICENSE.txt; do
      grep -q $'\r$' "$release/$text" && ! grep -q $'[^\r]$' "$release/$text" ||
        fail "$text does not end every line with CR LF"
    done
    # As unpacked, with no driver installed, the tool reaches no card; with
    # --emulated it takes the stand-in from emulated-card\, says so, and
    # programs the emulated card.
    use_scratch_driver_state
    seed_card "$scratch/state/card.bin"
    rm -f "$(unix_windir)/KorinTV2K.ini"
    tool_run() {  # arguments; sets status
      (cd "$scratch/elsewhere" && WINEDEBUG=${E2E_WINEDEBUG:-fixme-all} wine "$release/korin-eeprom.exe" "$@") \
        </dev/null >"$scratch/tool.out" 2>"$scratch/tool.err"
      status=$?
    }
    tool_run read
    [ "$status" = 1 ] || fail "korin-eeprom.exe read with no driver ended with $status, not 1"
    grep -q "no driver library could be loaded" "$scratch/tool.err" ||
      fail "read with no driver did not say so: $(tr -d '\r' <"$scratch/tool.err")"
    grep -q "^00:" "$scratch/tool.out" && fail "read with no driver showed a card: $(head -n3 "$scratch/tool.out")"
    tool_run --emulated program BG --yes
    [ "$status" = 0 ] || fail "korin-eeprom.exe --emulated program BG --yes ended with $status: $(tr -d '\r' <"$scratch/tool.err")"
    grep -q 'through the stand-in driver library .*\\emulated-card\\KorinTV2K\.dll' "$scratch/tool.err" ||
      fail "--emulated did not say it loaded emulated-card\\KorinTV2K.dll: $(tr -d '\r' <"$scratch/tool.err")"
    got=$(byte_at "$scratch/state/card.bin" $((0x41)))$(byte_at "$scratch/state/card.bin" $((0x42)))
    [ "$got" = 0A97 ] || fail "after --emulated program BG the card holds $got at 0x41, 0x42, not 0A97"
    # show without a file reads that card through the same stand-in.
    tool_run --emulated show
    [ "$status" = 0 ] || fail "korin-eeprom.exe --emulated show ended with $status: $(tr -d '\r' <"$scratch/tool.err")"
    grep -q 'through the stand-in driver library .*\\emulated-card\\KorinTV2K\.dll' "$scratch/tool.err" ||
      fail "--emulated show did not read the card through emulated-card\\KorinTV2K.dll: $(tr -d '\r' <"$scratch/tool.err")"
    grep -q "^40: 1A 0A 97 " "$scratch/tool.out" ||
      fail "--emulated show does not show the bytes program BG wrote: $(tr -d '\r' <"$scratch/tool.out" | head -n6)"
    rm -f "$(unix_windir)/KorinTV2K.ini"

    cp "$release/emulated-card/KorinTV2K.dll" "$release/"
    programs_row_0 "$release/dalcrest.exe"
    # The tool reads the card the program wrote.
    shown=$(cd "$scratch/elsewhere" && wine "$release/korin-eeprom.exe" show 2>/dev/null)
    grep -q "AB" <<<"$shown" || fail "korin-eeprom show does not find the code AB on the card: $shown"
  fi
  finish_case

  # -------------------------------------------------------------------------
  # XP ignores the program's manifest; 7 reads it, administrator request
  # and all (Wine runs every program as the administrator).
  for system in "winxp 5.1 XP" "win7 6.1 7"; do
    read -r wine_version number name <<<"$system"
    echo "end-to-end: on a prefix that reports Windows $name, the release starts, programs and writes the profile"
    wine reg add 'HKCU\Software\Wine' /v Version /t REG_SZ /d "$wine_version" /f </dev/null >/dev/null 2>&1
    version=$(wine cmd /c ver </dev/null 2>/dev/null | tr -d '\r')
    if ! grep -q "Windows.* ${number//./\\.}\." <<<"$version"; then
      fail "the prefix does not report Windows $name: $version"
    elif [ -e "$release/dalcrest.exe" ]; then
      programs_row_0 "$release/dalcrest.exe"
    else
      fail "no unpacked release to run"
    fi
    wine reg delete 'HKCU\Software\Wine' /v Version /f </dev/null >/dev/null 2>&1
    finish_case
  done
fi

echo "end-to-end: $passed passed, $failed failed"
[ $failed = 0 ]
