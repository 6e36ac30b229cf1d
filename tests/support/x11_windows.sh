# Finding a program's windows on an X display and typing into them as a user
# would, for the end-to-end scripts (sourced, not run). Needs xdotool and
# DISPLAY; window_wait sets how long a wait for a window may take.
: "${window_wait:=30}"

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

# Enter, typed into the window, as a user would press it: the window takes
# the X input focus and the key goes through the X server (XTEST). Not with
# "key --window": a message box can close on the key press, and xdotool then
# fails on the vanished window before the release, leaving Return held down
# in the X server, whose auto-repeat presses it into the next window that is
# shown, even in the next run.
press_enter() {
  xdotool windowfocus --sync "$1" 2>/dev/null || return
  xdotool key --clearmodifiers Return 2>/dev/null
}
