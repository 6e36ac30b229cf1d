# The step runner of scripts/test.sh, sourced by it (and by its own test):
#
#   logs=DIR                      where each step's log and status go
#   declare -A skipped=([NAME]=REASON ...)
#   steps() { here NAME NEEDS COMMAND...; beside NAME NEEDS COMMAND...; ... }
#   . scripts/lib/steps.sh
#   run_steps                     never returns: exits with the run's status
#
# A function after_steps, if defined, runs once every step has ended,
# however the run ends.
#
# here   NAME NEEDS COMMAND...   runs now, its output shown and logged
# beside NAME NEEDS COMMAND...   starts in the background; the table waits for it
# NEEDS is "-" or the steps (comma separated) that must have passed first;
# a step whose needs did not pass is not run. A step named in skipped[] is
# not run, with the reason given there.
#
# Every step writes its own log in DIR; the run always ends with one table
# of the steps (passed, failed or not run, the time each took, its log) and
# fails when any step failed. A step that fails does not stop the steps
# that do not need it, so one failure never hides the results of the
# others. However the run ends (a failure, Ctrl-C, a signal), no step it
# started is left running.

order=()
declare -A result=() seconds=() started=() note=() group=()

listed() {  # NAME: every step is in the table, even one the run never reached
  order+=("$1")
  result[$1]="not run"
}

runnable() {  # NAME NEEDS: whether the step may start; if not, says why in note[]
  local need
  if [ -n "${skipped[$1]:-}" ]; then
    note[$1]=${skipped[$1]}
    return 1
  fi
  [ "$2" = - ] && return 0
  for need in ${2//,/ }; do
    if [ "${result[$need]}" != passed ]; then
      note[$1]="needs $need"
      return 1
    fi
  done
}

# Every step runs in a process group of its own, so that ending it ends
# whatever it started; a step run here is waited for at once, and a signal
# to the run still ends it while it runs.
start_step() {  # NAME SHOWN COMMAND...: SHOWN "yes" shows the output as well as logging it
  local name=$1 shown=$2
  shift 2
  result[$name]=running
  started[$name]=$SECONDS
  rm -f "$logs/$name.status"
  set -m
  (
    set +e
    if [ "$shown" = yes ]; then "$@" 2>&1 | tee "$logs/$name.log"; else "$@" >"$logs/$name.log" 2>&1; fi
    echo "$? $((SECONDS - started[$name]))" >"$logs/$name.status"
  ) </dev/null &
  group[$name]=$!
  set +m
}

run_here() {  # NAME NEEDS COMMAND...
  local name=$1 needs=$2
  shift 2
  runnable "$name" "$needs" || return 0
  echo "=== $name: $*"
  start_step "$name" yes "$@"
  collect "$name"
}

run_beside() {  # NAME NEEDS COMMAND...
  local name=$1 needs=$2
  shift 2
  runnable "$name" "$needs" || return 0
  echo "=== $name (beside the rest): $*"
  start_step "$name" no "$@"
}

collect() {  # NAME: waits for the step to end and takes its result
  local name=$1 status time
  wait "${group[$name]}" 2>/dev/null || true
  unset "group[$name]"
  if read -r status time 2>/dev/null <"$logs/$name.status"; then
    seconds[$name]=$time
    if [ "$status" = 0 ]; then result[$name]=passed; else result[$name]=failed; fi
  else
    seconds[$name]=$((SECONDS - started[$name]))
    result[$name]=failed
    note[$name]="ended before it finished"
  fi
}

end_steps() {  # ends every step still running, and takes its result
  local name
  for name in "${!group[@]}"; do
    kill -TERM -- "-${group[$name]}" 2>/dev/null || true
  done
  for name in "${!group[@]}"; do
    collect "$name"
  done
}

table() {
  local name any_failed=0
  for name in "${order[@]}"; do
    if [ "${result[$name]}" = failed ]; then
      any_failed=1
      echo
      echo "--- $name FAILED; the end of its log ($logs/$name.log):"
      tail -n 40 "$logs/$name.log" 2>/dev/null || true
    fi
  done
  echo
  printf '%-16s %-8s %7s  %s\n' step result time log
  for name in "${order[@]}"; do
    printf '%-16s %-8s %7s  %s\n' "$name" "${result[$name]}" \
      "${seconds[$name]:+${seconds[$name]} s}" \
      "$( [ -e "$logs/$name.log" ] && [ "${result[$name]}" != "not run" ] && echo "$logs/$name.log")${note[$name]:+ (${note[$name]})}"
  done
  if [ $any_failed = 0 ]; then echo "all steps passed"; else echo "FAILED"; fi
  return $any_failed
}

finish() {
  local status=$?
  trap - EXIT INT TERM HUP
  set +e
  end_steps
  if declare -F after_steps >/dev/null; then after_steps; fi
  local name
  for name in "${order[@]}"; do
    [ "${result[$name]}" = "not run" ] && [ -z "${note[$name]:-}" ] && note[$name]="the run ended before it"
  done
  table || [ "$status" != 0 ] || status=1
  exit "$status"
}

run_steps() {
  mkdir -p "$logs"
  here() { listed "$1"; }
  beside() { listed "$1"; }
  steps
  here() { run_here "$@"; }
  beside() { run_beside "$@"; }
  trap finish EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  trap 'exit 129' HUP
  steps
  local name
  for name in "${!group[@]}"; do collect "$name"; done
  exit 0
}
