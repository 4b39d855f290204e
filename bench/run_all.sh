#!/usr/bin/env bash
# Builds the benchmarks (Release) and runs them all, then the callgrind counts,
# and writes docs/benchmarks.md with docs/bench/scale_and_reorder.png.
# Takes a few minutes. Results (JSON) stay in <build-folder>/bench-results.
# Usage: bash bench/run_all.sh [--smoke] [build-folder]
#   --smoke: one short benchmark of each program, no report (a quick check
#            that everything builds and runs).
set -euo pipefail
cd "$(dirname "$0")/.."
smoke=0
if [ "${1:-}" = "--smoke" ]; then
  smoke=1
  shift
fi
build=${1:-build-bench}
repetitions=${VELMORA_BENCH_REPETITIONS:-3}

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVELMORA_BENCH=ON -DVELMORA_WERROR=ON \
  -DVELMORA_TESTS=OFF -DVELMORA_SIM=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target velmora_bench_push velmora_bench_reorder \
  velmora_bench_gap velmora_bench_scale velmora_bench_conversion velmora_bench_log \
  velmora_bench_dispatcher velmora_push_instructions
# Absolute: the programs work inside a folder of their own.
build=$(cd "$build" && pwd)
bin="$build/bench"
out="$build/bench-results"

if [ "$smoke" = 1 ]; then
  for run in "push Push/23_deal" "reorder ReverseBurst/10/" "gap GapRecovery/1/" \
    "scale ScalePush/one_context/2" "conversion TextToRecord/23_deal" \
    "log Caller/velmora_writelog/" "dispatcher Sends"; do
    set -- $run
    "$bin/velmora_bench_$1" --benchmark_min_time=0.01 --benchmark_filter="$2"
  done
  "$bin/velmora_push_instructions" plugin 23 deal 100
  exit 0
fi

mkdir -p "$out"
rm -f "$out"/*.json
load() { cut -d' ' -f1-3 /proc/loadavg; }
load_before=$(load)

# name, minimum time per benchmark, extra environment
run() {
  local name=$1 min_time=$2
  shift 2
  echo "=== $name"
  env "$@" "$bin/velmora_bench_${name%_tmpfs}" --benchmark_min_time="$min_time" \
    --benchmark_repetitions="$repetitions" --benchmark_report_aggregates_only=true \
    --benchmark_out="$out/$name.json" --benchmark_out_format=json
}
run push 0.2
run reorder 0.2
run gap 0.01
if [ -d /dev/shm ]; then run gap_tmpfs 0.01 TMPDIR=/dev/shm; fi
run scale 0.2
run conversion 0.3
run log 0.2
run dispatcher 0.2
load_after=$(load)

bash bench/callgrind.sh "$build" "$out"

compiler=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
# The tree measured: its commit and how many files differ from it.
tree="$(git rev-parse --short HEAD 2>/dev/null || echo unknown)"
changed=$(git status --porcelain 2>/dev/null | grep -v -E ' (bench|docs)/' | wc -l || true)
/usr/bin/python3 - "$out/machine.json" "$repetitions" "$load_before" "$load_after" \
  "$("$compiler" --version | head -1)" "$(df -T "${TMPDIR:-/tmp}" | awk 'NR == 2 {print $2}')" \
  "$tree" "$changed" <<'PY'
import json, os, sys, time
model = next((l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo")
              if l.startswith("model name")), "unknown")
json.dump({"nproc": len(os.sched_getaffinity(0)), "cpu_model": model, "repetitions": int(sys.argv[2]),
           "load_before": sys.argv[3], "load_after": sys.argv[4], "compiler": sys.argv[5],
           "filesystem": sys.argv[6] + " (" + os.environ.get("TMPDIR", "/tmp") + ")",
           "date": time.strftime("%Y-%m-%d %H:%M %Z"), "commit": sys.argv[7],
           "changed_files": int(sys.argv[8])}, open(sys.argv[1], "w"), indent=1)
PY
/usr/bin/python3 bench/bench_report.py markdown "$out" docs/benchmarks.md docs/bench
