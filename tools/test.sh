#!/usr/bin/env bash
# Builds the plug-in and its tests (warnings are errors) and runs every test.
# Usage: bash tools/test.sh [build-folder]
# VELMORA_JOBS sets the number of compile jobs and tests at once (all cores).
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/progress_lines.sh
build=${1:-build}
jobs=${VELMORA_JOBS:-$(nproc 2>/dev/null || echo 2)}
mkdir -p "$build"
echo "test.sh: configuring $build (RelWithDebInfo, warnings are errors); log in $build/configure.log"
run_step configure "$build/configure.log" \
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_WERROR=ON
echo "test.sh: building the plug-in, its tests and velmora-sim with $jobs jobs; log in $build/build.log"
run_step build "$build/build.log" cmake --build "$build" -j "$jobs"
echo "test.sh: running every test, $jobs at once"
run_step all "$build/ctest.log" ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300
