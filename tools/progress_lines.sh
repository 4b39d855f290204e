# shellcheck shell=bash
# Sourced by tools/sim.sh and tools/test.sh: runs a long step with its whole
# output in a log file and a line on the terminal at least every few seconds.
#   run_step MODE LOG COMMAND...
# MODE "build": one short line per "[ 42%] Building ..." step ("[ 42%]
# sim/checker.cc"); "configure": cmake's "-- ..." lines; "all": every line
# as it is (CTest). Whatever the mode, a silence of TICK seconds (default 5)
# gets a "... still <what> (N s)" line. Returns the command's exit status;
# on a failure the log's errors and last lines are printed (except in "all"
# mode, where every line was printed already).

progress_now() {
  local t=${EPOCHREALTIME:-}
  if [[ -n $t ]]; then echo "${t%[.,]*}"; else date +%s; fi
}

progress_filter() {
  local mode=$1 log=$2 what=$3 tick=${PROGRESS_TICK:-5}
  local start line partial="" status
  start=$(progress_now)
  : >"$log"
  while :; do
    if IFS= read -r -t "$tick" line; then
      line=$partial$line
      partial=""
    else
      status=$?
      if ((status > 128)); then  # a silence: keep what came of the line
        partial+=$line
        echo "... still $what ($(($(progress_now) - start)) s)"
        continue
      fi
      line=$partial$line
      [[ -n $line ]] || break
      partial=""
    fi
    printf '%s\n' "$line" >>"$log"
    case $mode in
      build)
        if [[ $line =~ ^\[\ *([0-9]+)%\]\ (Building|Linking)\ [A-Za-z+]+\ (object|shared\ library|executable|static\ library)\ (.*)$ ]]; then
          local target=${BASH_REMATCH[4]}
          target=${target/CMakeFiles\/*.dir\//}
          [[ $target == *__/* ]] && target=${target##*__/}  # a source of another folder
          echo "[${BASH_REMATCH[1]}%] ${BASH_REMATCH[2],,} ${target%.o}"
        elif [[ $line =~ (error|Error|warning): ]]; then
          echo "$line"
        fi
        ;;
      configure) [[ $line == "-- "* || $line == *"Error"* ]] && echo "$line" ;;
      *) printf '%s\n' "$line" ;;
    esac
  done
}

run_step() {
  local mode=$1 log=$2 what
  shift 2
  case $mode in
    build) what="building" ;;
    configure) what="configuring" ;;
    *) what="running $(basename "$1")" ;;
  esac
  set +e
  "$@" 2>&1 | progress_filter "$mode" "$log" "$what"
  local status=${PIPESTATUS[0]}
  set -e
  if ((status != 0)) && [[ $mode != all ]]; then
    # With several jobs the error can be far from the log's end.
    if grep -qE 'error:|\] Error [0-9]' "$log"; then
      echo "--- the errors in $log:"
      grep -E -B1 -A6 'error:|\] Error [0-9]' "$log" | head -80
    else
      echo "--- the last lines of $log:"
      tail -40 "$log"
    fi
  fi
  return "$status"
}
