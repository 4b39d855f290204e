#!/usr/bin/env bash
# Builds the plug-in and its simulator, then runs the plug-in under load and
# faults and prints the summary. Extra arguments go to velmora-sim and
# override the scenario below (velmora-sim --help lists them).
# Usage: bash tools/sim.sh [velmora-sim options]
# VELMORA_SIM_BUILD names the build folder (build-sim-run), VELMORA_JOBS the
# number of compile jobs (all cores).
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/progress_lines.sh
build=${VELMORA_SIM_BUILD:-build-sim-run}
jobs=${VELMORA_JOBS:-$(nproc 2>/dev/null || echo 2)}
mkdir -p "$build"
echo "sim.sh: configuring $build (RelWithDebInfo, no unit tests); log in $build/configure.log"
run_step configure "$build/configure.log" \
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_TESTS=OFF -DVELMORA_SIM=ON
echo "sim.sh: building the plug-in library and velmora-sim with $jobs jobs; log in $build/build.log"
run_step build "$build/build.log" cmake --build "$build" -j "$jobs" --target velmora velmora-sim
# 32 accounts over two host contexts, 300 reports each at 4000 a second, four
# host threads, every kind of fault, logging on.
echo "sim.sh: running velmora-sim: 32 accounts, 300 reports each, every kind of fault"
exec "$build/velmora-sim" --accounts 32 --contexts 2 --reports 300 --rate 4000 --threads 4 \
  --loss 0.05 --reorder 0.05 --dup 0.03 --query-errors 0.01 --delay 0.05 --log --seed 42 --strict-host "$@"
