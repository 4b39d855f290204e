#!/usr/bin/env bash
# Instruction counts of the push path under callgrind: repeatable where wall
# time is not. For each case a fixed number of in-order pushes is run and only
# the host thread's instructions inside the measured loop are counted; the
# counts per report, and those of the plug-in's main functions, go to
# <out>/callgrind.json. A fourth word in a case is the number of accounts
# subscribed in the context (1 when absent).
# Usage: bash bench/callgrind.sh [build-folder] [out-folder] [reports]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
out=${2:-$build/bench-results}
count=${3:-2000}
program="$build/bench/velmora_push_instructions"
command -v valgrind >/dev/null || { echo "callgrind.sh: valgrind is not installed" >&2; exit 1; }
[ -x "$program" ] || { echo "callgrind.sh: build $program first (bench/run_all.sh)" >&2; exit 1; }
mkdir -p "$out/callgrind"
# Absolute: the program works inside a folder of its own.
out=$(cd "$out" && pwd)
rm -f "$out"/callgrind/callgrind.out.*

cases=()
for kind in deal entrust; do
  cases+=("floor 23 $kind")
  for issue in 23 17 33101; do
    cases+=("plugin $issue $kind" "hostcalls $issue $kind")
  done
done
# A context of a back office: the lookup among its accounts, against the
# model run with the same accounts (the host's own allocator state alike).
cases+=("plugin 23 deal 5000" "hostcalls 23 deal 5000")
# Logging on against plugin-23-deal: what the log lines of a push cost.
cases+=("logged 23 deal")

for c in "${cases[@]}"; do
  set -- $c
  accounts=${4:-1}
  name="$1-$2-$3"
  [ "$accounts" = 1 ] || name="$name-$accounts"
  valgrind --tool=callgrind --collect-atstart=no --toggle-collect=VelmoraMeasuredPushes \
    --separate-threads=yes --callgrind-out-file="$out/callgrind/callgrind.out.$name" \
    "$program" "$1" "$2" "$3" "$count" "$accounts" >/dev/null 2>"$out/callgrind/$name.log" ||
    { echo "callgrind.sh: $name failed, see $out/callgrind/$name.log" >&2; exit 1; }
  echo "callgrind: $name done"
done
/usr/bin/python3 bench/bench_report.py callgrind "$out/callgrind" "$count" "$out/callgrind.json"
