#!/usr/bin/env bash
# scripts/test.sh's step runner (scripts/lib/steps.sh), run with small fake
# steps instead of the real ones: what the table shows, how the run exits,
# which steps run at all, that an interrupted run leaves no process, and
# that the run's own clean-up (after_steps) runs however it ends.
#   tests/scripts/step_runner_test.sh
# Each case is a row; the last line is "N passed, N failed".
set -uo pipefail
# A shell cannot take a signal that was ignored when it started (a
# background job's SIGINT, nohup's SIGHUP): the runner under test would
# inherit that, and the signal rows would wait for a run the signal never
# ends. The test starts again with the signals as a terminal gives them.
ignored_at_start() {  # PID SIGNAL...: whether the process ignores any of them
  local mask sig
  mask=$(awk '$1 == "SigIgn:" { print $2 }' "/proc/$1/status" 2>/dev/null) || return 1
  for sig in "${@:2}"; do
    (( (16#${mask:-0} >> ($(kill -l "$sig") - 1)) & 1 )) && return 0
  done
  return 1
}
if ignored_at_start $$ INT TERM HUP; then
  if [ -n "${STEP_RUNNER_TEST_RESTARTED:-}" ]; then
    echo "SIGINT, SIGTERM or SIGHUP is still ignored after a restart with them reset; the signal rows cannot run" >&2
    exit 1
  fi
  echo "started with SIGINT, SIGTERM or SIGHUP ignored: starting again with them reset" >&2
  STEP_RUNNER_TEST_RESTARTED=1 exec env --default-signal=INT,TERM,HUP bash "$0" "$@"
fi
repo=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d)
# A sleep no other process on the machine has on its command line.
token=3600.$$$RANDOM
left_over() {  # the processes of this test's fake steps still running
  local f argv0
  for f in $(grep -laF "$token" /proc/[0-9]*/cmdline 2>/dev/null); do
    # Not the grep itself, which has the token on its command line too.
    IFS= read -r -d '' argv0 <"$f" 2>/dev/null && [ "$argv0" = sleep ] && echo "${f//[^0-9]/}"
  done
  return 0
}
cleanup() {
  local p
  for p in $(left_over); do kill -KILL "$p" 2>/dev/null; done
  rm -rf "$scratch"
}
trap cleanup EXIT

# The fake steps. Each takes the step's name and leaves a mark that it ran.
cat >"$scratch/fakes.sh" <<EOF
marks=$scratch/marks
pass() { touch "\$marks/\$1"; }
fail() { touch "\$marks/\$1"; return 3; }
# Ends its own process group at once, as a kill of the step from outside
# would: nothing after it runs, its status included.
killed() { touch "\$marks/\$1"; kill -KILL 0; }
# Runs until it is ended, with a child of its own.
hang() { sleep $token & touch "\$marks/\$1"; wait; }
# Leaves the status of step NAME passed, as an earlier run in the same
# directory would have.
stale() { echo "0 1" >"\$logs/\$1.status"; }
EOF

passed=0
failed=0
row() {  # ok|FAIL CASE: WHAT
  if [ "$1" = ok ]; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
  printf '%-4s %s\n' "$1" "$2"
}

# A run of the runner with the case's steps, in a directory of its own.
# SKIPPED is "-" or NAME=REASON.
make_runner() {  # DIR SKIPPED STEPS
  mkdir -p "$1/logs" "$scratch/marks"
  rm -f "$scratch/marks"/*
  {
    echo 'set -euo pipefail'
    echo "logs=$1/logs"
    echo 'declare -A skipped=()'
    [ "$2" = - ] || echo "skipped[${2%%=*}]='${2#*=}'"
    echo ". $scratch/fakes.sh"
    echo "after_steps() { touch $scratch/marks/after_steps; }"
    echo "steps() {"
    echo "$3" | tr ';' '\n'
    echo "}"
    echo ". $repo/scripts/lib/steps.sh"
    echo 'run_steps'
  } >"$1/run.sh"
}

shown() {  # OUTPUT NAME: the result the table gives the step ("not" for not run)
  awk -v n="$2" '$1 == n { r = $2 } END { print r }' "$1"
}

# ---- runs that end by themselves -------------------------------------------
# CASE | SKIPPED | STEPS | EXIT (0 or nonzero) | RESULTS (NAME=passed|failed|not) | NOT RUN (no mark)
cases=(
  "every step passes|-|here a - pass a; beside b a pass b; here c a pass c|0|a=passed b=passed c=passed|-"
  "a step run here fails|-|here a - fail a; here b - pass b|nonzero|a=failed b=passed|-"
  "a step beside the rest fails|-|beside a - fail a; here b - pass b|nonzero|a=failed b=passed|-"
  "a step run here is killed before its status|-|here a - killed a; here b - pass b|nonzero|a=failed b=passed|-"
  "a step beside is killed before its status|-|beside a - killed a; here b - pass b|nonzero|a=failed b=passed|-"
  "a failed need stops its dependants|-|here a - fail a; here b a pass b; beside c b pass c; here d - pass d|nonzero|a=failed b=not c=not d=passed|b c"
  "a killed need stops its dependants|-|here a - killed a; beside b a pass b; here c - pass c|nonzero|a=failed b=not c=passed|b"
  "one need of two not passed stops the step|-|here a - pass a; here b - fail b; here c a,b pass c|nonzero|a=passed b=failed c=not|c"
  "a step whose two needs passed runs|-|here a - pass a; beside b - pass b; here c - pass c; here d a,c pass d|0|a=passed b=passed c=passed d=passed|-"
  "an earlier run's status is not this run's|-|stale a; here a - killed a; stale b; beside b - killed b; here c - pass c|nonzero|a=failed b=failed c=passed|-"
  "a skipped need stops its dependants|a=left out|here a - pass a; here b a pass b; beside c b pass c|0|a=not b=not c=not|a b c"
)
n=0
for c in "${cases[@]}"; do
  IFS='|' read -r name skip steps want results unrun <<<"$c"
  n=$((n + 1))
  dir=$scratch/case$n
  make_runner "$dir" "$skip" "$steps"
  bash "$dir/run.sh" >"$dir/out" 2>&1 </dev/null
  status=$?
  why=
  case "$want" in
    0) [ "$status" = 0 ] || why="exit $status, not 0" ;;
    *) [ "$status" != 0 ] || why="exit 0 although a step failed" ;;
  esac
  last=$(tail -n 1 "$dir/out")
  if [ "$status" = 0 ] && [ "$last" != "all steps passed" ]; then why+=" exit 0 after \"$last\""; fi
  if [ "$status" != 0 ] && [ "$last" != FAILED ]; then why+=" exit $status after \"$last\""; fi
  for r in $results; do
    got=$(shown "$dir/out" "${r%%=*}")
    [ "$got" = "${r#*=}" ] || why+=" step ${r%%=*} shown ${got:-nowhere}, not ${r#*=};"
  done
  for s in $unrun; do
    [ "$s" = - ] || [ ! -e "$scratch/marks/$s" ] || why+=" step $s ran;"
  done
  [ -e "$scratch/marks/after_steps" ] || why+=" after_steps did not run;"
  if [ -z "$why" ]; then row ok "$name"; else row FAIL "$name:$why"; sed 's/^/      /' "$dir/out"; fi
done

# ---- runs ended by a signal ------------------------------------------------
# A step beside the rest and one run here are both running, each with a
# child, when the run gets the signal: the run ends with the signal's
# status, and no process of either step is left.
# CASE | SIGNAL | EXIT
signals=(
  "an interrupt (Ctrl-C) leaves no step's process|INT|130"
  "a TERM leaves no step's process|TERM|143"
  "a hangup leaves no step's process|HUP|129"
)
set -m  # the run in a process group of its own, taking SIGINT as a terminal's run would
for c in "${signals[@]}"; do
  IFS='|' read -r name sig want <<<"$c"
  n=$((n + 1))
  dir=$scratch/case$n
  make_runner "$dir" - "beside slow - hang slow; here wait - hang wait; here after - pass after"
  bash "$dir/run.sh" >"$dir/out" 2>&1 </dev/null &
  runner=$!
  while kill -0 "$runner" 2>/dev/null && ! { [ -e "$scratch/marks/slow" ] && [ -e "$scratch/marks/wait" ]; }; do
    sleep 0.05
  done
  why=
  if ignored_at_start "$runner" "$sig"; then
    # It would never end by the signal: end it, and say so.
    kill -KILL -- "-$runner" 2>/dev/null
    why=" the run was started with SIG$sig ignored;"
  else
    kill -"$sig" "$runner" 2>/dev/null
  fi
  wait "$runner"
  status=$?
  [ "$status" = "$want" ] || why+=" exit $status, not $want;"
  [ ! -e "$scratch/marks/after" ] || why+=" the step after the interrupted one ran;"
  [ -e "$scratch/marks/after_steps" ] || why+=" after_steps did not run;"
  for s in slow wait; do
    got=$(shown "$dir/out" "$s")
    [ "$got" = failed ] || why+=" step $s shown ${got:-nowhere}, not failed;"
  done
  # A step that was sent its signal may take a moment to be gone; one the
  # run never ended sleeps for an hour.
  for _ in $(seq 600); do
    [ -z "$(left_over)" ] && break
    sleep 0.1
  done
  left=$(left_over)
  [ -z "$left" ] || why+=" left running: $(echo $left);"
  if [ -z "$why" ]; then row ok "$name"; else row FAIL "$name:$why"; sed 's/^/      /' "$dir/out"; fi
  for p in $left; do kill -KILL "$p" 2>/dev/null; done
done
set +m

echo "$passed passed, $failed failed"
[ "$failed" = 0 ] && [ "$passed" -gt 0 ]
