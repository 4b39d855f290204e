#!/usr/bin/env bash
# Runs every fuzz target for a bounded time, starting from a scratch copy of
# its committed corpus (so the run never changes fuzz/corpus/), and fails on
# the first crash, leak, time-out or sanitizer finding. A failing input is
# kept in <build>/fuzz-artifacts/.
# Usage: bash fuzz/run.sh [build-folder] [seconds-per-target] [target...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build-fuzz}" && pwd)
seconds=${2:-60}
shift $(( $# < 2 ? $# : 2 ))
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(send receive configuration position unpacker)

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
artifacts="$build/fuzz-artifacts"
mkdir -p "$artifacts"
for target in "${targets[@]}"; do
  binary="$build/fuzz/fuzz_$target"
  [ -x "$binary" ] || { echo "fuzz: $binary is missing"; exit 1; }
  corpus="$scratch/corpus-$target"
  mkdir -p "$corpus"
  cp "$root/fuzz/corpus/$target/"* "$corpus/"
  # The Send and Receive targets run the plug-in's worker threads, whose
  # memory lives from one input to the next: libFuzzer's per-input leak check
  # would take that for a leak and scan the heap after nearly every input.
  # Those targets count the host objects themselves at every unload, and
  # LeakSanitizer still checks the whole heap at exit.
  leaks=1
  case "$target" in send | receive) leaks=0 ;; esac
  log="$scratch/$target.log"
  start=$(date +%s)
  # -timeout: one input taking that long is a finding; -rss_limit_mb: so is
  # memory growing past it. Runs in the scratch folder: crash files land there.
  if (cd "$scratch" && "$binary" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2560 -detect_leaks=$leaks \
        -print_final_stats=1 -artifact_prefix="$artifacts/$target-" "$corpus") >"$log" 2>&1; then
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "fuzz $target: ${execs:-?} inputs in $(( $(date +%s) - start )) s, no finding"
  else
    tail -n 60 "$log"
    echo "fuzz $target: FAILED (inputs kept in $artifacts)"
    exit 1
  fi
done
