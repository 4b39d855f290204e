#!/usr/bin/env bash
# Runs a command with each line of its output (stdout and stderr together)
# time-stamped, and fails when more than N seconds pass without a line: at
# the start, between two lines or before the end. Prints the longest silence
# and the total time at the end.
# Usage: bash tools/check_quiet.sh [--max N] [--plain] [--report FILE] COMMAND [ARG...]
#   --plain        pass the lines through unchanged, without their time stamps
#   --report FILE  write the closing lines (longest silence, verdict) to FILE
#                  instead of the output, so that the command's own last line
#                  (CTest's summary) stays the last one printed
# Exit status: the command's own when it failed; else 1 when a silence was
# longer than N seconds (default 10); else 0.
set -uo pipefail
max=10
plain=0
report=
while (($# > 0)); do
  case $1 in
    --max)
      max=${2:?--max needs a number of seconds}
      shift 2
      ;;
    --plain)
      plain=1
      shift
      ;;
    --report)
      report=${2:?--report needs a file}
      shift 2
      ;;
    *) break ;;
  esac
done
if [[ -n $report ]]; then
  exec 3>"$report"
else
  exec 3>&1
fi
if (($# == 0)); then
  echo "usage: check_quiet.sh [--max N] [--plain] [--report FILE] COMMAND [ARG...]" >&2
  exit 2
fi
if ! [[ $max =~ ^[0-9]+$ ]]; then
  echo "check_quiet.sh: --max takes whole seconds, not '$max'" >&2
  exit 2
fi

# Microseconds since the epoch, without a process per line where bash can.
now_us() {
  if [[ -n ${EPOCHREALTIME:-} ]]; then
    local t=${EPOCHREALTIME/,/.}
    echo $((10#${t%.*} * 1000000 + 10#${t#*.}))
  else
    echo $(($(date +%s%N) / 1000))
  fi
}
seconds() { printf '%d.%01d' $(($1 / 1000000)) $(($1 % 1000000 / 100000)); }

start=$(now_us)
last=$start
longest=0
longest_at="before the first line"
count=0
while IFS= read -r line || [[ -n $line ]]; do
  t=$(now_us)
  ((count++))
  if ((t - last > longest)); then
    longest=$((t - last))
    longest_at="before line $count (at $(seconds $((t - start))) s): ${line:0:100}"
  fi
  last=$t
  if ((plain)); then
    printf '%s\n' "$line"
  else
    printf '[%8s s] %s\n' "$(seconds $((t - start)))" "$line"
  fi
done < <("$@" 2>&1; echo "$?" >"${TMPDIR:-/tmp}/check_quiet.$$.status")
end=$(now_us)
status=$(cat "${TMPDIR:-/tmp}/check_quiet.$$.status" 2>/dev/null || echo 1)
rm -f "${TMPDIR:-/tmp}/check_quiet.$$.status"
if ((end - last > longest)); then
  longest=$((end - last))
  longest_at="after the last line, before the command ended"
fi
{
  echo "check_quiet: $count lines in $(seconds $((end - start))) s; longest silence $(seconds "$longest") s, $longest_at"
  if ((status != 0)); then
    echo "check_quiet: the command failed with status $status"
  elif ((longest > max * 1000000)); then
    echo "check_quiet: FAILED: more than $max s without a line"
  else
    echo "check_quiet: passed: never more than $max s without a line"
  fi
} >&3
if ((status != 0)); then exit "$status"; fi
if ((longest > max * 1000000)); then exit 1; fi
