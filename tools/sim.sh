#!/usr/bin/env bash
# Builds the plug-in and its simulator, then runs the plug-in under load and
# faults and prints the summary. Extra arguments go to velmora-sim and
# override the scenario below (velmora-sim --help lists them).
# Usage: bash tools/sim.sh [velmora-sim options]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${VELMORA_SIM_BUILD:-build-sim-run}
jobs=$(nproc 2>/dev/null || echo 2)
mkdir -p "$build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_TESTS=OFF -DVELMORA_SIM=ON \
  >"$build/configure.log" 2>&1 || { cat "$build/configure.log"; exit 1; }
cmake --build "$build" -j "$jobs" --target velmora velmora-sim >"$build/build.log" 2>&1 ||
  { tail -50 "$build/build.log"; exit 1; }
# 32 accounts over two host contexts, 300 reports each at 4000 a second, four
# host threads, every kind of fault, logging on.
exec "$build/velmora-sim" --accounts 32 --contexts 2 --reports 300 --rate 4000 --threads 4 \
  --loss 0.05 --reorder 0.05 --dup 0.03 --query-errors 0.01 --delay 0.05 --log --seed 42 --strict-host "$@"
