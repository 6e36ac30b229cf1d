#!/usr/bin/env bash
# The manual pages as a reader meets them:
#   tests/linux/man_pages.sh BIN_DIR MAN1_DIR
# 1. rendered by man-db (through groff) and by mandoc, every JSON form of
#    korin-eeprom(1) quotes each of its keys: a macro line takes quotes for
#    its own, so a form written plainly on one loses them;
# 2. every command line of their EXAMPLES runs, in the pages' order, with
#    the programs of BIN_DIR first on PATH and the emulated card chosen:
#    korin-eeprom's on a terminal that answers yes, each as the page says
#    (detect may find no card ready); dalcrest's on a virtual display, where
#    the dialog opens and Escape closes it.
# Exit 77 when a renderer, jq (which an example uses), Xvfb or xdotool is
# not installed.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$(cd "${1:?usage: $0 BIN_DIR MAN1_DIR}" && pwd)
man1=$(cd "${2:?usage: $0 BIN_DIR MAN1_DIR}" && pwd)

for tool in man mandoc col script jq Xvfb xdotool; do
  command -v $tool >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

scratch=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; rm -rf "$scratch"; }
trap cleanup EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

# 1. Each {...} form of the rendered text, innermost first, a form already
# checked standing as one value in the next: every item a quoted key (with
# its value) or a quoted name.
unquoted_forms() {  # rendered text
  local s form inner item bad items
  s=$(tr '\n\t' '  ' <<<"$1" | tr -s ' ')
  while form=$(grep -oE '\{[^{}]*\}' <<<"$s" | head -n1) && [ -n "$form" ]; do
    inner=${form#\{}
    inner=${inner%\}}
    bad=0
    IFS=, read -ra items <<<"$inner"
    for item in "${items[@]}"; do
      item=${item# }
      item=${item% }
      [[ $item =~ ^\"[^\"]+\"(:.*)?$ ]] || bad=1
    done
    [ $bad = 0 ] || echo "$form"
    s=${s/"$form"/VALUE}
  done
}
for renderer in man-db mandoc; do
  case $renderer in
    man-db) text=$(MANWIDTH=400 man -l "$man1/korin-eeprom.1" 2>&1 | col -b) ;;
    mandoc) text=$(mandoc -T utf8 -O width=400 "$man1/korin-eeprom.1" 2>&1 | col -b) ;;
  esac
  # The forms the page gives inline, so the check has them to judge.
  for form in '{"row": N, "code": "XX"}' '{"name", "path", "time", "matches", "card_tag", "card"}'; do
    grep -qF "$form" <<<"$text" || fail "korin-eeprom(1) rendered by $renderer lacks $form"
  done
  bad=$(unquoted_forms "$text")
  [ -z "$bad" ] || fail "korin-eeprom(1) rendered by $renderer has JSON keys without quotes: $bad"
done

# 2. The EXAMPLES, as the pages give them (.Dl lines), in order.
examples() {  # page
  awk '/^\.Sh / { in_examples = ($2 == "EXAMPLES"); next } in_examples && /^\.Dl / { sub(/^\.Dl /, ""); print }' "$1"
}
export PATH="$bin:$PATH" HOME=$scratch/home KORIN_BACKEND=emulated KORIN_STATE_DIR=$scratch/state
export XDG_CONFIG_HOME=$scratch/config
unset KORIN_EEPROM_IMAGE KORIN_EMULATE_FAULT KORIN_I2C_BUS KORIN_TRACE
mkdir -p "$HOME"
cd "$HOME" || exit 1

count=0
while IFS= read -r line; do
  count=$((count + 1))
  # A terminal that answers the question restore asks.
  printf 'y\n' | script -qec "$line" /dev/null >"$scratch/example.log" 2>&1
  status=$?
  allowed=0
  [[ $line == "korin-eeprom detect" ]] && allowed=1
  if [ $status != 0 ] && [ $status != $allowed ]; then
    fail "korin-eeprom(1) EXAMPLES: \"$line\" ended with status $status: $(tail -n 5 "$scratch/example.log")"
  fi
done < <(examples "$man1/korin-eeprom.1")
[ $count -ge 5 ] || fail "korin-eeprom(1) has $count EXAMPLES lines"

# shellcheck source=../support/x11_windows.sh
. "$here/../support/x11_windows.sh"
start_xvfb "$scratch" 800x600x24; started=$?
pids+=("$xvfb_pid")
[ $started = 0 ] || { echo "FAIL: Xvfb did not start: $(cat "$scratch/xvfb.log")"; exit 1; }
export QT_QPA_PLATFORM=xcb
count=0
while IFS= read -r line; do
  count=$((count + 1))
  bash -c "$line" </dev/null >"$scratch/dialog.log" 2>&1 & pid=$!; pids+=($pid)
  dlg=$(wait_window 'Dalcrest Utility Ver. 1.0')
  if [ -z "$dlg" ]; then
    fail "dalcrest(1) EXAMPLES: \"$line\" opened no dialog: $(tail -n 5 "$scratch/dialog.log")"
    kill $pid 2>/dev/null
    continue
  fi
  press_until Escape "$dlg" exit $pid || fail "dalcrest(1) EXAMPLES: Escape did not close \"$line\""
  wait $pid
  status=$?
  [ $status = 0 ] || fail "dalcrest(1) EXAMPLES: \"$line\" ended with status $status"
done < <(examples "$man1/dalcrest.1")
[ $count -ge 2 ] || fail "dalcrest(1) has $count EXAMPLES lines"

[ $failed = 0 ] && echo "manual pages: passed" || echo "manual pages: FAILED"
exit $failed
