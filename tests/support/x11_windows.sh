# A private X display, and finding a program's windows on it and typing
# into them as a user would, for the end-to-end scripts and the benchmarks
# (sourced, not run). start_xvfb needs Xvfb; the rest xdotool and DISPLAY.
# window_wait sets how long a wait for a window may take.
: "${window_wait:=30}"

# Starts a private X server and exports DISPLAY naming it; the caller stops
# the server (its pid in xvfb_pid, set even when the start fails). Xvfb picks
# a free display number itself and writes it, followed by a line break, once
# it accepts connections: a number chosen here could belong to another
# user's server. Fails when it has not done so within the seconds given (10
# unless given); its messages are then in DIR/xvfb.log.
start_xvfb() {  # DIR for the server's two files, screen as WxHxDEPTH, seconds
  local dir=$1 tries=$((${3:-10} * 20))
  # Emptied first: the background job opens it for the server in its own
  # time, and until then a file left by an earlier run would name that
  # run's display.
  : >"$dir/xvfb.display"
  Xvfb -displayfd 3 -screen 0 "$2" -nolisten tcp 3>"$dir/xvfb.display" 2>"$dir/xvfb.log" &
  xvfb_pid=$!
  for _ in $(seq "$tries"); do
    [ "$(wc -l <"$dir/xvfb.display")" -ge 1 ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.05
  done
  [ "$(wc -l <"$dir/xvfb.display")" -ge 1 ] || return 1
  DISPLAY=":$(tr -d '\n' <"$dir/xvfb.display")"
  export DISPLAY
}

# The title as a whole-name pattern for xdotool.
pattern() { printf '^%s$' "$(printf '%s' "$1" | sed 's/[][\.*^$+?(){}|]/\\&/g')"; }

# Prints the X window of a visible top-level with this title, waiting for it.
wait_window() {
  timeout "$window_wait" xdotool search --sync --onlyvisible --name "$(pattern "$1")" 2>/dev/null | head -n1
}

# Prints the window with this title if it is visible now.
window_of() { xdotool search --onlyvisible --name "$(pattern "$1")" 2>/dev/null | head -n1; }

# Succeeds when a window with this title is visible now.
visible() { [ -n "$(window_of "$1")" ]; }

# A key, typed into the window, as a user would press it: the window takes
# the X input focus and the key goes through the X server (XTEST). Not with
# "key --window": a message box can close on the key press, and xdotool then
# fails on the vanished window before the release, leaving the key held down
# in the X server, whose auto-repeat presses it into the next window that is
# shown, even in the next run.
press_key() {  # key name, window
  xdotool windowfocus --sync "$2" 2>/dev/null || return
  xdotool key --clearmodifiers "$1" 2>/dev/null
}
press_enter() { press_key Return "$1"; }

# A window can be visible a moment before it takes keys: the key is pressed
# again until what it should bring about shows (a window, whose id is
# printed, or the end of a process). Fails after ten presses a second apart.
press_until() {  # key name, window, then either "window TITLE" or "exit PID"
  local key=$1 w=$2 kind=$3 what=$4 found
  for _ in $(seq 10); do
    press_key "$key" "$w"
    for _ in $(seq 20); do
      if [ "$kind" = window ]; then
        found=$(window_of "$what")
        [ -n "$found" ] && { echo "$found"; return 0; }
      else
        kill -0 "$what" 2>/dev/null || return 0
      fi
      sleep 0.05
    done
  done
  return 1
}
